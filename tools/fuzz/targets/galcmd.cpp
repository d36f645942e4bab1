// galvir27's command-file reader: the first problem read as the driver reads it (its title
// lines, its statements up to OU and the workspace they need), without the passes over the data.
// The input is the command file; the files it names are looked for in a folder of the target's
// own, emptied after each input. The report goes to the console, a stream in memory.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz_folder.h"
#include "galvir_problem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzCommandFile("galcmd", "cmd.gv2", data, size, [](const std::string& folder, const std::string& input) {
    galvir::State st;
    std::istringstream in;
    std::ostringstream out;
    st.units.setConsole(&in, &out);
    st.lunits.console = -1;
    try {
      long long needed = 0;
      fuzzGalvirProblem(st, folder, input, needed);
    } catch (const galvir::KorvelCommandFile&) {
      // a command file of the structural-equation engine is handed over
    } catch (const std::exception&) {
      // the driver ends the run with the message of the error
    }
    try {
      st.units.closeAll();
    } catch (const std::exception&) {
    }
  });
}
