// korvel87's raw-data readers: a fixed command file, chosen by the input's first byte, reads
// the rest of the input as its data file (free format with blanks and commas, empty fields with
// and without a missing-value code, a format line, the plain language's data), as the driver
// reads the problem.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_folder.h"
#include "korvel_problem.h"

namespace {

constexpr std::string_view kModel = "MO NX=3 NK=1 LX=FR PH=ST\nOU\n";
constexpr std::string_view kRelations =
    "Latent Variables: F\nRelationships:\nA B C = F\nEnd of Problem\n";

const std::string kJobs[] = {
    "Raw data\nDA NI=3 NO=0 MA=CM\nLA\nA B C\nRA FI=d.raw\n" + std::string(kModel),
    "Raw data with a missing-value code\nDA NI=3 NO=0 MA=CM MI=-9\nLA\nA B C\nRA FI=d.raw\n" +
        std::string(kModel),
    "Formatted raw data\nDA NI=3 NO=0 MA=CM\nLA\nA B C\nRA FI=d.raw FO\n(3F4.1)\n" + std::string(kModel),
    "Raw data\nObserved Variables: A B C\nRaw Data from File d.raw\n" + std::string(kRelations),
    "Raw data with a missing-value code\nObserved Variables: A B C\nRaw Data from File d.raw\n"
    "Missing Value Code -9\n" + std::string(kRelations),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const std::string& job = kJobs[data[0] % std::size(kJobs)];
  const std::string& folder = fuzzFolder("korraw");
  fuzzWriteFile(folder + "d.raw", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fuzzWriteFile(folder + "cmd.ks8", job);
  fuzzKorvelRun(folder, folder + "cmd.ks8");
  fuzzEmptyFolder(folder);
  return 0;
}
