/*
 * Sets up the numbers the fit starts from, and tests or rescales the matrices of a solution. All
 * routines work in place on State: Params reaches the model's elements and their pattern numbers
 * by position, while X holds one value per parameter, so a change on one side often has to be
 * carried to the other. The start-value routines differ in which side they write: patset and
 * chkstart set elements and X together, meanst and adjsig move X. The two admissibility routines
 * share the idea of testing matrices on a scale free of units, through adsubScaled or ismslScaled.
 * Symmetric matrices are stored as packed lower triangles, row by row, with indices counted from
 * 1.
 */
#include "estimation/admissibility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "estimation/start_values.h"
#include "input/korinp.h"
#include "input/patterns.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// Number of element positions in the first half of the pattern; the equality group number of
// position k is kept at this count plus k.
int64_t positions(const State& st) { return st.dim.slot(slot::NPRG) + st.constr.w(4); }

// The gradient of the mean part of the fit function alone (half of d'Vd summed over the
// groups, d the mean residuals), at the parameters the work array holds; noi values.
std::vector<double> meanPartGradient(State& st, int noi) {
  Dim& d = st.dim;
  WorkArray& xw = st.work;
  std::vector<double> g(static_cast<size_t>(std::max(noi, 1)), 0.0);
  const int ng = std::max(d.slot(slot::NG), 1);
  const ModelView v(st);
  for (int grp = 1; grp <= ng; ++grp) {
    // Each later group is reached by one move forward, and both exits issue a move with the
    // negative number of the group reached, so a new exit needs one as well.
    if (grp > 1) move(st, 1, true);
    int status = 0;
    double scratch = 0.0;
    sigma(st, status, scratch);
    if (status != 0) {
      move(st, -grp, true);
      // An empty vector tells meanst that there is no mean gradient, and it then steps with the
      // gradient at slot G.
      return {};
    }
    // the weighted residuals with the covariance entries cleared
    std::span<double> w4 = piece(xw, d.slot(slot::I4), int64_t{v.ppq2} + v.ippq);
    // A copy, so that the residuals in the work array stay intact. The first ppq2 entries belong
    // to the covariances and the last ippq to the means.
    std::vector<double> meanOnly(w4.begin(), w4.end());
    std::fill(meanOnly.begin(), meanOnly.begin() + v.ppq2, 0.0);
    // The same g is handed over for each group without being cleared, which gives the sum over
    // groups. The last argument is the start of the group's block: group 3 with NPAR 40 starts
    // after position 80.
    der(st, g, meanOnly, xw[d.slot(slot::OBS)], static_cast<int64_t>(grp - 1) * d.slot(slot::NPAR));
  }
  move(st, -ng, true);
  return g;
}

}  // namespace

void patset(State& st) {
  Dim& d = st.dim;
  Params par(st.work, d);
  const int64_t ntot = positions(st);
  const int noi = d.slot(slot::NOI), ng = d.slot(slot::NG);
  const int64_t npar = d.slot(slot::NPAR);
  auto x = wspan(st, d.slot(slot::X), noi);
  int neq = 0;
  // Clearing the second half first makes 0 the mark of an element that shares its parameter with
  // no other.
  for (int64_t k = 1; k <= ntot; ++k) par.setPat(ntot + k, 0);
  // positions of each parameter, gathered in one pass
  std::vector<std::vector<int64_t>> where(static_cast<size_t>(std::max(noi, 0)) + 1);
  for (int64_t k = 1; k <= ntot; ++k) {
    const int p = par.pat(k);
    // Pattern numbers outside 1..noi stand for no entry of X and are left out.
    if (p >= 1 && p <= noi) where[p].push_back(k);
  }
  for (int p = 1; p <= noi; ++p) {
    const auto& ks = where[p];
    // A parameter without a position keeps its value in X, and the mean below is not divided by
    // zero.
    if (ks.empty()) continue;
    double sum = 0.0;
    for (int64_t k : ks) sum += par.val(k);
    const double mean = sum / static_cast<double>(ks.size());
    if (ks.size() > 1) ++neq;
    // Elements of 0.4, 0.6 and 0.8 under one parameter all become 0.6. A parameter with a single
    // position keeps its value and gets no group number.
    for (int64_t k : ks) {
      par.val(k) = mean;
      if (ks.size() > 1) par.setPat(ntot + k, neq);
    }
    x[p - 1] = mean;
  }
  st.neq.w(1) = neq;
  // within a group's block the later positions of an equality group carry its negative number
  for (int g = 0; g < ng; ++g) {
    // The search stays inside one group's block, so the first position of an equality group in
    // each block keeps the positive number. Group number 2 at positions 5, 9 and 12 of a block
    // becomes 2, -2, -2.
    const int64_t base = ntot + g * npar;
    for (int64_t k = 1; k <= npar; ++k) {
      const int v = par.pat(base + k);
      // Skips ungrouped positions and those already made negative by an earlier k; without this a
      // later member would be handled as a first one.
      if (v <= 0) continue;
      for (int64_t l = k + 1; l <= npar; ++l)
        if (par.pat(base + l) == v) par.setPat(base + l, -v);
    }
  }
}

