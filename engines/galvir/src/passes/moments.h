// The per-case missing-value patterns of a problem; the moment computation itself (`poly`) is
// in moments/driver.h.
#pragma once

#include "moments/driver.h"
#include "state.h"

namespace galvir {

// miscat: per stored case, the bit pattern of its missing variables (st.pass.patterns).
int miscat(State& st);

}  // namespace galvir
