// The loop of the output phase over the groups of a problem.
#pragma once

#include "estimation/fit_functions.h"
#include "estimation/start_values.h"
#include "state.h"

namespace korvel {

// body(g) for the groups g = 1..ng, each with its implied moments current; then group 1 again.
template <class Body>
void eachGroup(State& st, int ng, Body body) {
  for (int g = 1; g <= ng; ++g) {
    if (g > 1) toGroup(st, g - 1, g);
    st.group.w(1) = g;
    int status = 0;
    double f = 0.0;
    sigma(st, status, f);
    body(g);
  }
  toGroup(st, ng, 1);
  st.group.w(1) = 1;
}

}  // namespace korvel
