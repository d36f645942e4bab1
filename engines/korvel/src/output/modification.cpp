/*
 * Computes how much the fit would improve if a fixed or equality-constrained element were freed,
 * and prints the results matrix by matrix. fmod brings Sigma up to date, turns the weighted
 * residuals into a gradient, and walks the elements of one group; secder supplies the second
 * derivatives of an element, and releaseFixed or releaseEqual turns them into an index and an
 * expected change. The largest index of the run is kept in st.dauto across calls, so the groups
 * have to be passed in order from 1 to the last, where the maximum line and the next start values
 * are formed. fder walks the same elements and reports their first derivatives.
 */
#include "output/modification.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/files.h"
#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "output/equations.h"
#include "output/sections.h"
#include "output/solution.h"
#include "output/standardized.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// Smallest absolute determinant of the 2 by 2 system in releaseEqual that is still inverted; at or
// below it the index and the change become zero.
constexpr double kSingular2x2 = 1.0e-12;

// One-based read that gives 0 outside the vector. The release formulas rely on this: a short or
// empty inverse contributes zeros instead of reading past the end.
double at(std::span<const double> v, int k) {
  return k >= 1 && static_cast<size_t>(k) <= v.size() ? v[static_cast<size_t>(k - 1)] : 0.0;
}

// Element (i, j) of a symmetric matrix held as one packed triangle, with the same zero outside it.
// Callers pass i and j in either order.
double el(std::span<const double> packed, int i, int j) {
  return at(packed, engines::idx(i, j));
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Length of a title in words of four characters, rounded up: 25 characters give (25 + 3) / 4 = 7
// words.
int wordsOf(std::string_view text) { return static_cast<int>((text.size() + 3) / 4); }

void write(State& st, const std::vector<std::string>& records) {
  for (const auto& r : records) reportLine(st, r);
}

// The method code as the fit functions read it.
int methodOf(const State& st) {
  // The units digit carries the method, and digits above 5 are read as 4: 13 gives 3, and 16 gives
  // 6 and then 4.
  const int ime = st.outp.ime() % 10;
  return ime > 5 ? 4 : ime;
}

// The weighted residuals of the current group as the gradient of the fit function takes
// them (slot I4; without ML the mean residuals' share of the covariance residuals joins the
// mean part).
std::vector<double> gradientWeights(State& st) {
  const Dim& d = st.dim;
  const int ppq2 = d.slot(slot::PPQ2), ippq = d.slot(slot::IPPQ);
  const int64_t len = int64_t{ppq2} + ippq + 1;
  const auto i4 = piece(st.work, d.slot(slot::I4), len);
  std::vector<double> v(i4.begin(), i4.end());
  // Pads with zeros if the piece was shorter than asked for, so that the loops below can index the
  // covariance part (ppq2 values) and the mean part (ippq values) without further checks.
  v.resize(static_cast<size_t>(len), 0.0);
  // the score of the means, weighed as in the information matrix
  if (const double mw = meanInformationWeight(st, st.group.w(1)); mw != 1.0 && st.means.w(1) != 0)
    for (int i = 0; i < ippq; ++i) v[static_cast<size_t>(ppq2 + i)] *= mw;
  // This comes after the multiplication by mw, so the share added here is not itself multiplied.
  // The loop reads the covariance part and writes the mean part, so the order of the rows does not
  // matter.
  if (st.means.w(1) != 0 && methodOf(st) != 0) {
    const auto res = piece(st.work, d.slot(slot::RES), len);
    for (int i = 1; i <= ippq; ++i) {
      double s = 0.0;
      for (int j = 1; j <= ippq; ++j) {
        const double o = v[static_cast<size_t>(engines::idx(i, j) - 1)];
        // The packed triangle holds an off-diagonal weight once, but it is met twice, in row i and
        // in row j. The diagonal weight is met once and is therefore doubled.
        s += (i == j ? 2.0 * o : o) * res[static_cast<size_t>(ppq2 + j - 1)];
      }
      v[static_cast<size_t>(ppq2 + i - 1)] += s;
    }
  }
  return v;
}

// The group's share of the sample (its weight in the fit function).
double shareOf(const State& st) {
  // Without a valid slot the share is 1, which leaves derivatives unscaled.
  const int64_t obs = st.dim.slot(slot::OBS);
  return obs >= 1 && obs <= st.work.size() ? st.work[obs] : 1.0;
}

// The elements of the current group.
template <typename Fn>
void groupElements(const State& st, Fn&& fn) {
  // The offset counts the elements of the groups before this one: with NPAR 30, group 2 starts
  // after position 30. A group number below 1 is taken as 1.
  forElements(st, int64_t{std::max(st.group.w(1), 1) - 1} * st.dim.slot(slot::NPAR), fn);
}

// The information matrix of the independent parameters, from the inverse that the
// estimation left (packed, order m); empty when it cannot be inverted.
std::vector<double> informationOf(std::span<const double> einv, int m) {
  if (m < 1 || einv.size() < static_cast<size_t>(m) * (m + 1) / 2) return {};
  std::vector<double> a(einv.begin(), einv.begin() + static_cast<std::ptrdiff_t>(m) * (m + 1) / 2);
  double logdet = 0.0;
  int ier = 0;
  // The inversion works in place on the copy, because einv is a view of the work array and is
  // still needed for the elements that follow.
  engines::ismsl(m, a, a, logdet, 5.0e-12, ier);
  if (ier != 0) return {};
  return a;
}

// The name of matrix k (12 characters, trimmed); the combined error matrix by its block.
std::string matrixName(const State& st, int k) {
  return rtrim(st.mlab.names[static_cast<size_t>(std::clamp(k, 1, 12) - 1)]);
}

// The maximum line's name, row and column of an element of matrix k.
std::string maximumName(const State& st, int k, int& row, int& col) {
  // Row and column are changed to count within the block that is named. With ny = 3, element (5,
  // 2) of TE becomes (2, 2) of THETA DELTA-EPSILON, and (5, 4) becomes (2, 1) of the TD matrix.
  if (k != mat::TE) return matrixName(st, k);
  const int ny = std::max(0, int{st.dim.slot(slot::IP)});
  if (row <= ny) return matrixName(st, mat::TE);
  row -= ny;
  if (col <= ny) return "THETA DELTA-EPSILON";
  col -= ny;
  return matrixName(st, mat::TD);
}

// An element off the diagonal of a matrix of diagonal form is no parameter the automatic
// modification can free (TE holds the y-errors and, below them, the x-errors of TD; these
// two are diagonal unless their pattern word says symmetric).
bool offDiagonalOfDiagonal(const State& st, int k, int i, int j) {
  // Matrices numbered above TE are never excluded here. For TE the two diagonal blocks are judged
  // by their own pattern words, and the block between them always counts as allowed.
  if (i == j || k > mat::TE) return false;
  const Dim& d = st.dim;
  if (k != mat::TE) return d.desc(k, 2) < 0;
  const int ny = std::max(0, int{d.slot(slot::IP)});
  if (i <= ny && j <= ny) return d.mpat(mat::TE) != 2;  // 2: symmetric
  if (i > ny && j > ny) return d.mpat(mat::TD) != 2;
  return false;
}

}  // namespace