void matset(State& st) {
  Dim& d = st.dim;
  for (int k = 1; k <= 8; ++k)
    for (int w = 4; w <= 9; ++w) {
      // The -1 written here fails the range test below, so it is not taken for a slot number.
      if (d.desc(k, 3) == 0) d.desc(k, w) = -1;
      const int v = d.desc(k, w);
      // Numbers outside 1..kSlots stay as they are. An offset that happens to lie in that range
      // would be looked up again by a second call, so the conversion is meant to run once.
      if (v > 0 && v <= Dim::kSlots) d.desc(k, w) = d.slot(v);
    }
}

int chkstart(State& st, const std::vector<int32_t>& table) {
  int changed = 0;
  Dim& d = st.dim;
  Params par(st.work, d);
  const int64_t nprg = d.slot(slot::NPRG);
  const int64_t sOff = d.slot(slot::S), sig = d.slot(slot::SIG);
  auto x = wspan(st, d.slot(slot::X), d.slot(slot::NOI));
  // The table holds five numbers per position, and a short table ends the loop early: 12 entries
  // cover two positions.
  for (int64_t k = 1; k <= nprg && static_cast<size_t>(5 * k) <= table.size(); ++k) {
    const int p = par.pat(k);
    // The comparison with 0 is exact, so a tiny start value given by the user is kept.
    if (p <= 0 || par.val(k) != 0.0) continue;
    const int code = table[5 * (k - 1) + 2], row = table[5 * (k - 1) + 3],
              col = table[5 * (k - 1) + 4];
    double v = 0.0;
    switch (code) {
      case mat::LY: case mat::LX: case mat::BE: case mat::GA: v = 0.5; break;
      case mat::PH: v = row == col ? 1.0 : 0.0; break;
      case mat::PS: v = row == col ? 0.5 : 0.0; break;
      case mat::TE:
        if (row == col) {
          // Place of the diagonal element in the packed triangle: row 3 is element 6.
          const int64_t dd = static_cast<int64_t>(row) * (row + 1) / 2;
          // What the model leaves unexplained of the observed variance: 4.0 observed and 1.5
          // implied give 2.5.
          v = st.work[sOff + dd - 1] - st.work[sig + dd - 1];
        }
        break;
      default: break;
    }
    // Off-diagonal elements of PH, PS and TE and matrix codes not listed above end here, unchanged
    // and not counted.
    if (v == 0.0) continue;
    par.val(k) = v;
    // When several positions share the parameter, X keeps the value of the last one set.
    if (p <= static_cast<int>(x.size())) x[p - 1] = v;
    ++changed;
  }
  return changed;
}

