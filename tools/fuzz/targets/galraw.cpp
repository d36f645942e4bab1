// galvir27's raw-data reader: a fixed command file, chosen by the input's first byte, reads the
// rest of the input as its data file in the first pass over the data (free format with blanks
// and commas, empty fields, values that are not finite, missing-value codes, a format line,
// ordinal variables), as the driver runs the problem up to the moments.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_folder.h"
#include "galvir_problem.h"
#include "passes/first_pass.h"

namespace {

const char* const kJobs[] = {
    "Raw data\nDA NI=3\nLA\nA B C\nRA FI=d.raw\nCO ALL\nOU MA=CM\n",
    "Raw data with a missing-value code\nDA NI=3 MI=-9 TR=PA\nLA\nA B C\nRA FI=d.raw\nOR ALL\nOU MA=PM\n",
    "Formatted raw data\nDA NI=3\nLA\nA B C\nRA FI=d.raw FO\n(3F4.1)\nCO ALL\nOU MA=CM\n",
    "Raw data, a weight\nDA NI=4 NO=5\nLA\nA B C W\nRA FI=d.raw\nWE W\nOR A\nOU MA=KM\n",
};

// The driver's steps from the workspace to the first pass (galvi).
void firstPass(galvir::State& st, long long workspace, long long needed) {
  if (needed > workspace) return;
  st.mispat.listwise = st.para.tr;
  if (st.para.ma == 7) {
    st.para.ma = 2;
    st.para.tr = 0;
    st.mispat.flag = 1;
  } else {
    st.iregr.ireg = st.para.ma;
  }
  st.pass.capacity = workspace - needed;
  galvir::init(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const std::string& folder = fuzzFolder("galraw");
  fuzzWriteFile(folder + "d.raw", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fuzzWriteFile(folder + "cmd.gv2", kJobs[data[0] % std::size(kJobs)]);
  {
    galvir::State st;
    std::istringstream in;
    std::ostringstream out;
    st.units.setConsole(&in, &out);  // the console's lines, the errors too
    try {
      long long needed = 0;
      if (fuzzGalvirProblem(st, folder, folder + "cmd.gv2", needed)) firstPass(st, 64 * 1024, needed);
    } catch (const std::exception&) {
      // the driver ends the run with the message of the error
    }
    try {
      st.units.closeAll();
    } catch (const std::exception&) {
    }
  }
  fuzzEmptyFolder(folder);
  return 0;
}
