/*
 * Reads the unit records of an MDM data section one at a time. A single routine walks all record
 * shapes; each public reader hands it a layout naming the optional blocks to step over, and
 * UnitRecordReaderOf picks the reader by model type. The stream position carries over between
 * calls, so records are read in file order, with UnitRecordCount giving how many to expect.
 */
#include "mdm/unit_records.h"

#include <algorithm>
#include <cstdint>

#include "core/base/errors.h"

namespace trv::wtrv {

namespace {

// What a model type's record holds besides the count, the unit's values and
// its records.
struct RecordLayout {
  bool unitInts = false;   // n int32 right after the count
  bool mvBlock = false;    // n x maxGroupSize doubles before the records
  bool upperPart = false;  // the two IDs and the level-2 values after the records
};

bool readRecord(ByteReader& in, const MdmInfo& d, const RecordLayout& layout, bool wantValues, int v, UnitRecord& u) {
  try {
    if (in.remaining() < 4) return false;
    const std::int32_t n = in.read_i32();
    if (n < 0 || n > d.maxGroupSize || v < 0) return false;
    const std::uint64_t count = static_cast<std::uint64_t>(n), width = static_cast<std::uint64_t>(v);
    const std::uint64_t k = static_cast<std::uint64_t>(std::max(d.maxGroupSize, 0));
    std::uint64_t upper = 0;
    if (layout.upperPart) {
      // Two IDs, each 8 bytes when numeric and a fixed-width text field otherwise, followed by the
      // level-2 values.
      upper = (d.numericIds ? 16 : 2 * static_cast<std::uint64_t>(name_field_size)) +
              8 * static_cast<std::uint64_t>(std::max(d.numVars[1], 0));
    }
    const std::uint64_t need = (layout.unitInts ? 4 * count : 0) + 8 * width + (layout.mvBlock ? 8 * count * k : 0) +
                               8 * count * width + upper;
    // The full size is checked before anything is resized, so a damaged count cannot cause a large
    // allocation. With n = 3, v = 2 and no optional blocks, 16 + 48 = 64 bytes must remain.
    if (need > in.remaining()) return false;
    if (layout.unitInts) in.seek(in.position() + 4 * count);
    if (wantValues) {
      u.values.resize(static_cast<std::size_t>(width));
      for (double& x : u.values) x = in.read_f64();
    } else {
      in.seek(in.position() + 8 * width);
    }
    if (layout.mvBlock) in.seek(in.position() + 8 * count * k);
    u.count = n;
    // The resize lets one UnitRecord serve for successive calls; rows holds record after record, v
    // values each.
    u.rows.resize(static_cast<std::size_t>(count * width));
    for (double& x : u.rows) x = in.read_f64();
    in.seek(in.position() + upper);
    return true;
  } catch (const IoError&) {
    return false;
  }
}

}  // namespace

bool ReadUnitRecord(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u) {
  return readRecord(in, d, RecordLayout{}, wantValues, v, u);
}

bool ReadUnitRecordL3(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u) {
  // The flags are positional: unitInts, mvBlock, upperPart.
  return readRecord(in, d, RecordLayout{false, false, true}, wantValues, v, u);
}

bool ReadUnitRecordMv(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u) {
  return readRecord(in, d, RecordLayout{false, true, false}, wantValues, v, u);
}

bool ReadUnitRecordMvL3(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u) {
  return readRecord(in, d, RecordLayout{false, true, true}, wantValues, v, u);
}

bool ReadUnitRecordCross(ByteReader& in, const MdmInfo& d, bool wantValues, int v, UnitRecord& u) {
  return readRecord(in, d, RecordLayout{true, false, false}, wantValues, v, u);
}

UnitRecordReader UnitRecordReaderOf(int modelType) {
  switch (modelType) {
    case 1: return ReadUnitRecord;
    case 2: return ReadUnitRecordL3;
    case 3: return ReadUnitRecordMv;
    case 4: return ReadUnitRecordMvL3;
    case 5: return ReadUnitRecordCross;
    default: return nullptr;
  }
}

int UnitRecordCount(const MdmInfo& d, int modelType) {
  switch (modelType) {
    // Negative counts become 0, so a loop over the records simply does not run.
    case 1: case 3: return std::max(d.numTopUnits, 0);
    case 2: case 4: return std::max(d.numLevel2Units, 0);
    default: return std::max(d.numRowUnits, 0);
  }
}

}  // namespace trv::wtrv
