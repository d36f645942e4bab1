// nivostat7's statements reader and the data reading the statements lead to, as the driver runs
// them for a problem (the statements, the counting pass and the data step with its summary),
// without the estimation. The input is the statements file; after a line "#DATA" the file
// "d.dat", after a second one "e.dat", after a third one "g.gvd" (files the statements may name).
// They lie in a folder of the target's own, emptied after each input.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "data/input.h"
#include "fuzz_folder.h"
#include "shared/io_error.h"
#include "shared/scratch_folder.h"
#include "state.h"

namespace {

constexpr std::string_view kSeparator = "\n#DATA\n";

using namespace nivostat;

void readProblem(const std::string& folder, const std::string& statements) {
  State st;
  std::istringstream in;
  std::ostringstream out;
  st.units.setConsole(&in, &out);
  st.windowMode = 0;
  st.console = 6;
  st.statementsName = statements;
  // the report lies in a folder the statements cannot name
  std::filesystem::create_directory(folder + "out");
  st.outputName = folder + "out/fz.out";
  st.pathnam = folder + "out/fz.";
  try {
    const engines::ScratchFolder scratch = engines::ScratchFolder::whenAsked("nivostat", "");
    st.scratch = &scratch;
    try {
      input(st, 1);
      input(st, 2);
    } catch (const ErrorStop&) {
      // the run ends with the stop box
    } catch (const engines::IoError&) {
      // the run ends with the message of the error
    }
    try {
      st.units.closeAll();
    } catch (const engines::IoError&) {
    }
  } catch (const engines::IoError&) {
    // no scratch folder
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find(kSeparator);
  const std::string_view statements = text.substr(0, cut);
  if (!fuzzNamesStayInFolder(statements)) return -1;
  const std::string& folder = fuzzFolder("nivostat");
  // the run's scratch folders are made in the target's folder too
  static const bool scratchInFolder = setenv("TMPDIR", folder.c_str(), 1) == 0;
  if (!scratchInFolder) return -1;
  const std::string input = folder + "fz.inp";
  fuzzWriteFile(input, statements);
  for (const char* file : {"d.dat", "e.dat", "g.gvd"}) {
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + kSeparator.size());
    cut = text.find(kSeparator);
    fuzzWriteFile(folder + file, text.substr(0, cut));
  }
  readProblem(folder, input);
  fuzzEmptyFolder(folder);
  return 0;
}
