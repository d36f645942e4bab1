/*
 * Adds one free parameter between two fits. A position outside 1..NPRG clears word 7 and returns 0
 * with nothing else changed. Otherwise new vectors and a new matrix are laid out past the used
 * part of the work array, and only once they are known to fit are slots, parameter number and
 * start values changed. NOI and NOI2 come last, since the steps before them count with the old q.
 */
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

  // the vectors of q + 1 parameters and their matrix (sized as the partition sizes them, with
  // the constraint derivatives behind the matrix), placed after everything in use
  const int64_t ncon = std::abs(st.constr.ncon());
  const int64_t xc = q + 2 + ncon;
  const int64_t mn = int64_t{d.slot(slot::M)} + d.slot(slot::N);
  // With M = 3, N = 2, IPPQ = 4, q = 5 and no constraints, mn is 5, xb is 15 + 4 = 19 and xa is
  // 10; the matrix gets 190, so the block takes 78 - 1 + 190 = 267 elements.
  const int64_t xb = std::max(mn * (mn + 1) / 2 + d.slot(slot::IPPQ), xc);
  const int64_t xa = std::max(xb / 2 + 1, xc);
  const int64_t noi2 = int64_t{q + 1} * (q + 2) / 2;
  const std::array<int, 5> slots = {slot::X, slot::Y, slot::G, slot::H, slot::D};
  const std::array<int64_t, 5> size = {xa, xb, xb, xa, xb};
  const int64_t esize = std::max(2 * noi2, xb * (xb + 1) / 2) + ncon * (q + 1);
  const int64_t base = std::max(ntot, int64_t{d.slot(slot::E)} + int64_t{d.slot(slot::NOI2)}) + 1;
  int64_t end = base;
  for (int64_t v : size) end += v;
  end += esize;
  const int64_t top = st.work.size() - std::max(0, st.parm.w(2));
  if (end - 1 > top || end - 1 > INT32_MAX) {
    er(st, 2, 0, "Not enough workspace to free a further parameter.");
    return er(st, 2, 3, "The automatic model modification stops here.");
  }
  // Read before the loop below overwrites the slot, or the old values could no longer be found.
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
  // With q = 5, a list of 5 values gains da.value as entry 6; a longer list stays as it is.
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
