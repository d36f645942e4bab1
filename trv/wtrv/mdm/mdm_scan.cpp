/*
 * Walks the level-2 records of the data section once, in file order, keeping their IDs and level-2
 * values and stepping over the level-1 part. Counts, ID kind and data offset must already be in
 * ctx.mdm. A new level-3 unit is recognised by a change of upper ID between neighbours, so the
 * records of one unit must be adjacent. A return of 0 can leave the scan arrays partly filled.
 */
#include "mdm/mdm_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/base/byte_stream.h"
#include "core/base/errors.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

constexpr int type_trv3 = 2, type_trvn2 = 4;

bool sameId(const MdmInfo& d, std::size_t a, std::size_t b) {
  if (d.numericIds) return d.scanUpperIds[a] == d.scanUpperIds[b];
  return std::strcmp(d.scanUpperNames[a].data(), d.scanUpperNames[b].data()) == 0;
}

}  // namespace

int ScanMdmUnits(Context& ctx) {
  MdmInfo& d = ctx.mdm;
  const int type = ctx.model.modelType;
  const bool threeLevel = type == type_trv3 || type == type_trvn2;
  d.largestLevel3Unit = 1;
  const std::size_t units = static_cast<std::size_t>(std::max(d.numLevel2Units, 0));
  const std::size_t tops = static_cast<std::size_t>(std::max(d.numTopUnits, 0));
  const std::uint64_t n1 = static_cast<std::uint64_t>(std::max(d.numVars[0], 0));
  const std::size_t n2 = static_cast<std::size_t>(std::max(d.numVars[1], 0));
  const std::uint64_t k = static_cast<std::uint64_t>(std::max(d.maxGroupSize, 0));
  d.scanUpperIds.assign(d.numericIds ? units : 0, 0.0);
  d.scanUnitIds.assign(d.numericIds ? units : 0, 0.0);
  d.scanUpperNames.assign(d.numericIds ? 0 : units, NameField());
  d.scanUnitNames.assign(d.numericIds ? 0 : units, NameField());
  d.scanUnitData.assign(units * n2, 0.0);
  d.unitsPerLevel3Unit.assign(tops, 0);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileHandle(ctx.model.mdmFileName, false), std::fclose);
  if (!file) return 0;
  std::size_t runs = 0;
  try {
    ByteReader in(file.get(), ctx.model.mdmFileName);
    in.seek(d.dataOffset);
    for (std::size_t u = 0; u < units; ++u) {
      const std::int32_t n = in.read_i32();
      if (n < 0) return 0;
      // The part skipped holds n + 1 rows of n1 doubles: n = 3 and n1 = 2 give 4 * 2 * 8 = 64
      // bytes. It is checked against remaining() before the seek, so a wrong n ends the scan.
      std::uint64_t skip = (static_cast<std::uint64_t>(n) + 1) * n1 * 8;
      if (type == type_trvn2) skip += static_cast<std::uint64_t>(n) * k * 8;
      if (skip > in.remaining()) return 0;
      in.seek(in.position() + skip);
      if (d.numericIds) {
        d.scanUpperIds[u] = in.read_f64();
        d.scanUnitIds[u] = in.read_f64();
      } else {
        for (NameList* ids : {&d.scanUpperNames, &d.scanUnitNames}) {
          NameField& f = (*ids)[u];
          in.read(f.data(), name_field_size);
          // Ends the name inside its field, as strcmp in sameId needs.
          f.bytes[name_field_size - 1] = '\0';
        }
      }
      for (std::size_t j = 0; j < n2; ++j) d.scanUnitData[u * n2 + j] = in.read_f64();
      // Upper IDs A, A, B give two runs, of 2 and 1 units.
      if (u == 0 || !sameId(d, u, u - 1)) {
        if (runs == tops) return 0;  // more level-3 units than the header holds
        ++runs;
      }
      ++d.unitsPerLevel3Unit[runs - 1];
    }
  } catch (const IoError&) {
    return 0;
  }
  if (threeLevel) {
    d.largestLevel3Unit = 0;
    for (int c : d.unitsPerLevel3Unit) d.largestLevel3Unit = std::max(d.largestLevel3Unit, c);
  }
  return 1;
}

}  // namespace trv::wtrv
