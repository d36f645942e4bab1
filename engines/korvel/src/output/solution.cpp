/*
 * Prints the solution of one group by walking its parameter matrices in a fixed order. psol writes
 * the title, the state of the minimisation and the heading, then for each matrix finds its place
 * in the shared work array, reads values and parameter numbers as parallel lists, and hands them
 * to the printing routines. A matrix equal to that of the next group is replaced by a note, and
 * the combined error matrix is first reordered into its y, x-by-y and x blocks. Correlations,
 * effects and admissibility checks follow the matrix they depend on. The covariance matrix of the
 * estimates must be computed before standard errors are read from it.
 */
#include "output/solution.h"

#include <algorithm>
#include <cmath>

#include "estimation/admissibility.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "output/effects.h"
#include "output/equations.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Title words (4 characters each) that hold text.
int wordsOf(std::string_view text) { return static_cast<int>((text.size() + 3) / 4); }

}  // namespace

// The result is a view into the work array, not a copy, so later writes to that area show through
// it. A range is taken whole or refused whole: with 100 elements, off 91 and n 10 end at 100 and
// pass, while n 11 gives an empty span. Callers therefore test for empty instead of checking
// offsets themselves.
std::span<const double> cwork(const State& st, int64_t off, int64_t n) {
  if (off < 1 || n <= 0 || off + n - 1 > st.work.size()) return {};
  return std::span<const double>(const_cast<WorkArray&>(st.work).at(off), static_cast<size_t>(n));
}

namespace {

void write(State& st, const std::vector<std::string>& records) {
  for (const auto& r : records) reportLine(st, r);
}

// Word 14 equal to 1 marks a model without latent variables; other values count as latent.
bool hasLatent(const State& st) { return st.outp.w(14) != 1; }

}  // namespace

// A matrix that has no place keeps offset 0 or count 0, which present() turns into false, so
// callers need no separate test for a missing slot.
MatrixPlace placeOf(const State& st, int m) {
  const Dim& d = st.dim;
  MatrixPlace p;
  p.rowCode = st.kfix.w(m);
  p.colCode = st.kfix.w(12 + m);
  if (m <= mat::TD) {
    p.off = d.slot(slot::AY + m - 1);
    // With no y-variables the combined error matrix can have its place in the TD slot alone, so
    // that offset stands in when the TE one is 0.
    if (m == mat::TE && p.off == 0) p.off = d.slot(slot::TD);
    p.count = d.desc(m, 3);
    p.sym = d.desc(m, 2) == 0 ? 1 : 0;
    p.display = d.desc(m, 2);
    if (m == mat::TE) {
      // The combined error matrix covers the y- and x-variables together, so its own descriptor
      // does not apply: the count is that of the full packed matrix and the shape is forced to
      // symmetric.
      p.count = d.slot(slot::PPQ2);
      p.sym = 1;
      p.display = 0;
    }
  } else {
    if (st.means.w(1) != 0) {
      // The mean vectors lie one after another: word m - 7 is the start of this one and word m - 6
      // the start of what follows, so their difference is the length. Starts 41 and 45 give 4
      // elements; a negative difference counts as 0.
      p.off = st.means.w(m - 7);
      p.count = std::max(0, st.means.w(m - 6) - st.means.w(m - 7));
    }
    p.sym = 0;
    p.display = -1;
  }
  return p;
}

// Packed row by row, the diagonal elements stand at i(i+1)/2, that is 1, 3, 6, 10. With from 3 and
// n 2 the result is elements 6 and 10. Positions past the end of a give 0, so the result has n
// entries whenever n is positive.
std::vector<double> diagonal(std::span<const double> a, int n, int from) {
  std::vector<double> v;
  for (int i = from; i < from + n; ++i) {
    const int64_t e = int64_t{i} * (i + 1) / 2;
    v.push_back(e <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(e - 1)] : 0.0);
  }
  return v;
}

