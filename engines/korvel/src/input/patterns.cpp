#include "input/patterns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "input/parameter_keywords.h"
#include "input/korinp.h"
#include "input/talmore/text.h"
#include "output/messages.h"
#include "shared/packed.h"

namespace korvel {

bool Params::placed(int64_t positions) const {
  if (positions <= 0) return true;
  const int64_t size = work_.size();
  return isol_ >= 1 && ilo_ >= 1 && isol_ - 1 + positions <= size && ilo_ - 1 + positions <= size;
}

namespace {

// Name of a dimension code in the messages of mochk. TE's code (IPPQ) is named after the
// y-variables, over which TE is given.
std::string_view dimensionName(int code) {
  switch (code) {
    case 1: return "NY";
    case 2: return "NX";
    case 5: return "NE";
    case 6: return "NK";
    case 40: return "NY";
    default: return "??";
  }
}

// Stores a 64-bit value into a 32-bit word, noting when it does not fit.
struct Store {
  bool overflow = false;
  int32_t put(int32_t& target, int64_t v) {
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
      overflow = true;
      target = 0;
    } else {
      target = static_cast<int32_t>(v);
    }
    return target;
  }
};

// allsub and allcte over a 64-bit running offset.
void place(Store& store, int64_t& k, int64_t n, int32_t& slotv) {
  if (n != 0) {
    store.put(slotv, k);
    k += n;
  } else {
    slotv = 0;
  }
}

void placeRange(Store& store, Dim& d, int64_t& k, int first, int last) {
  for (int s = first; s <= last; ++s) {
    const int c = d.slot(s);
    if (c >= 1 && 35 + c <= Dim::kSlots) place(store, k, d.slot(35 + c), d.slot(s));
  }
}

// Visits the elements of matrix k of the current group in element order: f(p, row, col).
// Elements beyond the matrix's storage (a form changed by a later group's MO line) are not
// visited.
template <class F>
void walk(const Dim& d, const OffsetTable& off, int k, F&& f) {
  int64_t rows = 0, cols = 1;
  bool diagonal = false, symmetric = false;
  int64_t limit = 0;
  if (k <= 8) {
    rows = d.desc(k, 1);
    const int c = d.desc(k, 2);
    diagonal = c < 0;
    symmetric = c == 0;
    cols = c;
    limit = k >= mat::TE ? off(9) : off(k + 1);
  } else {
    rows = off(k + 1) - off(k);
    limit = off(k + 1);
  }
  const int64_t ip = d.slot(slot::IP);
  int64_t p = off(k);
  for (int64_t r = 1; r <= rows; ++r) {
    const int64_t first = diagonal ? r : 1;
    const int64_t last = diagonal ? r : symmetric ? r : (k <= 8 ? cols : 1);
    for (int64_t c = first; c <= last; ++c) {
      ++p;
      if (p > limit) return;
      f(p, r, c);
    }
    if (diagonal) p += k <= mat::GA ? rows : r;
    if (k == mat::TD) p += ip;
  }
}

void defaults(State& st, Params& par, OffsetTable& off, int nall) {
  const Dim& d = st.dim;
  const int g = st.group.w(1);
  const int64_t npar = d.slot(slot::NPAR), nprg = d.slot(slot::NPRG);
  if (g < 1 || g > d.slot(slot::NG)) return;
  const int64_t base = static_cast<int64_t>(g - 1) * npar;
  for (int64_t p = base + 1; p <= base + npar; ++p) {
    par.setPat(p, 0);
    par.val(p) = 0.0;
  }
  if (g == 1)
    for (int64_t p = nprg + 1; p <= nall; ++p) {
      par.setPat(p, 1);
      par.val(p) = 1.0;
    }
  offsets(st, off);

  for (int k = 1; k <= 12; ++k) {
    if (off(k) >= off(k + 1)) continue;
    const int u = std::max(d.mpat(k), 0);
    if ((u == 3 || u == 4) && k <= 8 && d.desc(k, 2) > 0) {
      const int64_t rows = d.desc(k, 1), cols = d.desc(k, 2);
      const int64_t s = std::min(rows, cols);
      for (int64_t i = 1; i <= s; ++i) {
        int64_t r = i, c = i;
        if (u == 3 && rows > cols) r = rows - cols + i;
        if (u == 3 && cols > rows) c = cols - rows + i;
        par.val(off(k) + (r - 1) * cols + c) = 1.0;
      }
    }
    walk(d, off, k, [&](int64_t p, int64_t r, int64_t c) {
      // in the first group the source is the position itself (just cleared)
      const int64_t q = g == 1 ? p : p - npar;
      int64_t w = par.pat(q);
      if (g > 1 && w >= -(g - 1) * npar && w <= (2 - g) * npar - 1) w -= npar;
      switch (u) {
        case 0:
        case 1: par.setPat(p, u); break;
        case 2:
          // a mean vector's elements are its diagonal: all of them are free
          if (c == r || k >= mat::TY) par.setPat(p, 1);
          break;
        case 10:
          if (c < r) par.setPat(p, 1);
          break;
        case 5:
        case 7: par.setPat(p, static_cast<int32_t>(w)); break;
        case 8:
          // the first group has no earlier group to be invariant to: its positions stay fixed
          par.setPat(p, g == 1 ? 0 : static_cast<int32_t>(-(p - off(1))));
          break;
        default: break;
      }
      if (u == 6 || u == 7 || u == 8) par.val(p) = par.val(q);
      // the same pattern keeps the values its fixed elements are fixed at (a reference
      // loading of 1 stays 1): the model is the previous group's, with start values of its own
      if (u == 5 && (w == 0 || w == -(2 * static_cast<int64_t>(nall) + 1))) par.val(p) = par.val(q);
    });
  }
}

void phTest(State& st, Params& par, OffsetTable& off, int nall) {
  Dim& d = st.dim;
  offsets(st, off);
  // a position equal to another (IN, EQ) is fixed or free as that one is
  const auto resolved = [&](int64_t p) {
    int32_t code = par.pat(p);
    for (int steps = 0; code < 0 && code >= -nall && steps <= nall; ++steps) code = par.pat(-code);
    return code;
  };
  bool violated = false;
  const int64_t n = d.desc(mat::PH, 1);
  std::vector<int64_t> diagonal;
  if (off(5) < off(6)) {
    for (int64_t r = 1; r <= n && !violated; ++r)
      for (int64_t c = 1; c <= r; ++c) {
        const int64_t p = off(5) + engines::idx(static_cast<int>(r), static_cast<int>(c));
        if (p > off(6)) break;
        const int32_t code = resolved(p);
        if ((c == r && code != 0) || (c != r && code == 0)) {
          violated = true;
          break;
        }
        if (c == r) diagonal.push_back(p);
      }
  }
  if (off(2) < off(3))
    for (int64_t p = off(2) + 1; p <= off(3) && !violated; ++p)
      if (par.pat(p) == 0 && par.val(p) != 0.0) violated = true;
  if (violated) {
    d.mpat(mat::PH) = 2;
    st.outp.w(13) = 0;
    return;
  }
  // this group's PH is a correlation matrix: its unit diagonal is set here, so that a later
  // group that tests otherwise (a variance set free there) leaves it as it is, and a group
  // equal to this one (PH=IN) takes it
  for (int64_t p : diagonal)
    if (std::fabs(par.val(p)) < 1.0e-6) par.val(p) = 1.0;
}

void numbering(State& st, Params& par, int nall) {
  const int64_t nprg = st.dim.slot(slot::NPRG);
  // free parameters in position order; later positions of an equality set refer to the
  //    set's first position
  int32_t noi = 0;
  std::unordered_map<int32_t, int64_t> firstOfSet;
  for (int64_t i = 1; i <= nall; ++i) {
    const int32_t v = par.pat(i);
    if (v < 1) continue;
    if (v > 1 && i <= nprg) {
      auto it = firstOfSet.find(v);
      if (it != firstOfSet.end()) {
        par.setPat(i, static_cast<int32_t>(-it->second));
        continue;
      }
      firstOfSet.emplace(v, i);
    }
    par.setPat(i, ++noi);
  }
  // references to a numbered position take its number and value, in position order
  std::vector<std::vector<int64_t>> referrers(static_cast<size_t>(nall) + 1);
  for (int64_t l = 1; l <= nall; ++l) {
    const int32_t v = par.pat(l);
    if (v < 0 && v >= -nall) referrers[static_cast<size_t>(-v)].push_back(l);
  }
  for (int64_t i = 1; i <= nall; ++i) {
    if (par.pat(i) <= 0) continue;
    for (int64_t l : referrers[static_cast<size_t>(i)]) {
      par.setPat(l, par.pat(i));
      par.val(l) = par.val(i);
    }
  }
  // what is left: references followed to their end, constraint codes and NF marks
  const int64_t nfMark = -(2 * static_cast<int64_t>(nall) + 1);
  const auto final = [&](int64_t v) -> int32_t {
    if (v == nfMark) return -1;
    return static_cast<int32_t>(noi - nall - v);  // the j-th constraint: NOI + j
  };
  std::vector<int32_t> before(static_cast<size_t>(nall) + 1);
  for (int64_t i = 1; i <= nall; ++i) before[static_cast<size_t>(i)] = par.pat(i);
  for (int64_t i = 1; i <= nall; ++i) {
    int64_t v = before[static_cast<size_t>(i)];
    if (v >= 0) continue;
    // a reference is followed to its end (an earlier position is final already); a cycle
    // of references leaves the position fixed
    int32_t result = 0;
    for (int64_t steps = 0;; ++steps) {
      if (v >= 0) {
        result = static_cast<int32_t>(v);
        break;
      }
      if (v < -nall) {
        result = final(v);
        break;
      }
      const int64_t target = -v;
      if (target < i) {
        result = par.pat(target);
        break;
      }
      if (steps > nall) break;
      v = before[static_cast<size_t>(target)];
    }
    par.setPat(i, result);
  }
  st.dim.slot(slot::NOI) = noi;
}

// Element count of matrix k for a PA or MA line.
int64_t readCount(const Dim& d, const OffsetTable& off, int k) {
  if (k <= 8) return d.desc(k, 2) < 0 ? d.desc(k, 1) : d.desc(k, 3);
  return off(k + 1) - off(k);
}

}  // namespace

