/*
 * Writes a header and packed values to a binary unit of the run. Both size checks come before the
 * unit is touched, so a refused call leaves the file unchanged, and later failures are reported
 * with the file's name.
 */
#include "asymptotic/acfile.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "shared/io_error.h"

namespace galvir {

void writeAcHeader(engines::ByteWriter& out, const Chkbin& chk, int32_t count, int32_t kind) {
  engines::writeAcHeader(out, chk.second, chk.first, count, kind);
}

void writeAcFile(State& st, int unit, int32_t kind, const std::vector<double>& values, size_t count) {
  if (count > values.size()) throw engines::IoError("asymptotic file: fewer values than the count to write");
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw engines::IoError("asymptotic file: more values than its 4-byte count can hold");
  // Cleared so that a nonzero value in the handler stems from this write, not an earlier call.
  errno = 0;
  try {
    engines::ByteWriter& out = st.units.writer(unit);
    writeAcHeader(out, st.chkbin, static_cast<int32_t>(count), kind);
    out.f64s(values.data(), count);
    st.units.endfile(unit);
  } catch (const engines::IoError& e) {
    // the failure names the file, with the system's reason when the failed call left one
    const int error = errno;
    const std::string name = st.units.name(unit);
    const std::string what = e.what();
    // A message that already quotes the file name passes on unchanged, so the name is not
    // repeated.
    if (what.find("\"" + name + "\"") != std::string::npos) throw;
    throw engines::IoError("write failed on file \"" + name + "\" (unit " + std::to_string(unit) + "): " +
                           (error != 0 ? std::strerror(error) : what));
  }
}

}  // namespace galvir