// Eliminates the free parameters from the second derivative of the element: s = hh - h'E^-1 h is
// what remains once they are allowed to adjust. With g = -0.1, hh = 2, h'E^-1 h = 1 and n' = 200,
// w is 1, the index is 200 * 0.01 = 2 and the expected change is +0.1.
Release releaseFixed(double g, std::span<const double> h, std::span<const double> einv, int q,
                     double nprime, double eps) {
  Release out;
  out.shift.assign(static_cast<size_t>(std::max(q, 0)), 0.0);
  std::vector<double> r(static_cast<size_t>(std::max(q, 0)), 0.0);
  double hr = 0.0;
  for (int i = 1; i <= q; ++i) {
    double s = 0.0;
    for (int j = 1; j <= q; ++j) s += el(einv, i, j) * at(h, j);
    r[static_cast<size_t>(i - 1)] = s;
    hr += at(h, i) * s;
  }
  const double hh = at(h, q + 1);
  const double s = hh - hr;
  // A remainder that is not clearly positive means the element cannot be told apart from the free
  // parameters. The weight is then 0, and with it the index, the change and the shifts.
  const double w = hh > hr + eps && std::isfinite(s) && s > 0.0 ? 1.0 / s : 0.0;
  out.mi = nprime * g * g * w;
  out.ec = -g * w;
  for (int j = 0; j < q; ++j) out.shift[static_cast<size_t>(j)] = -out.ec * r[static_cast<size_t>(j)];
  return out;
}