void offsets(const State& st, OffsetTable& off) {
  const Dim& d = st.dim;
  const int64_t npar = d.slot(slot::NPAR);
  const int64_t ip = d.slot(slot::IP), ippq = d.slot(slot::IPPQ);
  const int64_t g = st.group.w(1);
  off(1) = static_cast<int32_t>((g - 1) * npar);
  for (int k = 1; k <= 6; ++k) off(k + 1) = off(k) + d.desc(k, 3);
  off(8) = static_cast<int32_t>(off(7) + ip * (ip + 1) / 2 + ip);
  off(9) = static_cast<int32_t>(off(7) + ippq * (ippq + 1) / 2);
  // The mean vectors as the first group's layout placed them (/MEANS/ words 2-6), so that
  // a later group's MO line cannot move positions beyond the group's share.
  const Means& mv = st.means;
  for (int k = 9; k <= 12; ++k) {
    const int64_t length = mv.w(1) != 0 ? mv.w(k - 6) - mv.w(k - 7) : 0;
    off(k + 1) = static_cast<int32_t>(off(k) + std::max<int64_t>(length, 0));
  }
}

int mochk(State& st, const std::string& line, int len) {
  Dim& d = st.dim;
  const int ny = d.slot(slot::IP), nx = d.slot(slot::IQ);
  const int ne = d.slot(slot::M), nk = d.slot(slot::N);
  int stop = 0;
  if (d.desc(mat::LY, 2) < 0 && ny != ne)
    stop |= er(st, 2, 10, "LY set to DI, but NY is not equal to NE.");
  if (d.desc(mat::LX, 2) < 0 && nx != nk)
    stop |= er(st, 2, 10, "LX set to DI, but NX is not equal to NK.");
  if (d.desc(mat::GA, 2) < 0 && ne != nk)
    stop |= er(st, 2, 10, "GA set to DI, but NE is not equal to NK.");

  // the keywords of the line again, silently (a copy: the caller's line is left alone)
  std::string copy = line;
  int cpos = 1, clen = len;
  int kind = 0;
  if (likind(st, kind, copy, cpos, clen, 1) != 0) cpos = 1;
  for (;;) {
    int key = 0, opened = 0;
    double value = 0.0;
    std::string name;
    if (ipval(st, key, copy, cpos, clen, value, name, lk::MO, opened, 0) != Ipval::Keyword)
      break;
    int k = 0;
    if (key >= kw::LY && key <= kw::TD) k = key - 8;
    if (key >= kw::TY && key <= kw::KA) k = key - 60;
    if (k == 0) continue;
    const int r = st.kfix.w(k), c = st.kfix.w(12 + k);
    const int64_t rows = d.slot(35 + r), cols = d.slot(35 + c);
    if (rows * cols > 0) continue;
    if (k == mat::LX && nx == 0 && d.desc(mat::LX, 3) == 0) continue;
    const std::string head = "Matrix " + std::string(kMatrixNames[static_cast<size_t>(k - 1)]) + " referred to, but ";
    if (rows < 1)
      stop |= er(st, 2, 10, head + std::string(dimensionName(r)) + " is not defined.");
    if (cols <= 0 && c != r)
      stop |= er(st, 2, 10, head + std::string(dimensionName(c)) + " is not defined.");
  }
  return stop != 0 ? 1 : 0;
}

