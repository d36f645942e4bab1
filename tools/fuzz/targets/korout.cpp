// outconv's report reader: the conversion entry of the program on a report in a folder of the
// target's own (the documents are written beside it), emptied after each input. The first byte
// of the input selects the format (its value modulo 3: RTF, LaTeX, HTML); the rest is the report.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_folder.h"
#include "korout/outconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  static const int32_t codes[] = {kOutconvRtf, kOutconvLatex, kOutconvHtml};
  const int32_t code = codes[data[0] % 3];
  const std::string& folder = fuzzFolder("korout");
  const std::string report = folder + "r.out";
  if (report.size() >= 256) return -1;
  fuzzWriteFile(report, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  char path[256] = {};
  std::memcpy(path, report.c_str(), report.size() + 1);
  OUTCONV_main2any(path, code);
  fuzzEmptyFolder(folder);
  return 0;
}
