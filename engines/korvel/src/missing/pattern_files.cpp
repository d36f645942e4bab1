/*
 * Derives scratch file names from unit numbers and gives a unit a new, empty binary file.
 */
#include "missing/pattern_files.h"

#include <filesystem>

#include "driver/files.h"
#include "shared/filenames.h"
#include "state.h"

namespace korvel::patfile {

std::string name(int unit) { return "for" + std::to_string(unit) + ".tmp"; }

void recreate(State& st, int unit) {
  const std::string path = scratchFile(st, name(unit));
  if (st.units.connected(unit)) {
    st.units.close(unit, true);
  } else {
    // With an error code remove does not throw, and a file that does not exist is no error.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  st.units.open(unit, path, engines::UnitTable::Form::Binary,
                engines::UnitTable::Status::Replace);
}

}  // namespace korvel::patfile
