// General three-level data step: ID configuration, unit runs and the record store.
#pragma once

#include "state.h"

namespace nivostat {

// The ID configuration (1 to 4) of the flags (s1, s2, s3) after the adjustments; 0 for a
// combination without one.
int idConfiguration(int s1, int s2, int s3);

// input_gen3: reads the data file again, stores the selected values of every complete record
// (st.dataset, then the data scratch file on unit 12), counts the level-3 and level-2 runs
// (st.n3, st.nlev2, st.nlev1, st.nlev2Units, st.ncases) and sets the model code (1, 4 or 6).
void input_gen3(State& st);

}  // namespace nivostat