// Splits parameter k into the released element and the rest of k, and solves for both at once. The
// function is at its minimum for k, so the rest has derivative -g where the element has g; this is
// why r, s and u enter as r + 2s + u. With r = 2, s = 1, u = 3, g = 0.1 and n' = 100, dd is 5, the
// index is 1.4 and the change -0.08.
Release releaseEqual(double g, std::span<const double> h, std::span<const double> f,
                     std::span<const double> einv, int q, int k, double nprime) {
  Release out;
  out.shift.assign(static_cast<size_t>(std::max(q, 0)), 0.0);
  const double ekk = el(einv, k, k);
  // A k out of range, or a zero diagonal that could not be divided by, returns a zero index with
  // shifts of zero.
  if (k < 1 || k > q || !(ekk != 0.0)) return out;
  // the other free parameters partialled out of the inverse
  const auto j2 = [&](int i, int j) {
    // Parameter k is taken out because its two parts are the unknowns of the 2 by 2 system. What
    // is left is the inverse of the information of the other q - 1 parameters.
    if (i == k || j == k) return 0.0;
    return el(einv, i, j) - el(einv, i, k) * el(einv, j, k) / ekk;
  };
  const auto quad = [&](std::span<const double> x, std::span<const double> y) {
    double s = 0.0;
    for (int i = 1; i <= q; ++i)
      for (int j = 1; j <= q; ++j) s += j2(i, j) * at(x, i) * at(y, j);
    return s;
  };
  const double r = at(h, q + 1) - quad(h, h);
  const double s = at(f, q + 1) - quad(h, f);
  // The k-th entry of f is the second derivative of the rest of k with itself, so it stands here
  // where h and f use their entry q + 1 above.
  const double u = at(f, k) - quad(f, f);
  // If the element is the only one of parameter k, f is zero up to rounding. Then u, s and dd
  // nearly vanish, and the threshold on the next line turns the result into zero instead of a huge
  // index.
  const double dd = u * r - s * s;
  const double w = std::fabs(dd) > kSingular2x2 && std::isfinite(dd) ? 1.0 / dd : 0.0;
  out.mi = nprime * g * g * w * (r + 2.0 * s + u);
  out.ec = -g * w * (u + s);
  for (int i = 1; i <= q; ++i) {
    double ri = 0.0;
    for (int j = 1; j <= q; ++j) ri += el(einv, i, j) * at(h, j);
    out.shift[static_cast<size_t>(i - 1)] = -out.ec * ri;
  }
  return out;
}

// Works in three steps: delta with -1 fills res with the change of the moments for this element,
// wres weighs that change into w4, and delta with 1 gives the product of w4 with the change for
// another element. One weighing thus serves the whole pass over the group. The results are added
// to h, so the caller clears h first.
void secder(State& st, int k, int i, int j, int64_t pos, double scale, int q,
            std::span<double> h) {
  const Dim& d = st.dim;
  const int ppq2 = d.slot(slot::PPQ2), ippq = d.slot(slot::IPPQ);
  const size_t len = static_cast<size_t>(ppq2 + ippq + 1);
  std::vector<double> res(len, 0.0), w4(len, 0.0), work(static_cast<size_t>(ippq) * ippq + 1, 0.0);
  delta(st, k, i, j, res, -1);
  const int64_t wslot = d.slot(slot::W);
  const std::span<const double> weights =
      wslot >= 2 ? std::span<const double>(piece(st.work, wslot, st.lw.w(1))) : std::span<const double>();
  wres(st, ppq2, ippq, weights, res, w4, piece(st.work, d.slot(slot::SIGI), ppq2), work,
       d.slot(slot::MA), methodOf(st), k);
  // the means weighed as in the information matrix
  if (const double mw = meanInformationWeight(st, st.group.w(1)); mw != 1.0 && st.means.w(1) != 0)
    for (int a = 0; a < ippq; ++a) w4[static_cast<size_t>(ppq2 + a)] *= mw;
  const int64_t ilo = d.slot(slot::ILO);
  groupElements(st, [&](int k2, int i2, int j2, int64_t pos2) {
    int n = 0;
    if (pos2 == pos) {
      // The element is recognised by its position before its parameter number is looked at. An
      // equality-constrained element thus goes to entry q + 1 and stays out of the entry of its
      // own parameter, as releaseEqual needs.
      n = q + 1;
    } else {
      // Elements with a number outside 1 to q are skipped. Those that share a number add up in one
      // entry, which gives the derivative with respect to the common parameter.
      const int32_t p = st.work.getInt(ilo, pos2);
      if (p < 1 || p > q) return;
      n = p;
    }
    if (static_cast<size_t>(n) <= h.size())
      h[static_cast<size_t>(n - 1)] += scale * delta(st, k2, i2, j2, w4, 1);
  });
}