void meanst(State& st) {
  Dim& d = st.dim;
  Params par(st.work, d);
  const int64_t nprg = d.slot(slot::NPRG), npar = d.slot(slot::NPAR);
  // Turns a work-array offset into a position counted from ISOL: offset 120 with ISOL 101 is
  // position 20. The loop below runs from there to the end of each group's block.
  const int64_t first = st.means.w(2) - d.slot(slot::ISOL) + 1;
  const int noi = d.slot(slot::NOI);
  std::vector<int> list;
  for (int g = 0; g < d.slot(slot::NG); ++g) {
    for (int64_t k = first + g * npar; k <= (g + 1) * npar && k <= nprg; ++k) {
      const int p = par.pat(k);
      // Each parameter enters once, even when groups share it; a repeated one would give the
      // matrix two equal rows and make it singular. The order of this list is the order of rows in
      // the compacted block.
      if (p > 0 && std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    }
  }
  const int n = static_cast<int>(list.size());
  if (n == 0) return;
  const int ime = st.outp.ime() % 10;
  // Under the least-squares methods the covariance residuals S - Sigma + dd' carry the mean
  // residuals d as well, and the gradient with them would drive a step far past the means
  // (the function is quartic in d). The step takes the gradient of the mean part d'Vd alone,
  // whose minimum over the mean parameters the Newton step reaches exactly.
  std::vector<double> meanGradient;
  if (ime != 0) meanGradient = meanPartGradient(st, noi);
  int err = 0;
  info(st, -3, err, 1);
  auto e = wspan(st, d.slot(slot::E), static_cast<int64_t>(noi) * (noi + 1) / 2);
  auto g = wspan(st, d.slot(slot::G), noi);
  std::vector<double> gl(static_cast<size_t>(n)), el(static_cast<size_t>(n) * (n + 1) / 2);
  for (int a = 1; a <= n; ++a) {
    gl[a - 1] = g[list[a - 1] - 1];
    // The list follows the positions, not the parameter numbers, so the pair can come in either
    // order: for a list of 7 and 3, element (2,1) is that of parameters 3 and 7. This needs idx,
    // which accepts both orders.
    for (int b = 1; b <= a; ++b) el[engines::isx(a, b) - 1] = e[engines::idx(list[a - 1], list[b - 1]) - 1];
  }
  // the compacted block also lies at the start of E, as the metric's callers expect it
  std::copy(gl.begin(), gl.end(), g.begin());
  // Copied back only after the whole block is gathered, since writing into E during the loop could
  // overwrite elements still to be read.
  std::copy(el.begin(), el.end(), e.begin());
  if (!meanGradient.empty())
    for (int a = 1; a <= n; ++a) gl[a - 1] = meanGradient[static_cast<size_t>(list[a - 1] - 1)];
  // inverted on the correlation scale: an intercept and the mean of a variable in thousands
  // differ in scale by more than the tolerance
  double logdet = 0.0;
  int ier = 0;
  std::vector<double> inverse(el.size());
  ismslScaled(n, el, inverse, logdet, 5.0e-12, ier);
  // X has not been touched at this point, so a singular matrix leaves the start values as they
  // were; E and G already hold the compacted block.
  if (ier != 0) return;
  el = inverse;
  // The step is the Newton step of all mean parameters together: moving only those at zero
  // would pair their new values with intercepts that still carry the means the step takes
  // away (a worse start than none). Without a parameter at zero nothing moves.
  auto x = wspan(st, d.slot(slot::X), noi);
  // One parameter at exactly 0 is enough to move all of them.
  if (std::none_of(list.begin(), list.end(), [&](int p) { return x[p - 1] == 0.0; })) return;
  for (int a = 1; a <= n; ++a) {
    double dv = 0.0;
    for (int b = 1; b <= n; ++b) dv += el[engines::idx(a, b) - 1] * gl[b - 1];
    // Subtracts the inverse times the gradient. Both are local copies, so changing X during the
    // loop does not disturb the remaining steps.
    x[list[a - 1] - 1] -= dv;
  }
}

int adjsig(State& st, double& f, int& status) {
  Dim& d = st.dim;
  Params par(st.work, d);
  const int ippq = d.slot(slot::IPPQ), noi = d.slot(slot::NOI);
  // With this, off + dd is the pattern position of a diagonal element of TE, just as sOff + dd - 1
  // and sig + dd - 1 address the same element in the work array.
  const int64_t off = d.slot(slot::TE) - d.slot(slot::ISOL);
  const int64_t sOff = d.slot(slot::S), sig = d.slot(slot::SIG);
  auto x = wspan(st, d.slot(slot::X), noi);
  auto g = wspan(st, d.slot(slot::G), noi);
  // Without a stored TE there is nothing to raise; f and status are left as the caller set them.
  if (d.slot(slot::TE) <= 0) return 1;
  // a parameter kept in an interval is iterated on a scale of its own: its value goes there
  // (one outside the interval leaves it where it is)
  std::vector<IntervalParameter> intervals;
  if (st.constr.nth() > 0 && st.nlcon.present <= 0) {
    std::vector<double> slopes(static_cast<size_t>(noi), 1.0);
    // The call is made for the list of intervals; the slopes of 1 only fill the argument.
    redg(st, x, slopes, 2, &intervals);
  }
  const auto setValue = [&](int p, double theta) {
    for (const IntervalParameter& r : intervals)
      if (r.parameter == p) {
        // A positive kind has no lower limit to respect, a negative kind no upper one, and kind 0
        // must lie strictly between both.
        const bool inside = (r.kind > 0 || theta > r.lo) && (r.kind < 0 || theta < r.hi);
        if (inside) x[p - 1] = intervalScale(r, theta);
        return;
      }
    x[p - 1] = theta;
  };
  // c = 1.0, 1.1, ..., 9.9
  for (int step = 0; step < 90; ++step) {
    const double c = 1.0 + 0.1 * step;
    for (int i = 1; i <= ippq; ++i) {
      const int64_t dd = static_cast<int64_t>(i) * (i + 1) / 2;
      const int p = par.pat(off + dd);
      // With S 2.0 and SIG 1.5 the factor 1.0 proposes 0.5 and 1.1 proposes 0.7. Fixed variances,
      // whose pattern number is not positive, are passed over.
      if (p > 0 && p <= noi) setValue(p, c * st.work[sOff + dd - 1] - st.work[sig + dd - 1]);
    }
    unpck(st, x);
    // Cleared for each factor, so that the failure of an earlier try is not read as the outcome of
    // this one.
    status = 0;
    fctgr(st, x, f, g, status);
    if (status == 0) return 0;
  }
  return 1;
}

void adsubScaled(std::span<const double> a, std::span<double> b, int& ier, std::string_view name,
                 int n, int flag, double& logdet, int& admis, bool warn, const engines::LineSink& report) {
  std::vector<double> scaled(a.begin(), a.end());
  if (flag == 0) {
    std::vector<double> d(static_cast<size_t>(n), 1.0);
    for (int i = 1; i <= n; ++i) {
      const double v = a[static_cast<size_t>(engines::isx(i, i) - 1)];
      // A variance of 0 or below keeps the divisor 1, which avoids a root or division that is
      // undefined and leaves its sign for the test to see.
      if (v > 0.0) d[static_cast<size_t>(i - 1)] = std::sqrt(v);
    }
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j)
        scaled[static_cast<size_t>(engines::isx(i, j) - 1)] /=
            d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)];
  } else {
    // The full matrix is stored by rows with flag columns. A column (3, 4) has squared length 25
    // and becomes (0.6, 0.8); a column of zeros stays as it is and is not divided by zero.
    for (int j = 0; j < flag; ++j) {
      double norm = 0.0;
      for (int i = 0; i < n; ++i) norm += a[static_cast<size_t>(i * flag + j)] * a[static_cast<size_t>(i * flag + j)];
      if (norm > 0.0)
        for (int i = 0; i < n; ++i) scaled[static_cast<size_t>(i * flag + j)] /= std::sqrt(norm);
    }
  }
  // The test sees the scaled copy, so b and logdet refer to that scale and not to the caller's
  // matrix.
  engines::adsub(scaled, b, ier, name, n, flag, logdet, admis, warn, report);
}

