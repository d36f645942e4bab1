#include "estimation/automatic.h"

#include <algorithm>
#include <array>

#include "output/messages.h"

namespace korvel {

int auto_(State& st, int64_t& ntot) {
  Dim& d = st.dim;
  Dauto& da = st.dauto;
  const int64_t k = da.w(7);
  const int64_t nprg = d.slot(slot::NPRG);
  const int q = std::max(0, int{d.slot(slot::NOI)});
  if (k < 1 || k > nprg) {
    da.w(7) = 0;
    return 0;
  }

  // the vectors of q + 1 parameters and their matrix, placed after everything in use
  const int64_t ncon = std::abs(st.constr.ncon());
  const int64_t room = q + 2 + ncon;
  const int64_t noi2 = int64_t{q + 1} * (q + 2) / 2;
  const std::array<int, 6> slots = {slot::X, slot::Y, slot::G, slot::H, slot::D, slot::SIG};
  std::array<int64_t, 5> size{};
  for (size_t s = 0; s < size.size(); ++s)
    size[s] = std::max<int64_t>(d.slot(slots[s + 1]) - d.slot(slots[s]), room);
  const int64_t esize = std::max(2 * noi2, size[1] * (size[1] + 1) / 2);
  const int64_t oldEnd = int64_t{d.slot(slot::E)} + std::max(int64_t{d.slot(slot::NOI2)} * 2, size[1] * (size[1] + 1) / 2);
  const int64_t base = std::max(ntot, oldEnd) + 1;
  int64_t end = base;
  for (int64_t s : size) end += s;
  end += esize;
  const int64_t top = st.work.size() - std::max(0, st.parm.w(2));
  if (end - 1 > top || end - 1 > INT32_MAX) {
    er(st, 2, 0, "Not enough workspace to free a further parameter.");
    return er(st, 2, 3, "The automatic model modification stops here.");
  }
  const int64_t oldX = d.slot(slot::X);
  int64_t at = base;
  for (size_t s = 0; s < size.size(); ++s) {
    d.slot(slots[s]) = static_cast<int32_t>(at);
    at += size[s];
  }
  d.slot(slot::E) = static_cast<int32_t>(at);
  st.work.zero(base, end - base);
  for (int j = 1; j <= q; ++j) st.work[base + j - 1] = st.work[oldX + j - 1];
  ntot = end - 1;

  // the new parameter and the start values of all
  const int64_t ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  const auto start = [&](int j) {
    return static_cast<size_t>(j) <= da.start.size() ? da.start[static_cast<size_t>(j - 1)] : st.work[base + j - 1];
  };
  st.work.setInt(ilo, k, q + 1);
  if (da.start.size() < static_cast<size_t>(q) + 1) da.start.resize(static_cast<size_t>(q) + 1, da.value);
  for (int64_t pos = 1; pos <= nprg; ++pos) {
    const int32_t c = st.work.getInt(ilo, pos);
    if (c >= 1 && c <= q + 1) st.work[isol + pos - 1] = start(c);
  }
  for (int j = 1; j <= q + 1; ++j) st.work[base + j - 1] = start(j);
  d.slot(slot::NOI) = q + 1;
  d.slot(slot::NOI2) = static_cast<int32_t>(noi2);
  return 0;
}

}  // namespace korvel
