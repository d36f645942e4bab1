// korvel87's command-file reader: the early scan and the first problem read as the driver reads
// it (its title lines, then the matrix language or the plain language), without the fit.
// The input is the command file; the files it names are looked for in a folder of the target's
// own, emptied after each input.
#include <cstdint>
#include <string>

#include "fuzz_folder.h"
#include "korvel_problem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzCommandFile("korcmd", "cmd.ks8", data, size, fuzzKorvelRun);
}
