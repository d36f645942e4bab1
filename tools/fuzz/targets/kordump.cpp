// kordump's listing of a model/moment system file, the program's own routine: the input is the
// model file, read from a folder of the target's own, and the listing is written beside it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_folder.h"

// the program's main is not the fuzzer's
#define main kordumpMain
#include "../../../engines/korvel/kordump.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = fuzzFolder("kordump");
  const std::string msf = folder + "m.msf";
  fuzzWriteFile(msf, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    dump(msf, folder + "m.dmp");
  } catch (const std::exception&) {
    // the program ends with the message and status 1
  }
  fuzzEmptyFolder(folder);
  return 0;
}