int adchk(State& st, int& status) {
  Dim& d = st.dim;
  const bool warn = st.conv.w(6) != 0;
  auto sink = [&](std::string_view line) {
    // Without a connected report unit the lines are dropped, while the outcome of the test still
    // counts.
    if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, std::string(line));
  };
  auto check = [&](std::span<const double> full, int n, int flag, const std::string& name) {
    // a covariance matrix is checked over its rows whose variance is not 0: a variance held at
    // 0 (a fixed x-variable, a latent variable without variance) leaves no row to test
    std::vector<double> kept;
    // The span may come to point into kept, which is therefore declared outside the branch and
    // lives until the test is done.
    std::span<const double> a = full;
    if (flag == 0) {
      std::vector<int> rows;
      for (int i = 1; i <= n; ++i)
        if (full[static_cast<size_t>(engines::isx(i, i) - 1)] != 0.0) rows.push_back(i);
      // Variances 2, 0 and 3 keep rows 1 and 3, that is elements (1,1), (3,1) and (3,3). A
      // negative variance is kept, so it can fail the test.
      for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j <= i; ++j) kept.push_back(full[static_cast<size_t>(engines::isx(rows[i], rows[j]) - 1)]);
      a = kept;
      n = static_cast<int>(rows.size());
    }
    if (n <= 0) return;
    // A full matrix is tested for column rank, so its result has the order of the columns and not
    // of the rows.
    const int order = flag == 0 ? n : flag;
    std::vector<double> b(static_cast<size_t>(order) * (order + 1) / 2);
    int ier = 0, admis = st.admis.w(1);
    double logdet = 0.0;
    adsubScaled(a, b, ier, name, n, flag, logdet, admis, warn, sink);
    st.admis.w(1) = admis;
    // Status is set on failure and not cleared otherwise; a caller that enters with 6 gets 1 back
    // whatever the checks find.
    if (ier != 0) status = 6;
  };
  // Listed in the order of the matrix codes, because the loop uses k both as code and as index
  // here.
  static const int slots[7] = {slot::AY, slot::AX, slot::B, slot::GA, slot::PHI, slot::PSI, slot::TE};
  for (int k = 1; k <= 7; ++k) {
    if (k == mat::BE || k == mat::GA || d.mpat(k) < 0) continue;
    const int64_t off = d.slot(slots[k - 1]);
    const std::string name = st.mlab.names[k - 1];
    if (k != mat::TE) {
      if (off <= 0 || d.desc(k, 1) <= 0) continue;
      const int rows = d.desc(k, 1);
      if (k == mat::PH || k == mat::PS) {
        check(wspan(st, off, static_cast<int64_t>(rows) * (rows + 1) / 2), rows, 0, name);
      } else {
        // A matrix without a column count is taken as square.
        const int cols = d.desc(k, 2) > 0 ? d.desc(k, 2) : rows;
        check(wspan(st, off, static_cast<int64_t>(rows) * cols), rows, cols, name);
      }
      continue;
    }
    if (off <= 0 || st.outp.w(14) == 1 || (st.outp.ime() % 10 >= 4 && d.slot(slot::MA) == 3))
      continue;
    const int ip = d.slot(slot::IP), iq = d.slot(slot::IQ), ippq = ip + iq;
    auto te = wspan(st, off, static_cast<int64_t>(ippq) * (ippq + 1) / 2);
    // TE is one triangle over the y-variables followed by the x-variables. With ip 2 and iq 1, yb
    // gets (1,1), (2,1), (2,2) and xb gets (3,3); the elements between the two sets are not
    // tested.
    std::vector<double> yb, xb;
    for (int i = 1; i <= ip; ++i)
      for (int j = 1; j <= i; ++j) yb.push_back(te[engines::isx(i, j) - 1]);
    for (int i = 1; i <= iq; ++i)
      for (int j = 1; j <= i; ++j) xb.push_back(te[engines::isx(ip + i, ip + j) - 1]);
    // with fixed x-variables the model has no THETA-DELTA
    if (d.mpat(mat::TE) >= 0) check(yb, ip, 0, st.mlab.names[mat::TE - 1]);
    if (d.mpat(mat::TD) >= 0 && d.slot(slot::LFI) == 0) check(xb, iq, 0, st.mlab.names[mat::TD - 1]);
  }
  return status == 6 ? 1 : 0;
}