void admissibility(State& st, std::span<const double> a, std::string_view title, int n, int flag) {
  if (n <= 0 || a.empty()) return;
  // The scratch matrix is square in the variables for a symmetric matrix but in the columns for a
  // loading matrix, so its order is n or flag. An array too short for the stated shape ends the
  // check without a message.
  const int order = flag == 0 ? n : flag;
  std::vector<double> b(static_cast<size_t>(order) * (order + 1) / 2 + 1, 0.0);
  if (flag == 0 && a.size() < static_cast<size_t>(n) * (n + 1) / 2) return;
  if (flag != 0 && a.size() < static_cast<size_t>(n) * flag) return;
  int ier = 0, admis = st.admis.w(1);
  double logdet = 0.0;
  adsubScaled(a, b, ier, rtrim(std::string(title)), n, flag, logdet, admis, st.conv.w(6) != 0,
              [&](std::string_view line) { reportLine(st, line); });
  // The indicator is read from word 1 before the check and stored back after it, so the outcome
  // carries over from one matrix to the next.
  st.admis.w(1) = admis;
}

// With B holding 0.5 in row 2, column 1 and Psi the identity of order 2, the inverse has rows (1,
// 0) and (0.5, 1), and the second reduced-form error variance is 0.25 + 1 = 1.25. The four nested
// loops make the cost grow with the fourth power of m.
std::vector<double> reducedFormErrors(const State& st) {
  const Dim& d = st.dim;
  const int m = d.slot(slot::M);
  const auto be = cwork(st, d.slot(slot::B), int64_t{m} * m);
  const auto ps = cwork(st, d.slot(slot::PSI), int64_t{m} * (m + 1) / 2);
  if (m <= 0 || be.empty() || ps.empty()) return {};
  std::vector<double> a(static_cast<size_t>(m) * m);
  int ier = 0;
  engines::inv(m, be, a, ier);
  if (ier != 0) return {};
  // Psi is stored as a lower triangle, but the sum below runs over full rows and columns, so idx
  // is also called with the column larger than the row.
  const auto psi = [&](int i, int j) { return ps[static_cast<size_t>(engines::idx(i, j) - 1)]; };
  std::vector<double> out(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k)
        for (int l = 1; l <= m; ++l)
          s += a[static_cast<size_t>((i - 1) * m + k - 1)] * psi(k, l) *
               a[static_cast<size_t>((j - 1) * m + l - 1)];
      out[static_cast<size_t>(engines::idx(i, j) - 1)] = s;
    }
  return out;
}

namespace {

// The squared multiple correlations of the structural equations (and the reduced form).
void structuralSmc(State& st, const LabelList& labels) {
  const Dim& d = st.dim;
  const int m = d.slot(slot::M), n = d.slot(slot::N);
  const auto cov = cwork(st, d.slot(slot::I9), int64_t{m + n} * (m + n + 1) / 2);
  const auto ps = cwork(st, d.slot(slot::PSI), int64_t{m} * (m + 1) / 2);
  if (m <= 0 || cov.empty() || ps.empty()) return;
  // The joint covariance matrix holds the eta-variables before the ksi-variables, so its first m
  // diagonal elements are the eta variances.
  const auto var = diagonal(cov, m);
  const auto etaMeans = st.lamm.w(1) != 0 ? cwork(st, st.means.w(6), m) : std::span<const double>();
  detcoe(st, 5, var, diagonal(ps, m), etaMeans, labels);
  // Without elements in B the reduced form is the structural form itself, and a second row of
  // correlations would repeat the first. A singular I - B also drops that row.
  if (d.slot(slot::B) >= 1 && d.desc(mat::BE, 3) > 0) {
    const auto rf = reducedFormErrors(st);
    if (!rf.empty()) detcoe(st, 6, var, diagonal(rf, m), etaMeans, labels);
  }
}

}  // namespace

