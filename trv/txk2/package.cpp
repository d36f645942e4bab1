/*
 * Answers a request to open a package raw file with a console message, then calls error_stop.
 */
#include "package.h"

#include "base/console.h"
#include "base/fatal.h"
#include "creation.h"

namespace trv::txk2 {

void open_package(Engine& e, Creation& /*cr*/, int /*f*/, const std::string& /*path*/) {
  con_printf(e, " Reading this type of raw data file is not available in this version.\n");
  error_stop(e);
}

}  // namespace trv::txk2