std::vector<std::string> solutionWarning(State& st) {
  Dim& d = st.dim;
  std::vector<std::string> problems;
  const auto number = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return std::string(buf);
  };
  const auto name = [&](int i) {
    const int64_t vl = d.slot(slot::VL);
    std::string l = vl > 0 && vl + i - 1 <= st.labels.size() ? st.labels[vl + i - 1] : std::string();
    // For a blank label the search gives npos and the whole string is erased; in the next line
    // npos + 1 wraps to 0, which is harmless on an empty string. Such a variable is then called by
    // its number, as in VAR 3.
    l.erase(0, l.find_first_not_of(' '));
    l.erase(l.find_last_not_of(' ') + 1);
    return l.empty() ? "VAR " + std::to_string(i) : l;
  };
  const auto trimmed = [](std::string n) {
    n.erase(n.find_last_not_of(' ') + 1);
    return n;
  };
  // positive definite over the positive variances, on the correlation scale
  const auto definite = [&](const std::vector<double>& a, int n, const std::string& matrix) {
    std::vector<int> keep;
    // Negative variances are left out here because they get a line of their own, unlike in adchk,
    // where they stay in the tested matrix.
    for (int i = 1; i <= n; ++i)
      if (a[static_cast<size_t>(engines::isx(i, i) - 1)] > 0.0) keep.push_back(i);
    const int k = static_cast<int>(keep.size());
    if (k == 0) return;
    std::vector<double> sub, inv(static_cast<size_t>(k) * (k + 1) / 2);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j <= i; ++j) sub.push_back(a[static_cast<size_t>(engines::isx(keep[i], keep[j]) - 1)]);
    double logdet = 0.0;
    int ier = 0;
    ismslScaled(k, sub, inv, logdet, 5.0e-12, ier);
    if (ier != 0) problems.push_back(trimmed(matrix) + " is not positive definite.");
  };
  const int ip = d.slot(slot::IP), iq = d.slot(slot::IQ), ippq = ip + iq;
  const int64_t sig = d.slot(slot::SIG), te = d.slot(slot::TE);
  // the error variances of the observed variables and their squared multiple correlations
  if (te > 0 && ippq > 0 && st.outp.w(14) != 1) {
    auto t = wspan(st, te, static_cast<int64_t>(ippq) * (ippq + 1) / 2);
    for (int i = 1; i <= ippq; ++i) {
      const double v = t[static_cast<size_t>(engines::isx(i, i) - 1)];
      if (!(v < 0.0)) continue;
      std::string line = "the error variance of " + name(i) + " is negative (" + number(v) + ")";
      if (sig > 0) {
        const double s = st.work[sig + engines::isx(i, i) - 1];
        // An error variance of -0.2 with an implied variance of 2.0 gives 1 + 0.1 = 1.1. Without a
        // positive implied variance the ratio means nothing and the addition is omitted.
        if (s > 0.0) line += ", its squared multiple correlation " + number(1.0 - v / s) + " is above 1";
      }
      problems.push_back(line + ".");
    }
    const std::vector<double> all(t.begin(), t.end());
    std::vector<double> yb, xb;
    for (int i = 1; i <= ip; ++i)
      for (int j = 1; j <= i; ++j) yb.push_back(all[static_cast<size_t>(engines::isx(i, j) - 1)]);
    for (int i = 1; i <= iq; ++i)
      for (int j = 1; j <= i; ++j) xb.push_back(all[static_cast<size_t>(engines::isx(ip + i, ip + j) - 1)]);
    if (d.mpat(mat::TE) >= 0 && ip > 0) definite(yb, ip, st.mlab.names[mat::TE - 1]);
    if (d.mpat(mat::TD) >= 0 && iq > 0) definite(xb, iq, st.mlab.names[mat::TD - 1]);
  }
  // the variances of the latent variables and of the structural errors
  for (const auto& [k, s] : {std::pair{mat::PH, slot::PHI}, std::pair{mat::PS, slot::PSI}}) {
    const int64_t off = d.slot(s);
    const int rows = d.desc(k, 1);
    if (d.mpat(k) < 0 || off <= 0 || rows <= 0) continue;
    auto a = wspan(st, off, static_cast<int64_t>(rows) * (rows + 1) / 2);
    const std::vector<double> m(a.begin(), a.end());
    const std::string matrix = trimmed(st.mlab.names[k - 1]);
    for (int i = 1; i <= rows; ++i) {
      const double v = m[static_cast<size_t>(engines::isx(i, i) - 1)];
      if (v < 0.0)
        problems.push_back(matrix + "(" + std::to_string(i) + "," + std::to_string(i) + ") is negative (" +
                           number(v) + ")" + (k == mat::PS ? ": an error variance below zero." : "."));
    }
    definite(m, rows, matrix);
  }
  if (problems.empty()) return {};
  std::vector<std::string> lines = {"", " W_A_R_N_I_N_G: The solution is not admissible:"};
  for (const std::string& p : problems) lines.push_back(std::string(16, ' ') + p);
  return lines;
}