int regressors(const State& st) {
  const Dim& d = st.dim;
  if (hasLatent(st)) return 0;
  const int ne = d.slot(slot::M), nk = d.slot(slot::N), ng = d.slot(slot::NG);
  const int64_t npar = d.slot(slot::NPAR), ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  // nothing to predict, or nothing predicting (no GA)
  if (ne <= 0 || nk <= 0 || d.mpat(mat::GA) < 0) return 0;
  // When the layout of GA or of the parameter numbers is not available, the x-variables cannot be
  // examined one by one and all nk are counted.
  if (ng < 1 || npar < 1 || ilo < 1 || isol < 1 || d.desc(mat::GA, 3) < int64_t{ne} * nk) return nk;
  // GA of group 1 (the slot holds the current group's)
  const int64_t first = d.slot(slot::GA) - int64_t{st.group.w(1) - 1} * npar;
  // Parameter numbers are 32-bit integers stored two to a double, hence twice the doubles left
  // from ilo onwards.
  const int64_t ints = (st.work.size() - ilo + 1) * 2;
  int count = 0;
  for (int j = 1; j <= nk; ++j) {
    bool predicts = false;
    for (int g = 0; g < ng && !predicts; ++g)
      for (int r = 1; r <= ne && !predicts; ++r) {
        // GA is stored by rows of nk elements, so column j of row r is found (r - 1) nk + j - 1
        // positions after the start. The first hit in some group ends the search for that column,
        // which keeps an x-variable from being counted twice.
        const int64_t at = first + g * npar + int64_t{r - 1} * nk + j - 1;
        const int64_t pos = at - isol + 1;
        // (outside the work array: counted, as the divisor always did)
        predicts = at < 1 || at > st.work.size() || pos < 1 || pos > ints ||
                   st.work.getInt(ilo, pos) != 0 || st.work[at] != 0.0;
      }
    count += predicts ? 1 : 0;
  }
  return count;
}

double seDivisor(const State& st) {
  // the full-information covariance matrix is already that of the ML estimates
  if (st.mlmiss.pass() == 2 && st.korvelMsem.w(6) == 0)
    return std::max(st.mlmiss.cases, 1.0);
  // With 200 observations and 3 predicting x-variables the divisor is 197. The lower limit of 1
  // keeps later divisions defined when there are few observations.
  const double d = static_cast<double>(st.dim.slot(slot::NOBS)) - regressors(st);
  return std::max(d, 1.0);
}

// Parameter q has its variance on the packed diagonal: q = 3 reads element 6, and a value of 8
// with divisor 200 gives the root of 0.04, or 0.2. Fixed parameters (q below 1) and positions
// outside c give 0. The absolute value keeps the root defined when the element is negative.
double standardError(std::span<const double> c, int q, double d) {
  if (q < 1) return 0.0;
  const int64_t e = int64_t{q} * (q + 1) / 2;
  if (e > static_cast<int64_t>(c.size())) return 0.0;
  return std::sqrt(std::fabs(c[static_cast<size_t>(e - 1)]) / std::max(d, 1.0));
}

// The list has n entries even when the numbers cannot be reached, so it can be indexed alongside
// the values. Entries outside the integer area stay 0, which reads as a fixed parameter.
std::vector<int32_t> patternOf(const State& st, int64_t off, int64_t n) {
  std::vector<int32_t> p(static_cast<size_t>(std::max<int64_t>(n, 0)), 0);
  const int64_t ilo = st.dim.slot(slot::ILO), isol = st.dim.slot(slot::ISOL);
  if (off < 1 || ilo < 1 || isol < 1) return p;
  const int64_t ints = (st.work.size() - ilo + 1) * 2;
  for (int64_t k = 0; k < n; ++k) {
    // Values and numbers run in parallel: the value k places after isol has its number k places
    // after the first integer at ilo.
    const int64_t pos = off - isol + 1 + k;
    if (pos >= 1 && pos <= ints) p[static_cast<size_t>(k)] = st.work.getInt(ilo, pos);
  }
  return p;
}

int chkinv(State& st, std::span<const double> a, std::span<const int32_t> p, int64_t stride,
           std::string_view title, int n) {
  if (n <= 0 || stride <= 0) return 0;
  // Both copies must be readable in full; otherwise the answer is 0 and the matrix gets printed.
  if (static_cast<int64_t>(a.size()) < stride + n || static_cast<int64_t>(p.size()) < stride + n)
    return 0;
  for (int k = 0; k < n; ++k) {
    const size_t i = static_cast<size_t>(k), j = static_cast<size_t>(k + stride);
    // Equal values are not enough: the parameter numbers must match exactly as well, so two
    // matrices estimated separately that happen to agree are still both printed. Values may differ
    // by up to 1.0e-6.
    if (p[i] != p[j] || std::fabs(a[i] - a[j]) > 1.0e-6) return 0;
  }
  bool nonZero = false;
  // The first copy is enough for this test, since the loop above has shown the second to agree
  // within the tolerance.
  for (int k = 0; k < n; ++k) nonZero = nonZero || std::fabs(a[static_cast<size_t>(k)]) > 1.0e-6;
  if (nonZero) {
    const std::string t = rtrim(std::string(title.substr(title.find_first_not_of(' ') == std::string_view::npos
                                                             ? title.size()
                                                             : title.find_first_not_of(' '))));
    reportLine(st, "");
    reportLine(st, " " + t + " EQUALS " + t + " IN THE FOLLOWING GROUP");
  }
  return 1;
}

