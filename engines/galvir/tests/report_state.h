// A galvir27 state whose report goes to a string, for the tests of the statistics steps.
#pragma once

#include <sstream>
#include <string>

#include "state.h"

namespace galvir::testsupport {

struct Report {
  State st;
  std::istringstream in;
  std::ostringstream out;
  Report() {
    st.units.setConsole(&in, &out);
    st.units.open(st.lunits.report, "CONSOLE", engines::UnitTable::Form::Text);
    st.lunits.console = -1;
  }
  std::string text() {
    st.units.flush(st.lunits.report);
    return out.str();
  }
};

}  // namespace galvir::testsupport
