// The MDM file header reader of the hierarchical-model engines.
#include "data/mdm_file.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"

// The header reader prints nothing itself; the engine's console, which the file's other
// routines use, is not linked into the target.
namespace trv {
void con_printf(Engine&, const char*, ...) {}
[[noreturn]] void error_stop(Engine&) { std::abort(); }
}  // namespace trv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trv::ByteReader reader(std::vector<unsigned char>(data, data + size));
  trv::MdmData mdm;
  std::string problem;
  try {
    trv::read_mdm_file_header(reader, "SSTRV2", mdm, problem);
  } catch (const trv::IoError&) {
    // a file that ends early
  }
  return 0;
}