// Fills copy in the value modes and icopy in the specification modes, and leaves the other vector
// untouched. Values missing from a are taken as 0.
void splitm(std::span<const double> a, std::span<const int32_t> p, int ny, int nx, int mode,
            std::vector<double>& copy, std::vector<int32_t>& icopy, std::span<const double> sd,
            int64_t sectionLength) {
  const int n = ny + nx;
  const size_t len = static_cast<size_t>(n) * (n + 1) / 2;
  const bool changes = mode == solmode::ModIndices || mode == solmode::ModIndicesStd;
  const size_t L = changes ? static_cast<size_t>(std::max<int64_t>(sectionLength, 0)) : len;
  const int sections = changes ? 3 : 1;
  const auto at = [&](size_t k) { return k < a.size() ? a[k] : 0.0; };
  if (mode < 1) {
    // The sections start L apart but hold len elements each, so the size must also cover the last
    // section when L is smaller than len.
    copy.assign(std::max(L * sections, len + (sections - 1) * L), 0.0);
    for (size_t k = 0; k < len; ++k) copy[k] = at(k);
    if (changes) {
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) {
          const size_t k = static_cast<size_t>(engines::idx(i, j) - 1);
          const double ec = at(L + k);
          const double si = static_cast<size_t>(i - 1) < sd.size() ? sd[static_cast<size_t>(i - 1)] : 1.0;
          const double sj = static_cast<size_t>(j - 1) < sd.size() ? sd[static_cast<size_t>(j - 1)] : 1.0;
          copy[L + k] = ec;
          // The third section scales the expected change by both variables: a change of 0.2 with
          // factors 2 and 3 becomes 1.2. A variable without an entry in sd has factor 1.
          copy[2 * L + k] = ec * si * sj;
        }
    }
  } else {
    icopy.assign(len, 0);
    for (size_t k = 0; k < len && k < p.size(); ++k) icopy[k] = p[k];
  }
  // With one kind of variable there is a single block, which is already in packed order.
  if (ny <= 0 || nx <= 0) return;
  // block order: packed y-block, x-rows by y-columns, packed x-block
  const auto reorder = [&](auto& v, size_t base) {
    using T = std::decay_t<decltype(v[0])>;
    // The elements are gathered in a separate vector because writing in place would overwrite some
    // that are still to be read. For ny 1 and nx 2 the packed positions 1 to 6 are taken in the
    // order 1, 2, 4, 3, 5, 6: the y-block is 1, the x-by-y block 2 and 4, the x-block 3, 5 and 6.
    std::vector<T> out;
    out.reserve(len);
    const auto el = [&](int i, int j) { return v[base + static_cast<size_t>(engines::idx(i, j) - 1)]; };
    for (int i = 1; i <= ny; ++i)
      for (int j = 1; j <= i; ++j) out.push_back(el(i, j));
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= ny; ++j) out.push_back(el(ny + i, j));
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= i; ++j) out.push_back(el(ny + i, ny + j));
    std::copy(out.begin(), out.end(), v.begin() + static_cast<std::ptrdiff_t>(base));
  };
  if (mode < 1) {
    for (int s = 0; s < sections; ++s) reorder(copy, static_cast<size_t>(s) * L);
  } else {
    reorder(icopy, 0);
  }
}

