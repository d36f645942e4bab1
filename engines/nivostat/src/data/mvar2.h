// Multivariate data step: one record per observed response of a case.
#pragma once

#include "state.h"

namespace nivostat {

// input_mvar2: every complete case gives one record (y, x_1 d_1 .. x_1 d_m, .., x_nf d_1 .. x_nf d_m)
// per response k whose value and FIXED values differ from MISSING_DEP (d_j = 1 for j = k, else 0);
// st.iselect receives the response of each record. Level-2 units are runs of the ID2 value, level-3
// units runs of the ID3 value. Sets the counts (FIXED nf·m, RANDOM2 and RANDOM3 m per name or m,
// RANDOM1 0) and IWS elements 13, 14 and 25. Errors stop the run.
void input_mvar2(State& st);

}  // namespace nivostat
