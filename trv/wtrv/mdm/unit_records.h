// The unit records of an MDM file's data section, one reader per model type:
// the record count, the unit's own values and its level-1 records, the blocks
// the front end does not use skipped.
#pragma once

#include <vector>

#include "core/base/byte_stream.h"
#include "model/context.h"

namespace trv::wtrv {

struct UnitRecord {
  int count = 0;
  std::vector<double> values;  // the unit's own v values
  std::vector<double> rows;    // count x v values
};

// Reads the next unit record of `d`'s data section with `v` values per
// record; the unit's values are read only when `wantValues` is set (else left
// untouched).  False at the end of the data, for a record cut short and for a
// count outside 0..maxGroupSize; the position then is undefined.
using UnitRecordReader = bool (*)(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u);

bool ReadUnitRecord(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u);       // TRV2
bool ReadUnitRecordL3(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u);     // TRV3
bool ReadUnitRecordMv(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u);     // TRVN
bool ReadUnitRecordMvL3(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u);   // TRVN2
bool ReadUnitRecordCross(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u);  // TXK2

// The reader of model type 1..5; null for the others.
UnitRecordReader UnitRecordReaderOf(int modelType);
// The number of unit records in the data section of a model type.
int UnitRecordCount(const MdmInfo& d, int modelType);

}  // namespace trv::wtrv