// splitm lays the three blocks end to end, and the block lambda prints one of them in the form the
// mode asks for. For ny 2 and nx 2 the blocks start at 0, 3 and 7 and hold 3, 4 and 3 elements.
void ptheps(State& st, const ErrorMatrix& e, int ny, int nx, int yCode, int xCode, int mode,
            const LabelList& labels) {
  std::vector<double> copy;
  std::vector<int32_t> icopy;
  splitm(e.a, e.p, ny, nx, mode, copy, icopy, e.sd, e.sectionLength);
  const bool changes = mode == solmode::ModIndices || mode == solmode::ModIndicesStd;
  const size_t L = changes ? static_cast<size_t>(std::max<int64_t>(e.sectionLength, 0)) : 0;
  const size_t yLen = static_cast<size_t>(ny) * (ny + 1) / 2;
  const size_t xyLen = static_cast<size_t>(nx) * ny;
  const size_t xLen = static_cast<size_t>(nx) * (nx + 1) / 2;
  const auto sub = [](const auto& v, size_t from, size_t n) {
    using T = std::decay_t<decltype(v[0])>;
    if (from >= v.size()) return std::span<const T>();
    // The length is cut to what the vector holds, so a block that runs past the end is shortened
    // instead of being read outside it.
    return std::span<const T>(v.data() + from, std::min(n, v.size() - from));
  };
  const Dim& d = st.dim;
  const auto sig = cwork(st, d.slot(slot::SIG), d.slot(slot::PPQ2));

  // one block: rows code, columns code, start in the copy, length, symmetric, offsets K and M
  const auto block = [&](std::string title, int rc, int cc, size_t from, size_t n, int sym, int k,
                         int m, int smcKind, int smcFirst, int smcCount) {
    const int nw = wordsOf(title);
    if (mode >= 1) {
      ppmsl(st, rc, cc, sub(icopy, from, n), title, nw, sym, 0, labels);
    } else if (mode == solmode::EstimatesOnly) {
      pmsl(st, rc, cc, sub(copy, from, n), title, nw, sym, 0, labels);
    } else if (mode == solmode::Estimates) {
      int w = nw;
      // The values come from the reordered copy, but the parameter numbers in e.p keep the packed
      // order of the combined matrix. Offsets k and m lead from a block row and column to the
      // combined ones: with ny 3, the first x-variable is row 4.
      pmsletv(st, rc, cc, sub(copy, from, n), title, w, sym, 0, labels, e.p, e.c, e.d, k, m, 1);
      // The squared multiple correlations need the model-implied variances, so they are left out
      // when that matrix is not available.
      if (smcKind > 0 && !sig.empty()) {
        const auto v = diagonal(sig, smcCount, smcFirst);
        std::vector<double> errs;
        for (int i = 1; i <= smcCount; ++i) {
          const int g = smcFirst + i - 1;  // position in the combined matrix
          const size_t pos = static_cast<size_t>(engines::idx(g, g) - 1);
          errs.push_back(pos < e.a.size() ? e.a[pos] : 0.0);
        }
        detcoe(st, smcKind, v, errs, {}, labels);
      }
    } else if (changes) {
      const std::string mi = "Modification Indices for " + title;
      const std::string ec = "Expected Change for " + title;
      pmsl(st, rc, cc, sub(copy, from, n), mi, wordsOf(mi), sym, 0, labels);
      pmsl(st, rc, cc, sub(copy, L + from, n), ec, wordsOf(ec), sym, 0, labels);
      if (mode == solmode::ModIndicesStd) {
        const std::string cs = "Completely Standardized " + ec;
        pmsl(st, rc, cc, sub(copy, 2 * L + from, n), cs, wordsOf(cs), sym, 0, labels);
      }
    }
  };

  if (ny > 0 && d.mpat(mat::TE) >= 0)
    block(rtrim(st.mlab.names[mat::TE - 1]), yCode, yCode, 0, yLen, 1, 0, 0, 1, 1, ny);
  // This block has no pattern test of its own, unlike the two diagonal blocks, which are left out
  // when their matrix has a negative pattern code.
  if (ny > 0 && nx > 0)
    block("THETA-DELTA-EPS", xCode, yCode, yLen, xyLen, 0, ny, 0, 0, 0, 0);
  if (nx > 0 && d.mpat(mat::TD) >= 0)
    block(rtrim(st.mlab.names[mat::TD - 1]), xCode, xCode, ny > 0 ? yLen + xyLen : 0, xLen, 1, ny,
          ny, 2, ny + 1, nx);
}

