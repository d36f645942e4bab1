#include "passes/moments.h"

#include <algorithm>
#include <cstdint>

namespace galvir {

int miscat(State& st) {
  Pass& p = st.pass;
  const int ni = std::min(st.para.ni, 32);
  p.patterns.assign(static_cast<size_t>(p.stored), 0u);
  for (int c = 0; c < p.stored; ++c) {
    const double* r = p.store.data() + static_cast<size_t>(c) * static_cast<size_t>(p.width);
    uint32_t bits = 0;
    for (int i = 0; i < ni; ++i)
      if (r[i] == st.para.xmiss) bits |= 1u << i;
    p.patterns[static_cast<size_t>(c)] = bits;
  }
  return 0;
}

}  // namespace galvir