void init1(State& st, int64_t& k, int nap, int means) {
  Dim& d = st.dim;
  Store store;
  const int lrg = st.outp.w(14), lfi = d.slot(slot::LFI);

  // no separate latent variables; fixed x-variables
  if (lrg == 1) {
    d.desc(mat::LY, 1) = 0;
    d.mpat(mat::TE) = 0;
    d.mpat(mat::TD) = 0;
    if (means == 1) {
      // one intercept a variable: ALPHA (KAPPA) unless the MO line gave TY (TX) or named it
      st.means.w(1) = 1;
      if (d.mpat(mat::TY) < 0 && d.mpat(mat::AL) < 0) d.mpat(mat::AL) = 1;
      if (d.mpat(mat::TX) < 0 && d.mpat(mat::KA) < 0) d.mpat(mat::KA) = 1;
    }
  }
  if (lfi != 0) {
    d.desc(mat::LX, 1) = 0;
    if (lfi == 1) d.mpat(mat::PH) = 9;
    d.mpat(mat::TD) = 0;
    if (lrg != 1) d.desc(mat::TD, 1) = 0;
  }

  // the parameter matrices; one joint matrix for TE and TD
  int64_t counts[9] = {};
  for (int m = mat::LY; m <= mat::TD; ++m) {
    if (m <= mat::PS && d.mpat(m) < 0) d.desc(m, 1) = 0;
    for (int w = 1; w <= 2; ++w) {
      const int c = d.desc(m, w);
      if (c >= 1 && 35 + c <= Dim::kSlots) d.desc(m, w) = d.slot(35 + c);
    }
    if (m == mat::GA && d.desc(m, 2) == 0) d.desc(m, 1) = 0;
    const int64_t rows = d.desc(m, 1), cols = d.desc(m, 2);
    int64_t count;
    if (m <= mat::GA)
      count = cols < 0 ? rows * rows : rows * cols;
    else
      count = rows * (rows + 1) / 2;
    counts[m] = count;
    store.put(d.desc(m, 3), count);
    place(store, k, count, d.slot(slot::AY + m - 1));
  }
  const int64_t ip = d.slot(slot::IP), iq = d.slot(slot::IQ);
  const int64_t m = d.slot(slot::M), n = d.slot(slot::N);
  const int64_t ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  if (d.slot(slot::TD) != 0) store.put(d.slot(slot::TD), d.slot(slot::TD) + ip);
  k = k - counts[mat::TE] - counts[mat::TD] + ippq * (ippq + 1) / 2;

  // pieces of code 41 receive L meanwhile
  const int64_t l = ippq + ppq2 + 1;
  store.put(d.slot(slot::PPQ2), l);

  // the mean vectors
  if (st.means.w(1) != 0) {
    const int64_t lengths[4] = {ip, iq, m, n};
    for (int v = 0; v < 4; ++v) {
      store.put(st.means.w(2 + v), k);
      if (d.mpat(mat::TY + v) >= 0) k += lengths[v];
    }
    store.put(st.means.w(6), k);
  }

  // parameter positions and the pattern piece
  const int64_t isol = d.slot(slot::ISOL);
  const int64_t ng = d.slot(slot::NG);
  const int64_t npar = k + m * (m + 1) / 2 + m - isol;
  const int64_t nprg = ng * npar;
  store.put(d.slot(slot::NPAR), npar);
  store.put(d.slot(slot::NPRG), nprg);
  const int64_t ilo = isol + npar + nprg + nap;
  store.put(d.slot(slot::ILO), ilo);
  const int64_t after = ilo + nprg + nap + m + n;
  store.put(st.group.w(2), after);
  k = after;

  // scratch pieces
  const int64_t ipm = d.slot(slot::IPM), iqm = d.slot(slot::IQM), iqn = d.slot(slot::IQN);
  const int64_t mn = d.slot(slot::MN), mm = d.slot(slot::MM), m2 = d.slot(slot::M2);
  const int64_t ppsq = d.slot(slot::PPSQ);
  placeRange(store, d, k, slot::I1, slot::I4);
  if (mm > l) k += mm - l;
  placeRange(store, d, k, slot::I5, slot::I8);
  const int64_t mpn = m + n;
  const int64_t i9 = std::max(k, after + std::max({ip, iq, mpn}) + ippq + mpn * (2 * mpn + 1) +
                                     iqn + ipm);
  store.put(d.slot(slot::I9), i9);
  k = i9 + std::max(mpn * (mpn + 1) / 2, mm);
  placeRange(store, d, k, slot::I10, slot::I11);
  const int64_t a = std::max({ip, iq, m, n}) +
                    2 * std::max({iqm, ipm, iqn, mn, m + mm, m2, ippq * mpn, l});
  if (a > ppsq) k += a - ppsq;
  store.put(d.slot(slot::PHID), k);
  store.put(d.slot(slot::CD), k + n);
  k = k + 3 * std::max({iqn, ipm, mn, mm, l}) + 3 * ippq + 5 * mpn;
  placeRange(store, d, k, slot::SIG, slot::SIGI);
  if (d.slot(slot::SIGI) != 0) {
    const int64_t t = ippq + mpn;
    k += (ng == 1 ? t * (t + 1) / 2 : ng * l) - l;
  }
  placeRange(store, d, k, slot::RES, slot::RES);
  if (d.slot(slot::RES) != 0) {
    const int64_t x = std::max(m, ip) + std::max(n, iq);
    k += 3 * (x + 1) * (x + 2) / 2 - l;
  }
  // PPQ2 gets its value back
  store.put(d.slot(slot::PPQ2), l - ippq - 1);
  if (store.overflow || k > WorkArray::kMaxCount) k = WorkArray::kMaxCount + 1;
}