void fmod(State& st, int group, int status, bool print, bool quiet, bool suppress) {
  Dim& d = st.dim;
  Dauto& da = st.dauto;
  const bool show = print && st.outp.w(6) == 2;
  const int ng = std::max(1, int{d.slot(slot::NG)});

  // 1. no indices for a solution that did not converge
  if (status >= 2) {
    reportLine(st, "");
    reportLine(st, " Modification Indices cannot be Computed Because Iterations have not Converged");
    // Clears the position word as well, so that no automatic modification is pending after a run
    // without indices.
    da.w(7) = 0;
    return;
  }

  // 2. heading
  if (show) {
    titleBlock(st);
    reportLine(st, " Modification Indices and Expected Change");
  }
  if (!quiet) scp(st, "Computing Modification Indices  ");

  // 3. the largest index of the run; the arrays over all positions
  const int64_t nprg = std::max(0, int{d.slot(slot::NPRG)});
  // The first group clears the maximum and the per-position arrays; later groups add to them. A
  // call that starts with another group would compare with the maximum of an earlier run.
  if (group == 1) {
    da.d[0] = 0.0;
    da.d[1] = 0.0;
    da.w(8) = 0;
    da.start.clear();
    st.elementMi.assign(static_cast<size_t>(nprg), 0.0);
    st.elementChange.assign(static_cast<size_t>(nprg), 0.0);
  }
  const double nprime = std::max(1.0, static_cast<double>(d.slot(slot::NOBS)) - regressors(st));
  const int nd = printDecimals(st);
  // The smallest value visible at the printed decimals: with nd = 2 a matrix whose largest index
  // is below 0.01 gets the one-line message instead of a table of zeros.
  const double smallest = std::pow(10.0, -nd);
  const int q = std::max(0, int{d.slot(slot::NOI)});
  // Parameters numbered above this count are determined by the constraints; no index is formed for
  // them.
  const int independent = q - std::max(0, st.constr.ncon());
  const auto einv = piece(st.work, d.slot(slot::E), int64_t{q} * (q + 1) / 2);
  const double eps = st.fsp.eps;
  const int ny = std::max(0, int{d.slot(slot::IP)});
  const int64_t ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  const bool equations = equationForm(st);
  // Read now because step 7 overwrites the word with the next position or with 0.
  const bool pending = da.w(7) != 0;

  std::vector<double> grad;
  double share = 1.0;
  std::vector<double> information;
  bool informationDone = false;
  std::vector<double> sd;
  if (!suppress) {
    int s = 0;
    double f = 0.0;
    // Has to run before gradientWeights, and before secder, which expects Sigma to be current.
    sigma(st, s, f);
    grad = gradientWeights(st);
    share = shareOf(st);
    sd = deviations(groupVariances(st));
  }
  const LabelList labels = LabelList::ofGroup(st);
  const int lss = d.slot(slot::LSS);
  int suggestions = 0;

  // 4. matrix by matrix
  int current = 0;
  std::vector<double> mi, ec;
  double largest = 0.0;
  MatrixShape shape;
  // Prints the matrix that has just been completed. It sees shape, mi, ec and largest by
  // reference, so it must run before they are set up for the next matrix, and once more after the
  // walk for the last one.
  const auto finish = [&](int k) {
    // 5. the matrix's indices and expected changes
    if (!show || k == 0) return;
    const std::string name = k == mat::TE && ny == 0 ? matrixName(st, mat::TD) : matrixName(st, k);
    if (largest < smallest) {
      reportLine(st, "");
      reportLine(st, " No Non-Zero Modification Indices for " + name);
      return;
    }
    if (k == mat::TE) {
      // The printer takes one array with two sections of equal length, the indices first and the
      // expected changes behind them; sectionLength tells it where the second begins.
      std::vector<double> both = mi;
      both.insert(both.end(), ec.begin(), ec.end());
      std::vector<double> rsd(static_cast<size_t>(d.slot(slot::IPPQ)), 1.0);
      for (size_t i = 0; i < rsd.size() && i < sd.size(); ++i) rsd[i] = 1.0 / sd[i];
      ErrorMatrix e;
      e.a = both;
      e.sd = rsd;
      e.sectionLength = static_cast<int64_t>(mi.size());
      ptheps(st, e, ny, std::max(0, int{d.slot(slot::IQ)}), 1, 2,
             lss >= 2 ? solmode::ModIndicesStd : solmode::ModIndices, labels);
      return;
    }
    const int rc = st.kfix.w(k), cc = st.kfix.w(12 + k);
    const int sym = shape.sym;
    const int mode = k >= mat::TY ? -1 : 0;
    const std::string t1 = "Modification Indices for " + name;
    const std::string t2 = "Expected Change for " + name;
    pmsl(st, rc, cc, mi, t1, wordsOf(t1), sym, mode, labels);
    pmsl(st, rc, cc, ec, t2, wordsOf(t2), sym, mode, labels);
    if (lss == 0 || k > mat::PS) return;
    // rescaled as the element is in the standardized solution (observed sides by 1)
    const auto side = [&](int code, bool complete) -> std::span<const double> {
      // An empty span means a factor of 1. In the first rescaling sides with code 1 or 2 stay in
      // their own units; in the complete one they are divided by their deviations too.
      if ((code == 1 || code == 2) && !complete) return {};
      return sideDeviations(st, sd, code);
    };
    const auto rescale = [&](bool complete) {
      const auto rsd = side(rc, complete), csd = side(cc, complete);
      // The row deviation always divides; the column deviation multiplies before PH and divides
      // from PH on. A change of 0.4 with deviations 2 and 3 becomes 0.4 / 2 * 3 = 0.6 in the first
      // case and 0.4 / 6 = 0.067 in the second. Entries with a deviation that is not positive stay
      // 0.
      const int a = -1, b = k >= mat::PH ? -1 : 1;
      std::vector<double> out(ec.size(), 0.0);
      for (int i = 1; i <= shape.rows; ++i)
        for (int j = 1; j <= (sym ? i : shape.cols); ++j) {
          const size_t e = sym ? static_cast<size_t>(engines::idx(i, j) - 1)
                               : static_cast<size_t>((i - 1) * shape.cols + j - 1);
          const double ri = rsd.empty() ? 1.0 : at(rsd, i), cj = csd.empty() ? 1.0 : at(csd, j);
          if (e < out.size() && ri > 0.0 && cj > 0.0)
            out[e] = ec[e] * (a < 0 ? 1.0 / ri : ri) * (b < 0 ? 1.0 / cj : cj);
        }
      return out;
    };
    const std::string t3 = "Standardized Expected Change for " + name;
    pmsl(st, rc, cc, rescale(false), t3, wordsOf(t3), sym, mode, labels);
    if (lss >= 2 && k <= mat::LX) {
      const std::string t4 = "Completely Standardized Expected Change for " + name;
      pmsl(st, rc, cc, rescale(true), t4, wordsOf(t4), sym, mode, labels);
    }
  };

  groupElements(st, [&](int k, int i, int j, int64_t pos) {
    if (k != current) {
      finish(current);
      current = k;
      kkc(st, k, shape);
      mi.assign(static_cast<size_t>(std::max(shape.size, 0)), 0.0);
      ec.assign(mi.size(), 0.0);
      largest = 0.0;
      if (!quiet)
        scp(st, "Computing Modification Indices for " +
                    (k == mat::TE && ny == 0 ? matrixName(st, mat::TD) : matrixName(st, k)));
    }
    if (k == mat::TE && i == ny + 1 && j == 1 && ny > 0 && !quiet)
      scp(st, "Computing Modification Indices for " + matrixName(st, mat::TD));
    // Place within the matrix: packed for a symmetric one, otherwise row by row. In a matrix of 3
    // columns, element (2, 1) has index 3.
    const size_t local = shape.sym ? static_cast<size_t>(engines::idx(i, j) - 1)
                                   : static_cast<size_t>((i - 1) * shape.cols + j - 1);
    // The matrix was set up above even so; its arrays stay zero and finish then reports that there
    // are no non-zero indices.
    if (suppress) return;

    // a. b. c. the element, its derivative and whether an index is formed
    const int32_t code = st.work.getInt(ilo, pos);
    const double value = st.work[isol + pos - 1];
    // The minus sign turns the product from delta into the derivative of the fit function, so a
    // negative g leads to a positive expected change. fder reports the product without the sign.
    const double g = -share * delta(st, k, i, j, grad, 1);
    Release rel;
    // Rounding noise gets no index. The second bound takes over from the first once the value
    // exceeds about 9.1 in size: at a value of 20 the derivative must pass 22 eps instead of 10
    // eps.
    if (std::fabs(g) > 10.0 * eps && std::fabs(g) > 1.1 * eps * std::fabs(value) && code != -1 &&
        (code == 0 || (code >= 1 && code <= independent))) {
      // d. the second derivatives and the index
      std::vector<double> h(static_cast<size_t>(q) + 1, 0.0);
      const double scale = (k == mat::PH || k == mat::PS) && i == j ? 0.5 * share : share;
      secder(st, k, i, j, pos, scale, q, h);
      if (code == 0) {
        rel = releaseFixed(g, h, einv, q, nprime, eps);
      } else {
        // The inversion is done at most once per call, at the first equality-constrained element
        // that needs it. The flag is set even when it fails, so a failure is not tried again.
        if (!informationDone) {
          information = informationOf(einv, independent);
          informationDone = true;
        }
        if (!information.empty()) {
          // the other elements of the parameter: its information less the element's share
          std::vector<double> f(static_cast<size_t>(q) + 1, 0.0);
          for (int l = 1; l <= q; ++l) {
            const double ikl = l <= independent ? el(information, code, l) : 0.0;
            f[static_cast<size_t>(l - 1)] = ikl - h[static_cast<size_t>(l - 1)];
          }
          // The information of the parameter holds the rest with itself, the rest with the element
          // twice, and the element with itself. For 10 in total, h_k = 2 and h_(q+1) = 3, the rest
          // with itself is 10 - 4 - 3 = 3.
          f[static_cast<size_t>(code - 1)] = el(information, code, code) -
                                             2.0 * h[static_cast<size_t>(code - 1)] - h[static_cast<size_t>(q)];
          f[static_cast<size_t>(q)] = h[static_cast<size_t>(code - 1)];
          rel = releaseEqual(g, h, f, einv, q, code, nprime);
        }
      }
      // A result that is not finite is replaced by zeros and an empty shift, which keeps it out of
      // the maximum and the stored arrays.
      if (!std::isfinite(rel.mi) || !std::isfinite(rel.ec)) rel = Release{};
    }

    // e. the arrays
    if (local < mi.size()) {
      mi[local] = rel.mi;
      ec[local] = rel.ec;
    }
    // These arrays run over the positions of all groups and outlive the call; msfout hands them to
    // wrtsol for the element records.
    if (pos >= 1 && pos <= static_cast<int64_t>(st.elementMi.size())) {
      st.elementMi[static_cast<size_t>(pos - 1)] = rel.mi;
      st.elementChange[static_cast<size_t>(pos - 1)] = rel.ec;
    }
    // f. the plot list of the path diagram
    for (int t = 0; t < std::min(st.plt.w(1), 10); ++t)
      if (st.plt.position[static_cast<size_t>(t)] == pos && code <= 0 &&
          st.plt.lower[static_cast<size_t>(t)] == st.plt.upper[static_cast<size_t>(t)]) {
        // An interval of zero width gets the current value as one end and lies symmetric about the
        // expected new value: value 0 and change 0.3 give 0 to 0.6.
        st.plt.lower[static_cast<size_t>(t)] = static_cast<float>(value);
        st.plt.upper[static_cast<size_t>(t)] = static_cast<float>(value + 2.0 * rel.ec);
      }
    // g. h. the matrix's largest; the suggestions of the equation form
    largest = std::max(largest, std::fabs(rel.mi));
    if (equations && rel.mi >= st.ppath.values[5])
      talmod(st, i, j, rel.mi, value + rel.ec, labels, suggestions, k, group, ng);
    // i. the largest of the run
    if (rel.mi > da.d[0] && !(pending && (code == -1 || offDiagonalOfDiagonal(st, k, i, j)))) {
      // The comparison is strict, so of equal indices the first met stays. While an automatic
      // modification is pending, elements it may not free are passed over; otherwise they can
      // still appear in the maximum line.
      da.d[0] = rel.mi;
      da.d[1] = rel.ec;
      da.w(8) = k;
      da.w(9) = i;
      da.w(10) = j;
      da.w(11) = group;
      da.w(12) = static_cast<int32_t>(pos);
      da.code = code;
      da.value = value;
      da.start = rel.shift;
    }
  });
  finish(current);

  // 6. the maximum line after the last group
  if (group < ng) return;
  if (da.d[0] > 0.0 && show) {
    int row = da.w(9), col = da.w(10);
    const std::string name = maximumName(st, da.w(8), row, col);
    reportLine(st, "");
    if (ng == 1)
      write(st, engines::fwrite("(A,F8.2,A,I2,A,I2,2A)",
                                {std::string(" Maximum Modification Index is"), da.d[0],
                                 std::string(" for Element ("), int64_t{row}, std::string(","),
                                 int64_t{col}, std::string(") of "), name}));
    else
      write(st, engines::fwrite("(A,F8.2,A,I2,A,I2,3A,I2)",
                                {std::string(" Max. Mod. Index is"), da.d[0],
                                 std::string(" for Element ("), int64_t{row}, std::string(","),
                                 int64_t{col}, std::string(") of "), name,
                                 std::string(" in Group "), int64_t{da.w(11)}}));
  }

  // 7. the automatic modification: stop, or the start values of the next run
  if (!pending) return;
  // The index is referred to chi-square with one degree of freedom. An index of 3.84 gives p near
  // 0.05, so 100 p is about 5, and with a limit of 1 in da.d[2] the modification stops.
  const double p = 1.0 - engines::chicen(1, da.d[0]);
  if (100.0 * p >= da.d[2] || da.w(8) == 0) {
    da.w(7) = 0;
    return;
  }
  da.w(7) = da.w(12);  // the position to be freed next
  if (q < 1) return;
  const auto x = piece(st.work, d.slot(slot::X), q);
  // The next run has one parameter more: the first q starts are the estimates plus their shifts,
  // and the last is the value of the freed element plus its expected change. The sum is built in a
  // separate vector because da.start still holds the shifts.
  std::vector<double> start(static_cast<size_t>(q) + 1, 0.0);
  for (int j = 1; j <= q; ++j) start[static_cast<size_t>(j - 1)] = at(x, j) + at(da.start, j);
  start[static_cast<size_t>(q)] = da.value + da.d[1];
  da.start = start;
}

