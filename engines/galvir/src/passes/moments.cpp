/*
 * Turns each stored case into a bit pattern of its missing variables, sorts the patterns so that
 * equal ones lie together, and prints one report line per run, counting cases without regard to
 * weights.
 */
#include "passes/moments.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/messages.h"
#include "shared/fortran_format.h"

namespace galvir {

int miscat(State& st) {
  using engines::FItem;
  const Pass& p = st.pass;
  // A pattern is one 64-bit word, so the cap keeps the shifts below within its range.
  const int ni = std::min(st.para.ni, 63);
  std::vector<uint64_t> patterns(static_cast<size_t>(p.stored), 0u);
  for (int c = 0; c < p.stored; ++c) {
    const double* r = p.store.data() + static_cast<size_t>(c) * static_cast<size_t>(p.width);
    uint64_t bits = 0;
    for (int i = 0; i < ni; ++i)
      if (r[i] == st.para.xmiss) bits |= uint64_t{1} << i;
    patterns[static_cast<size_t>(c)] = bits;
  }
  std::sort(patterns.begin(), patterns.end());
  report(st, "");
  report(st, " Missing Data Map");
  report(st, "");
  report(st, " Frequency PerCent   Pattern");
  // With no stored cases the loop body is not entered, so the percentage cannot divide by zero.
  for (size_t a = 0; a < patterns.size();) {
    size_t b = a;
    while (b < patterns.size() && patterns[b] == patterns[a]) ++b;
    const auto count = static_cast<int64_t>(b - a);
    std::vector<FItem> items{FItem(count), FItem(static_cast<double>(static_cast<float>(count) * 100.0f /
                                                                       static_cast<float>(p.stored)))};
    for (int i = 0; i < ni; ++i) items.emplace_back(((patterns[a] >> i) & 1u) != 0);
    for (const std::string& l : engines::fwrite("(I10,F8.1,2X,32L2)", items)) report(st, l);
    a = b;
  }
  return 0;
}

}  // namespace galvir