std::string twoIntercepts(State& st) {
  const Dim& d = st.dim;
  // the y-variables are the etas themselves (no LY); a constraint may tie an intercept to
  // other parameters
  if (st.outp.w(14) != 1 || st.means.w(1) == 0 || d.desc(mat::LY, 1) != 0) return "";
  if (st.constr.ncon() > 0 || st.constr.nth() > 0 || st.nlcon.present > 0) return "";
  const int ng = d.slot(slot::NG), ny = d.slot(slot::IP), nx = d.slot(slot::IQ);
  const int ne = d.slot(slot::M), nk = d.slot(slot::N);
  const int64_t npar = d.slot(slot::NPAR), nprg = d.slot(slot::NPRG);
  const Params par(st.work, d);
  if (ng < 1 || nprg < 1 || !par.placed(nprg)) return "";
  std::unordered_map<int32_t, int> uses;
  for (int64_t p = 1; p <= nprg; ++p) ++uses[par.pat(p)];
  // a free parameter of this position alone
  const auto single = [&](int64_t p) { return par.pat(p) > 0 && uses[par.pat(p)] == 1; };
  // a position that is free or not zero
  const auto present = [&](int64_t p) { return par.pat(p) != 0 || par.val(p) != 0.0; };
  const auto name = [&](int v) {
    const int64_t at = int64_t{d.slot(slot::VL)} + v - 1;
    std::string label = at >= 1 && at <= st.labels.size() ? talmore::trimmed(st.labels[at]) : "";
    return label.empty() ? "variable " + std::to_string(v) : label;
  };
  OffsetTable current;
  offsets(st, current);
  for (int g = 1; g <= ng; ++g) {
    // the table of group g: the current group's moved by whole groups
    OffsetTable off = current;
    for (int k = 1; k <= 13; ++k) off(k) += static_cast<int32_t>((g - st.group.w(1)) * npar);
    const std::string where = ng > 1 ? " in group " + std::to_string(g) : "";
    // both free, each on its own, where the vector has element i
    const auto both = [&](int first, int second, int i) {
      return off(first) + i <= off(first + 1) && off(second) + i <= off(second + 1) &&
             single(off(first) + i) && single(off(second) + i);
    };
    // no other eta depends on eta i (column i of BE)
    const auto alone = [&](int i) {
      if (d.mpat(mat::BE) < 0 || off(mat::BE) + int64_t{ne} * ne > off(mat::GA)) return true;
      for (int r = 1; r <= ne; ++r)
        if (r != i && present(off(mat::BE) + int64_t{r - 1} * ne + i)) return false;
      return true;
    };
    // y-variable i: TY(i) and AL(i), when no other eta depends on eta i
    for (int i = 1; i <= std::min(ny, ne); ++i) {
      if (both(mat::TY, mat::AL, i) && alone(i))
        return "TY(" + std::to_string(i) + ") and AL(" + std::to_string(i) + ") are two free intercepts of " +
               name(i) + where + ", which has one: fix either (AL=FI, or no TY).";
    }
    // x-variable j: TX(j) and KA(j), when each y-variable that ksi j predicts (column j of GA)
    // has a free intercept of its own that can take up a shift of its mean
    if (d.desc(mat::LX, 1) != 0) continue;
    const auto intercept = [&](int r) {
      const auto own = [&](int m) { return off(m) + r <= off(m + 1) && single(off(m) + r); };
      return own(mat::AL) || (own(mat::TY) && alone(r));
    };
    for (int j = 1; j <= std::min(nx, nk); ++j) {
      if (!both(mat::TX, mat::KA, j)) continue;
      bool taken = true;
      if (off(mat::GA) + int64_t{ne} * nk <= off(mat::PH))
        for (int r = 1; r <= ne; ++r)
          if (present(off(mat::GA) + int64_t{r - 1} * nk + j) && !intercept(r)) taken = false;
      if (taken)
        return "TX(" + std::to_string(j) + ") and KA(" + std::to_string(j) + ") are two free intercepts of " +
               name(ny + j) + where + ", which has one: fix either (KA=FI, or no TX).";
    }
  }
  return "";
}

