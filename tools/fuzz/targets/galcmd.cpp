// galvir27's command-file reader: the first problem read as the driver reads it (its title
// lines, its statements up to OU and the workspace they need), without the passes over the data.
// The input is the command file; the files it names are looked for in a folder of the target's
// own, emptied after each input. The report goes to the console, a stream in memory.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "driver/galvi.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "fuzz_folder.h"
#include "language/lexicon.h"
#include "moments/resample.h"
#include "state.h"

namespace {

using namespace galvir;

// A line that begins the statements of a problem.
bool beginsStatement(const std::string& text) {
  const std::string head = upcase(text.substr(0, std::min<size_t>(3, text.size())));
  return head.compare(0, 2, "DA") == 0 || head.compare(0, 2, "SP") == 0 || head == "SY=";
}

void readProblem(State& st, const std::string& folder, const std::string& input) {
  st.curdir.text = folder;
  st.units.open(st.lunits.input, input, engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  st.runFiles.input(input, "command file");
  st.units.open(st.lunits.report, "CONSOLE", engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Replace);
  st.inputName = input;
  st.reportName = "CONSOLE";
  st.rep.irep = 1;
  comini(st);
  ++st.memread.problem;
  const int cmd = st.lunits.input;
  std::string text;
  while (!beginsStatement(text))
    if (!nextLine(st, cmd, text)) return;  // no problem in the file
  std::string buf;
  int pos = 1, len = 0;
  cutStatement(st, text, buf, pos, len, cmd);
  insub(st, buf, pos, len);
  if (st.prob.errors == -10) return;
  if (init1(st, buf, pos, len) != kSetupDone) return;
  allo(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzCommandFile("galcmd", "cmd.gv2", data, size, [](const std::string& folder, const std::string& input) {
    State st;
    std::istringstream in;
    std::ostringstream out;
    st.units.setConsole(&in, &out);
    st.lunits.console = -1;
    try {
      readProblem(st, folder, input);
    } catch (const KorvelCommandFile&) {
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
