// A run state for the tests of the matrix-language reader: a report, a console and a command
// input in a temporary folder that is also the command file's folder.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/matrix_names.h"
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

// A two-group model with NY = 3, NX = 2, NE = 2, NK = 1: LY 3x2 full, LX 2x1, BE absent,
// GA 2x1, PH 1x1, PS diagonal (packed storage of order 2), TE the joint matrix of order 5
// with a diagonal TE and TD, TY present, the other mean vectors absent. Positions of a group:
// LY 1-6, LX 7-8, GA 9-10, PH 11, PS 12-14, TE 15-29 (TD from 24), TY 30-32, then 5 more;
// 37 per group, 74 in all. The values start at work-array element 100 (ISOL), the pattern
// integers at element 200 (ILO), in a work array of 400 cleared elements; the current group
// is 1 and offsets holds its matrix offset table.
inline void twoGroupModel(State& st, OffsetTable& offsets) {
  Dim& d = st.dim;
  d.slot(slot::NG) = 2;
  d.slot(slot::IP) = 3;
  d.slot(slot::IQ) = 2;
  d.slot(slot::M) = 2;
  d.slot(slot::N) = 1;
  d.slot(slot::IPPQ) = 5;
  const int desc[8][3] = {{3, 2, 6}, {2, 1, 2}, {0, 2, 0}, {2, 1, 2},
                          {1, 0, 1}, {2, -1, 3}, {3, -1, 6}, {2, -1, 3}};
  for (int m = 0; m < 8; ++m)
    for (int w = 0; w < 3; ++w) d.desc(m + 1, w + 1) = desc[m][w];
  const int off[13] = {0, 6, 8, 8, 10, 11, 14, 23, 29, 32, 32, 32, 32};
  for (int k = 0; k < 13; ++k) offsets(k + 1) = off[k];
  d.slot(slot::NPAR) = 37;
  d.slot(slot::NPRG) = 74;
  d.slot(slot::ISOL) = 100;
  d.slot(slot::ILO) = 200;
  if (st.work.allocate(400)) st.work.zero(1, 400);
  st.group.w(1) = 1;
}

}  // namespace korvel::k1test