void inpat(State& st, OffsetTable& off, int mode, int nall) {
  Dim& d = st.dim;
  st.group.w(3) = static_cast<int32_t>(
      std::clamp<int64_t>(static_cast<int64_t>(st.group.w(1) - 1) * d.slot(slot::NPAR),
                          std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  if (d.slot(slot::LFI) == 1) d.mpat(mat::PH) = 9;
  Params par(st.work, d);
  if (!par.placed(std::max<int64_t>(nall, d.slot(slot::NPRG)))) return;
  switch (mode) {
    case 1: phTest(st, par, off, nall); break;
    case 2: numbering(st, par, nall); break;
    default: defaults(st, par, off, nall); break;
  }
}

int rps(State& st, int k, const OffsetTable& off, int kind, int unit, std::string& line, int& pos,
        int& len, std::string& format, char& formLetter, ReadState& rs) {
  const Dim& d = st.dim;
  int64_t n = readCount(d, off, k);
  if (n <= 0) {
    er(st, 2, 0, "Pattern or starting values cannot be read.");
    er(st, 2, 12, "The matrix in line above is not present in the model.");
    n = 0;
  }
  std::vector<double> values;
  std::vector<int32_t> integers;
  FreadItems items;
  items.n = static_cast<int>(n);
  if (kind == 1) {
    items.kind = Items::Integers;
    integers.assign(static_cast<size_t>(n), 0);
    items.integers = integers;
  } else {
    items.kind = Items::Doubles;
    values.assign(static_cast<size_t>(n), 0.0);
    items.values = values;
  }
  if (fread(st, unit, line, pos, len, format, formLetter, rs, items) == 1) return 1;
  if (n == 0) return 0;

  Params par(st.work, d);
  if (!par.placed(off(13))) return 0;
  int64_t i = 0;
  const int64_t kk = k;
  auto store = [&](int64_t p, int64_t, int64_t) {
    if (i >= n) return;
    if (kind == 1) {
      const int32_t v = integers[static_cast<size_t>(i)];
      par.setPat(p, v > 1 ? v + 1 : v);
    } else {
      par.val(p) = values[static_cast<size_t>(i)];
    }
    ++i;
  };
  walk(d, off, static_cast<int>(kk), store);
  return 0;
}

void setcon(State& st, int& noi, int ncon, int nth) {
  Dim& d = st.dim;
  noi += ncon;
  const int64_t s = nth / 2 + 1 + static_cast<int64_t>(d.slot(slot::M)) + d.slot(slot::N);
  Store store;
  store.put(st.group.w(2), st.group.w(2) + s);
  for (int sl = slot::I1; sl <= slot::E; ++sl)
    if (d.slot(sl) > 0) store.put(d.slot(sl), d.slot(sl) + s);
}

std::string plab(int n, std::string_view prefix) {
  std::string digits = std::to_string(n);
  std::string label = std::string(prefix.substr(0, 3)) + " " + digits;
  if (label.size() < 8) return std::string(8 - label.size(), ' ') + label;
  return label.substr(label.size() - 8);
}

void nnfr(const Params& par, int i1, int i2, int& count) {
  for (int64_t i = i1; i <= i2; ++i)
    if (par.pat(i) != 0 && par.val(i) == 0.0) ++count;
}

}  // namespace korvel