// With v = 2.5, mean 0.5 and error variance 0.9, w is 2.25 and the result 1 - 0.4 = 0.6. Missing
// means or errors count as 0. The result is not limited to the range 0 to 1, so an error variance
// above w prints as a negative value.
void detcoe(State& st, int kind, std::span<const double> variances,
            std::span<const double> errors, std::span<const double> means,
            const LabelList& labels) {
  const int n = static_cast<int>(variances.size());
  if (n <= 0) return;
  std::vector<double> r2(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double v = variances[k];
    if (v == 0.0) continue;
    double w = v;
    if (st.lamm.w(1) != 0 && k < means.size()) w = v - means[k] * means[k];
    const double e = k < errors.size() ? errors[k] : 0.0;
    if (w != 0.0) r2[k] = 1.0 - e / w;
  }
  std::string title = "Squared Multiple Correlations for ";
  int code = 5;
  switch (kind) {
    case 1: title += "Y - Variables"; code = 1; break;
    case 2: title += "X - Variables"; code = 2; break;
    case 6: title += "Reduced Form"; break;
    default: title += "Structural Equations"; break;
  }
  pmsl(st, code, code, r2, title, wordsOf(title), 0, -1, labels);
}

void covek(State& st, bool correlations, std::span<const double> sd) {
  const Dim& d = st.dim;
  const int m = std::max(0, int{d.slot(slot::M)}), n = std::max(0, int{d.slot(slot::N)});
  const int order = m + n;
  const auto cov = cwork(st, d.slot(slot::I9), int64_t{order} * (order + 1) / 2);
  if (order <= 0 || cov.empty()) return;
  // Works on a copy because the scaling below is done in place and the work array must keep the
  // covariances for later listings.
  std::vector<double> a(cov.begin(), cov.end());
  if (correlations) {
    // The deviations are collected before anything is divided, since the division overwrites the
    // diagonal they are read from. A covariance of 3 with variances 4 and 9 becomes 3 / (2 x 3) =
    // 0.5. Zero or negative variances get the divisor 1.
    std::vector<double> s(static_cast<size_t>(order), 1.0);
    for (int i = 1; i <= order; ++i) {
      const double v = static_cast<size_t>(i - 1) < sd.size()
                           ? sd[static_cast<size_t>(i - 1)]
                           : std::sqrt(std::max(0.0, a[static_cast<size_t>(engines::idx(i, i) - 1)]));
      s[static_cast<size_t>(i - 1)] = v > 0.0 ? v : 1.0;
    }
    for (int i = 1; i <= order; ++i)
      for (int j = 1; j <= i; ++j)
        a[static_cast<size_t>(engines::idx(i, j) - 1)] /=
            s[static_cast<size_t>(i - 1)] * s[static_cast<size_t>(j - 1)];
  }
  std::string title = correlations ? "Correlation Matrix of " : "Covariance Matrix of ";
  title += !hasLatent(st) ? "Y and X" : m == 0 ? "PHI" : "ETA and KSI";
  pmsl(st, 37, 37, a, title, wordsOf(title), 1, 0, LabelList::ofGroup(st));
}

