// A problem state for the tests of the model set-up: a work array and label array, a report
// and a command input in a temporary folder, the defaults before a problem and those the
// matrix language sets before its first line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/korinp.h"
#include "input/model_setup.h"
#include "input/parameter_keywords.h"
#include "state.h"
#include "workarray/partition.h"

namespace korvel::k2test {

class Problem {
public:
  explicit Problem(int64_t mem = 200000, int64_t labels = 3000) : mem(mem), last(mem) {
    st.units.setConsole(&in, &out);
    st.units.open(st.lunits.report, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.console = 6;
    st.curdir.text = dir.path().string() + "/";
    st.work.allocate(mem);
    st.work.zero(1, mem);
    st.labels.allocate(labels);
    int a, b, c, d, e, f;
    comini(st, a, b, c, d, e, f, st.labels, 1);
    st.galvir.w(1) = 1;
    // the matrix language's defaults before the first line
    st.dim.mpat(mat::BE) = -1;
    st.dim.desc(mat::PS, 2) = -1;
    st.dim.desc(mat::TE, 1) = 1;
    st.dim.desc(mat::TE, 2) = -1;
    st.dim.desc(mat::TD, 1) = 2;
    st.dim.desc(mat::TD, 2) = -1;
    st.group.w(1) = 1;
    st.dim.slot(slot::NG) = 1;
  }
  ~Problem() { st.units.closeAll(); }
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  // The statements that follow the line under test.
  void input(const std::string& text) {
    drivertest::writeFile(dir.file("input.ks8"), text);
    st.units.open(st.lunits.command, dir.file("input.ks8"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Old);
  }

  // Applies the keywords of a line as the line processor does. Returns 1 when a keyword's
  // effect asked to stop.
  int keywords(const std::string& text) {
    line = text;
    len = static_cast<int>(text.size());
    pos = 1;
    int kind = 0;
    if (likind(st, kind, line, pos, len, 0) != 0) return 1;
    lineKind = kind;
    for (;;) {
      int key = 0, opened = 0;
      double value = 1.0;
      std::string name;
      if (ipval(st, key, line, pos, len, value, name, kind, opened, 1) != Ipval::Keyword)
        return 0;
      if (applyKeyword(st, kind, key, value, form, fo, re, ridge) != 0) return 1;
    }
  }

  // An MO line: its keywords, then the model step.
  MoOutcome mo(const std::string& text, int means = 0) {
    keywords(text);
    return moStep(st, text, static_cast<int>(text.size()), estimate, need, mem, last, means,
                  off);
  }

  std::string report() {
    st.units.flush(st.lunits.report);
    return drivertest::readFile(dir.file("report.out"));
  }
  std::vector<std::string> reportLines() { return drivertest::lines(report()); }

  // The report lines of messages: a tag, or the blank tag of a continuation line.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& l : reportLines()) {
      const bool tagged = l.find("E_R_R_O_R: ") != std::string::npos ||
                          l.find("W_A_R_N_I_N_G: ") != std::string::npos;
      const bool continued = l.size() > 25 && l.compare(0, 25, std::string(25, ' ')) == 0 &&
                             l[25] != ' ';
      if (tagged || continued) out.push_back(l);
    }
    return out;
  }

  Params params() { return Params(st.work, st.dim); }

  drivertest::TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  State st;
  int64_t mem;
  int64_t last;
  int64_t need = 0;
  int estimate = 0;
  OffsetTable off;
  int form = 0, fo = 0, re = 0, ridge = 0;
  int lineKind = 0;
  std::string line;
  int pos = 1, len = 0;
};

}  // namespace korvel::k2test