void chksca(State& st, int& changed) {
  Dim& d = st.dim;
  changed = 0;
  const int ip = d.slot(slot::IP), m = d.slot(slot::M), n = d.slot(slot::N);
  const int64_t ay = d.slot(slot::AY), b = d.slot(slot::B), ga = d.slot(slot::GA),
                psi = d.slot(slot::PSI), isol = d.slot(slot::ISOL), i9 = d.slot(slot::I9);
  if (m <= 0 || i9 <= 0) return;
  // a parameter kept in an interval (IR) holds its interval in the scale it was fitted in:
  // the solution stays in that scale
  if (st.constr.nth() > 0 && st.nlcon.present <= 0) {
    const int noi = d.slot(slot::NOI);
    std::vector<IntervalParameter> intervals;
    std::vector<double> slopes(static_cast<size_t>(std::max(noi, 0)), 1.0);
    redg(st, wspan(st, d.slot(slot::X), noi), slopes, 2, &intervals);
    // One interval is enough to leave the whole solution in its scale, with changed still 0.
    if (!intervals.empty()) return;
  }
  auto codes = scaleRecord(st);
  const int mn = m + n;
  // Covariances of the eta-variables (1..m) followed by the n others, in one packed triangle.
  auto c = wspan(st, i9, static_cast<int64_t>(mn) * (mn + 1) / 2);
  for (int j = 1; j <= m; ++j) {
    if (std::llround(codes[j - 1]) == 0) continue;
    changed = 1;
    const double cjj = c[engines::isx(j, j) - 1];
    // An implied variance of 4 gives s = 2. One that is not positive gives 1, so the values stay
    // as they are although changed is already set.
    const double s = cjj > 0.0 ? std::sqrt(cjj) : 1.0;
    if (ay > 0)
      for (int i = 1; i <= ip; ++i) st.work[ay + static_cast<int64_t>(i - 1) * m + j - 1] *= s;
    if (b > 0)
      for (int k = 1; k <= m; ++k) {
        // Row j is divided and column j multiplied, because eta j is the outcome in the one and
        // the predictor in the other. The diagonal element meets both and keeps its value.
        st.work[b + static_cast<int64_t>(j - 1) * m + k - 1] /= s;
        st.work[b + static_cast<int64_t>(k - 1) * m + j - 1] *= s;
      }
    if (ga > 0)
      for (int k = 1; k <= n; ++k) st.work[ga + static_cast<int64_t>(j - 1) * n + k - 1] /= s;
    for (int k = 1; k <= mn; ++k) {
      // The loop meets the diagonal element once, yet it carries the scale twice: 4 / (2 * 2) = 1,
      // while a covariance with another variable is divided by 2.
      const double div = k == j ? s * s : s;
      if (k <= m && psi > 0) st.work[psi + engines::idx(j, k) - 1] /= div;
      // The covariances are rescaled along with the model, so that a later eta-variable finds this
      // one already in its new scale.
      c[engines::idx(j, k) - 1] /= div;
    }
  }
  Params par(st.work, d);
  auto x = wspan(st, d.slot(slot::X), d.slot(slot::NOI));
  // Last position of PSI counted from ISOL: with PSI 40 places after ISOL and m = 2 it is 43.
  const int64_t last = psi > 0 ? psi - isol + static_cast<int64_t>(m) * (m + 1) / 2 : 0;
  for (int64_t k = 1; k <= last; ++k) {
    const int p = par.pat(k);
    if (p > 0 && p <= static_cast<int>(x.size())) x[p - 1] = par.val(k);
  }
}

}  // namespace korvel
