#include "asymptotic/acfile.h"

#include <limits>

#include "shared/io_error.h"

namespace galvir {

void writeAcHeader(engines::ByteWriter& out, const Chkbin& chk, int32_t count, int32_t kind) {
  engines::writeAcHeader(out, chk.second, chk.first, count, kind);
}

void writeAcFile(State& st, int unit, int32_t kind, const std::vector<double>& values, size_t count) {
  if (count > values.size()) throw engines::IoError("asymptotic file: fewer values than the count to write");
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw engines::IoError("asymptotic file: more values than its 4-byte count can hold");
  engines::ByteWriter& out = st.units.writer(unit);
  writeAcHeader(out, st.chkbin, static_cast<int32_t>(count), kind);
  for (size_t e = 0; e < count; ++e) out.f64(values[e]);
  st.units.endfile(unit);
}

}  // namespace galvir
