// A run state for the tests of the matrix-language reader: a report, a console and a command
// input in a temporary folder that is also the command file's folder.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "state.h"

namespace korvel::k1test {

class Session {
public:
  Session() {
    st.units.setConsole(&in, &out);
    st.units.open(st.lunits.report, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.console = 6;
    st.curdir.text = dir.path().string() + "/";
  }
  ~Session() { st.units.closeAll(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command input: the statements that follow the one under test.
  void input(const std::string& text) {
    drivertest::writeFile(dir.file("input.ks8"), text);
    st.units.open(st.lunits.command, dir.file("input.ks8"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Old);
  }
  std::string report() {
    st.units.flush(st.lunits.report);
    return drivertest::readFile(dir.file("report.out"));
  }
  std::vector<std::string> reportLines() { return drivertest::lines(report()); }
  // The statement buffer set to text, the scan at column pos.
  void statement(const std::string& text, int at = 1) {
    line = text;
    len = static_cast<int>(text.size());
    pos = at;
  }

  drivertest::TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  State st;
  std::string line;
  int pos = 1;
  int len = 0;
};

}  // namespace korvel::k1test