// The steps are numbered below. The heading is changed in the caller's string, and status is
// adjusted locally before it selects the message.
void psol(State& st, std::string& heading, int nw, int mode, int status, int group,
          int64_t infoOffset) {
  Dim& d = st.dim;
  const int ng = std::max(1, int{d.slot(slot::NG)});
  const bool estimates = mode == solmode::Estimates || mode == solmode::EstimatesOnly;
  const int ime = st.outp.ime() % 10;
  const int noi = std::max(0, int{d.slot(slot::NOI)});
  const int64_t noi2 = int64_t{noi} * (noi + 1) / 2;

  // 1. the problem title
  reportLine(st, "");
  reportLine(st, "");
  const int64_t txt = d.slot(slot::TXT);
  std::string title = txt >= 1 && txt + 9 <= st.labels.size() ? st.labels.text80(txt) : "";
  title.resize(79, ' ');
  reportLine(st, " " + title);

  // 2. no standard errors for instrumental variables
  if (ime == 3 && d.slot(slot::E) >= 1 && d.slot(slot::E) + noi2 - 1 <= st.work.size())
    st.work.zero(d.slot(slot::E), noi2);

  // 3., 4. the state of the minimisation
  if (status == 3 && st.conv.w(6) == 0) status = 0;
  // a full-information fit of incomplete data counts its own iterations
  const int iter = st.mlmiss.pass() == 2 ? st.mlmiss.iterations : st.fsp.iter;
  // An iteration limit reached in the full-information pass becomes status 4, but only from status
  // 0, so that a warning already chosen is kept.
  if (st.mlmiss.pass() == 2 && st.korvelMsem.w(6) == 0 && st.mlmiss.limitReached && status == 0) status = 4;
  const std::string indent16(16, ' ');
  switch (status) {
    case 0:
      reportLine(st, "");
      write(st, {" Number of Iterations =" + engines::countApart(iter, 3)});
      break;
    case 2:
    case 3:
      reportLine(st, "");
      reportLine(st, " W_A_R_N_I_N_G: Serious problems were encountered during minimization.");
      reportLine(st, std::string(17, ' ') + "Unable to continue iterations. Check your model and data.");
      break;
    case 4: {
      // The counter stands one past the iterations completed: a value of 21 reports 20 iterations
      // and suggests IT>20.
      const int64_t n = iter - 1;
      reportLine(st, "");
      write(st, {" W_A_R_N_I_N_G: The solution has not converged after" + engines::countApart(n, 4) + " iterations."});
      reportLine(st, indent16 + "The following solution is preliminary and is provided only");
      reportLine(st, indent16 + "for the purpose of tracing the source of the problem.");
      write(st, {indent16 + "Setting IT>" + engines::countApart(n, 3, 0) + " may solve the problem."});
      break;
    }
    case 5:
      reportLine(st, "");
      reportLine(st, " W_A_R_N_I_N_G: Time limit exceeded");
      break;
    case 6: {
      const int64_t a = st.conv.w(6);
      reportLine(st, "");
      write(st, {" W_A_R_N_I_N_G: The solution was found non-admissible after " + engines::countApart(a, 3) +
                 " iterations."});
      reportLine(st, indent16 + "The following solution is preliminary and is provided only");
      reportLine(st, indent16 + "for the purpose of tracing the source of the problem.");
      write(st, {indent16 + "Setting AD>" + engines::countApart(a, 3, 0) + " or AD=OFF may solve the problem"});
      break;
    }
    default:
      break;
  }
  if (status >= 1 && status <= 6) {
    std::string repl = "(Intermediate Solution)";
    repl.resize(36, ' ');
    // The text is padded first so that the 36 characters from position 17 exist and the
    // replacement fits exactly.
    if (heading.size() < 52) heading.resize(52, ' ');
    heading.replace(16, 36, repl);
  }

  // 5. the heading; the covariance matrix of the estimates when asked for
  reportLine(st, "");
  const size_t hl = static_cast<size_t>(std::max(nw, 0)) * 4;
  reportLine(st, rtrim(" " + heading.substr(0, std::min(hl, heading.size()))));
  // Runs once, in group 1, and must come before c is taken below. Later groups read the same
  // matrix from its slot.
  if (estimates && infoOffset > 0 && group == 1 && ime != 3) {
    int err = 0;
    info(st, 0, err, 0, false, true);
    // a failed inversion is reported, and what depends on it is left out
    if (err != 0) info(st, 1, err, 0);
  }

  const LabelList labels = LabelList::ofGroup(st);
  const int64_t stride = d.slot(slot::NPAR);
  const double div = seDivisor(st);
  const auto c = cwork(st, d.slot(slot::E), noi2);
  const int ny = std::max(0, int{d.slot(slot::IP)}), nx = std::max(0, int{d.slot(slot::IQ)});
  const int ne = std::max(0, int{d.slot(slot::M)});
  const bool latent = hasLatent(st);

  // the equation form of a plain-language model
  if (estimates && equationForm(st)) {
    equationSolution(st, mode == solmode::Estimates ? c : std::span<const double>(), div);
    return;
  }

  // 6. matrix by matrix
  for (int m = mat::LY; m <= mat::KA; ++m) {
    std::string mt = rtrim(st.mlab.names[m - 1]);
    // The latent covariances are written when the walk reaches PHI, before the tests that may skip
    // PHI itself, so they also appear when PHI has nothing to print.
    if (m == mat::PH && estimates && ne > 0) {
      covek(st, false, {});
      if (st.means.w(1) != 0) {
        const auto eta = cwork(st, st.means.w(6), ne);
        const std::string t = "Mean Vector of Eta-Variables";
        if (!eta.empty()) pmsl(st, 5, 5, eta, t, 7, 0, -1, labels);
      }
    }
    if (m == mat::TD) continue;
    // TE stands for the combined error matrix, which may be needed for its x-part alone; ptheps
    // tests the patterns of TE and TD separately.
    if (m != mat::TE && d.mpat(m) < 0) continue;
    const MatrixPlace place = placeOf(st, m);
    if (m <= mat::TD && !place.present()) continue;
    if (m >= mat::TY && !place.present()) continue;
    if (!latent && (m == mat::TE || m == mat::TD || m == mat::KA)) continue;
    if (m == mat::TE && ny == 0) mt = rtrim(st.mlab.names[mat::TD - 1]);

    const auto a = cwork(st, place.off, place.count);
    if (a.empty()) continue;
    const auto p = patternOf(st, place.off, place.count);
    // Compares with the next group, so in a run of equal matrices the last group prints: with
    // three equal groups, groups 1 and 2 get the note and group 3 the matrix. Skipping here also
    // skips the checks and listings that follow the matrix.
    if (group < ng) {
      const auto both = cwork(st, place.off, stride + place.count);
      const auto pboth = patternOf(st, place.off, stride + place.count);
      if (!both.empty() && chkinv(st, both, pboth, stride, mt, static_cast<int>(place.count)) == 1)
        continue;
    }
    if (m == mat::TE) {
      ErrorMatrix em;
      em.a = a;
      em.p = p;
      em.c = c;
      em.d = div;
      ptheps(st, em, ny, nx, 1, 2, mode, labels);
      continue;
    }
    if (mode >= 1) {
      ppmsl(st, place.rowCode, place.colCode, p, mt, 3, place.sym, place.display, labels);
    } else if (mode == solmode::Estimates) {
      int w = 3;
      pmsletv(st, place.rowCode, place.colCode, a, mt, w, place.sym, place.display, labels, p, c,
              div, 0, 0, 1);
    } else if (mode == solmode::EstimatesOnly) {
      pmsl(st, place.rowCode, place.colCode, a, mt, 3, place.sym, place.display, labels);
    }
    if (!estimates) continue;
    const int rows = d.desc(m <= mat::TD ? m : mat::LY, 1);
    // Flag 0 would mean a symmetric matrix, so a loading matrix passes at least one column.
    if (m == mat::LY || m == mat::LX) admissibility(st, a, mt, rows, std::max(1, int{d.desc(m, 2)}));
    if (m == mat::PH) admissibility(st, a, mt, rows, 0);
    if (m == mat::PS) {
      structuralSmc(st, labels);
      if (d.mpat(mat::BE) >= 0 && d.desc(mat::BE, 1) > 0)
        effect(st, mode == solmode::Estimates ? c : std::span<const double>(), 0, 1);
      admissibility(st, a, mt, rows, 0);
    }
  }

  // 7. all fixed; additional parameters
  if (mode >= 1 && noi == 0) {
    reportLine(st, "");
    reportLine(st, " N_O_T_E:  All model parameters are fixed.");
  }
  const int nap = st.constr.w(4);
  if (estimates && nap > 0) {
    // The additional parameters are stored in the same parameter area, after its first NPRG
    // positions, so their numbers are found by patternOf like the others.
    const int64_t first = int64_t{d.slot(slot::ISOL)} + d.slot(slot::NPRG);
    const auto a = cwork(st, first, nap);
    const auto p = patternOf(st, first, nap);
    int w = 6;
    if (!a.empty()) pmsletv(st, 38, nap, a, "ADDITIONAL PARAMETERS", w, 0, 0, labels, p, c, div, 0, 0, 1);
  }
}

}  // namespace korvel