void fder(State& st) {
  Dim& d = st.dim;
  titleBlock(st);
  reportLine(st, " First Order Derivatives");
  scp(st, "Computing First Order Derivatives");
  int s = 0;
  double f = 0.0;
  sigma(st, s, f);
  std::vector<double> grad = gradientWeights(st);
  const double share = shareOf(st);
  const LabelList labels = LabelList::ofGroup(st);
  const int ny = std::max(0, int{d.slot(slot::IP)}), nx = std::max(0, int{d.slot(slot::IQ)});

  int current = 0;
  MatrixShape shape;
  std::vector<double> values;
  // Like its namesake in fmod, this prints the matrix before its arrays are reused and is called
  // once more after the walk.
  const auto finish = [&](int k) {
    if (k == 0) return;
    if (k == mat::TE) {
      ErrorMatrix e;
      e.a = values;
      ptheps(st, e, ny, nx, 1, 2, solmode::EstimatesOnly, labels);
      return;
    }
    const std::string name = matrixName(st, k);
    pmsl(st, st.kfix.w(k), st.kfix.w(12 + k), values, name, wordsOf(name), shape.sym,
         k >= mat::TY ? -1 : 0, labels);
  };
  groupElements(st, [&](int k, int i, int j, int64_t) {
    if (k != current) {
      finish(current);
      current = k;
      kkc(st, k, shape);
      values.assign(static_cast<size_t>(std::max(shape.size, 0)), 0.0);
    }
    const size_t local = shape.sym ? static_cast<size_t>(engines::idx(i, j) - 1)
                                   : static_cast<size_t>((i - 1) * shape.cols + j - 1);
    if (local < values.size()) values[local] = share * delta(st, k, i, j, grad, 1);
  });
  finish(current);
}

}  // namespace korvel
