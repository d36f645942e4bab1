/*
 * Prints the residual output of one group in two passes, chosen by the pass number given to out.
 * Pass 0 reads moments and residuals from the work slots, cleans and standardizes the residuals,
 * prints and plots them, and stores standard errors in slot H. Pass 1 prints and files the
 * covariance matrix of the estimates, prints the observed-latent covariances and ends in
 * solutionSections. Both passes take that matrix from slot E in packed form, not yet divided by
 * n', so each use must divide by n' or be free of scale.
 */
#include "output/residuals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/files.h"
#include "estimation/fit_functions.h"
#include "output/chi_square.h"
#include "output/fit_statistics.h"
#include "output/korout.h"
#include "output/matrix_print.h"
#include "output/plots.h"
#include "output/sections.h"
#include "output/stem_leaf.h"
#include "shared/fortran_format.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// A p-value above the limit, or one that is NaN, skips step 2 of passZero, but the standard errors
// of step 3 are still set.
constexpr double kNoAnalysis = 0.9995;      // C1 p-values above it get no residual analysis
// Compared with the variance after its division by n', so a larger n' brings more moments under
// the limit.
constexpr double kSmallestVariance = 1.0e-10;
// a residual within this many units of rounding of the moments it is the difference of is 0
constexpr double kResidualRounding = 64.0;

// d' V d over the leading q x q block of the packed V.
double quadratic(std::span<const double> d, std::span<const double> v, int q) {
  double s = 0.0;
  for (int k = 1; k <= q; ++k) {
    const double dk = d[static_cast<size_t>(k - 1)];
    // A moment that does not move with parameter k adds nothing, so that row of V is skipped.
    if (dk == 0.0) continue;
    // The sum runs over the full square, so idx must give (k, l) and (l, k) the same packed place.
    for (int l = 1; l <= q; ++l)
      s += dk * v[static_cast<size_t>(engines::idx(k, l) - 1)] * d[static_cast<size_t>(l - 1)];
  }
  return s;
}

// a' V b over the leading q x q block of the packed V.
double bilinear(std::span<const double> a, std::span<const double> v, std::span<const double> b, int q) {
  double s = 0.0;
  for (int k = 1; k <= q; ++k)
    for (int l = 1; l <= q; ++l)
      s += a[static_cast<size_t>(k - 1)] * v[static_cast<size_t>(engines::idx(k, l) - 1)] * b[static_cast<size_t>(l - 1)];
  return s;
}

// A title of 4 nw characters for the matrix printers.
int words(const std::string& title) { return static_cast<int>((title.size() + 3) / 4); }

// Pads a copy of the title to whole 4-character words, because pmsl takes the title length in
// words: the 22 characters of "Standardized Residuals" become 24, or 6 words.
void printMatrix(State& st, int code, std::span<const double> a, const std::string& title, int sym,
                 int mode) {
  if (a.empty()) return;
  std::string t = title;
  const int nw = words(t);
  t.resize(static_cast<size_t>(nw) * 4, ' ');
  pmsl(st, code, code, a, t, nw, sym, mode, LabelList::ofGroup(st));
}

// The group's title line: an empty record and the title cells (79 characters).
std::string groupTitle(const State& st) {
  // The slot is a 1-based place; a value below 1, or fewer than ten cells from there on, gives a
  // blank title.
  const int64_t txt = st.dim.slot(slot::TXT);
  std::string t = txt >= 1 && txt + 9 <= st.labels.size() ? st.labels.text80(txt) : std::string();
  // 79 characters plus the leading blank added by titleLine make a record of 80.
  t.resize(79, ' ');
  return t;
}

void titleLine(State& st) {
  reportLine(st, "");
  reportLine(st, " " + groupTitle(st));
}

// Returns all n elements from the 0-based first or an empty span, not a shortened one, so that
// printMatrix drops an incomplete matrix.
std::span<const double> section(std::span<const double> a, size_t first, size_t n) {
  if (first + n > a.size()) return {};
  return a.subspan(first, n);
}

// The residuals are copied and cleaned before any use, so matrices, plots and standardized values
// agree while slot RES keeps its raw values.
void passZero(State& st, std::string& line, const ResidualPass& in) {
  Dim& d = st.dim;
  const int p = std::max(0, int{d.slot(slot::IPPQ)});
  const int ppq2 = p * (p + 1) / 2;
  const bool means = st.means.w(1) != 0;
  const int k = momentCount(p, means);
  const int ime = st.outp.ime();
  // Any non-zero value prints the matrices; exactly 1 also adds the Q-plot.
  const int rs = st.outp.w(3);
  const int noi = std::max(0, int{d.slot(slot::NOI)});
  const auto v = piece(st.work, d.slot(slot::E), int64_t{noi} * (noi + 1) / 2);
  const auto s = piece(st.work, d.slot(slot::S), ppq2 + (means ? p : 0));
  const auto sig = piece(st.work, d.slot(slot::SIG), ppq2 + (means ? p : 0));
  // a residual the model fits exactly is 0, not the rounding of its moments (whose sign would
  // depend on the units and the order of the cases)
  const auto raw = piece(st.work, d.slot(slot::RES), k);
  std::vector<double> res(raw.begin(), raw.end());
  // The limit follows the larger of the two moments: near 100 it is 64 * 2.2E-16 * 100, about
  // 1.4E-12.
  for (size_t j = 0; j < res.size() && j < s.size() && j < sig.size(); ++j)
    if (std::fabs(res[j]) <= kResidualRounding * std::numeric_limits<double>::epsilon() *
                                 std::max(std::fabs(s[j]), std::fabs(sig[j])))
      res[j] = 0.0;
  const int64_t wslot = d.slot(slot::W);
  const bool weights = wslot >= 1;
  const std::span<const double> asym =
      weights ? std::span<const double>(piece(st.work, wslot, std::max(st.lw.w(1), 0))) : std::span<const double>();
  // V may be of higher order than q, since only its leading q x q block is used; q = 4 needs at
  // least 10 packed elements.
  const bool derivatives = in.q >= 1 && in.delta.size() >= static_cast<size_t>(k) * in.q &&
                           v.size() >= static_cast<size_t>(in.q) * (in.q + 1) / 2;
  const bool covariance = in.covariance && derivatives;

  // 1. the non-centrality of a randomized relative error
  const float error = std::bit_cast<float>(st.rep.w(4));
  // The relative error is stored as the bit pattern of a float, so it is reinterpreted rather than
  // converted; 0 means no non-centrality is computed.
  if (rs != 0 && covariance && error != 0.0f) {
    scp(st, "Computing Non-Centrality Parameter");
    NoncenInput nc;
    nc.p = p;
    nc.ma = d.slot(slot::MA);
    nc.method = ime;
    // For the other methods the source stays empty, even when a weight slot is attached.
    if (ime == method::WLS || ime == method::DWLS) nc.source = asym;
    nc.s = s.first(static_cast<size_t>(ppq2));
    nc.sigmaInverse = piece(st.work, d.slot(slot::SIGI), ppq2);
    nc.delta = in.delta;
    nc.v = v;
    nc.q = in.q;
    nc.nobs = d.slot(slot::NOBS);
    nc.error = error;
    noncen(st, line, nc);
  }

  // 2. the residuals
  if (in.pvalueC1 <= kNoAnalysis && !res.empty()) {
    scp(st, "Computing Residuals and Standardized Residuals");
    // Stays empty without a covariance matrix, and that emptiness is what later suppresses the
    // standardized output.
    std::vector<double> z;
    if (covariance) {
      ResidualModel m;
      m.p = p;
      m.means = means;
      m.ma = d.slot(slot::MA);
      m.method = ime;
      m.residuals = res;
      m.sigma = ime == method::GLS ? s.first(static_cast<size_t>(ppq2)) : sig.first(static_cast<size_t>(ppq2));
      m.asym = asym;
      m.idiw = st.lw.w(2);
      m.delta = in.delta;
      m.v = v;
      m.q = in.q;
      const int64_t obs = d.slot(slot::OBS);
      // Without a valid OBS slot the group counts as the whole sample.
      m.share = obs >= 1 && obs <= st.work.size() ? st.work[obs] : 1.0;
      m.nprime = in.nprime;
      z = standardizedResiduals(m);
    }
    titleLine(st);
    const auto fitted = section(sig, 0, static_cast<size_t>(ppq2));
    const auto fittedMeans = means ? section(sig, static_cast<size_t>(ppq2), static_cast<size_t>(p))
                                   : std::span<const double>();
    const auto resid = section(res, 0, static_cast<size_t>(ppq2));
    if (rs != 0) {
      printMatrix(st, 40, fitted, "Fitted Covariance Matrix", 1, 0);
      if (means) printMatrix(st, 40, fittedMeans, "Fitted Means", 0, -1);
      printMatrix(st, 40, resid, "Fitted Residuals", 1, 0);
      if (means) {
        printMatrix(st, 40, section(res, static_cast<size_t>(ppq2), static_cast<size_t>(p)),
                    "Fitted Residuals for Means", 0, -1);
        if (!z.empty())
          printMatrix(st, 40, section(z, static_cast<size_t>(ppq2), static_cast<size_t>(p)),
                      "Standardized Residuals for Means", 0, -1);
      }
    }
    // Printed even when rs is 0, and over the covariance moments alone, without the means.
    stem(st, resid, "Fitted Residuals");
    // The standardized matrix and its plots need noi to differ from ncon(), the same condition
    // passOne sets for the correlations.
    if (!z.empty() && noi != st.constr.ncon()) {
      const auto zc = section(z, 0, static_cast<size_t>(ppq2));
      if (rs != 0) printMatrix(st, 40, zc, "Standardized Residuals", 1, 0);
      stem(st, zc, "Standardized Residuals");
      // Moments without a usable variance hold 0 here, and the Q-plot leaves such values out.
      if (rs == 1) qplot(st, zc, groupTitle(st));
    }
  }

  // 3. the standard errors of the result files
  if ((st.rep.w(6) != 0 || d.slot(slot::LTV) != 0) && in.covariance) {
    // The loop writes through this span into the work array, so slot H itself receives the
    // standard errors.
    const auto h = piece(st.work, d.slot(slot::H), noi);
    for (int j = 1; j <= noi && static_cast<size_t>(j) <= h.size(); ++j)
      h[static_cast<size_t>(j - 1)] = resultStandardError(v, j, in.nprime);
  }
}

void passOne(State& st, const ResidualPass& in, std::string& nameBuffer) {
  Dim& d = st.dim;
  const int noi = std::max(0, int{d.slot(slot::NOI)});
  const int64_t noi2 = int64_t{noi} * (noi + 1) / 2;
  const auto v = piece(st.work, d.slot(slot::E), noi2);
  const double np = in.nprime > 0.0 ? in.nprime : 1.0;
  // A copy is divided because slot E must keep its scale: solutionSections reads it again for the
  // effects.
  std::vector<double> scaled(v.begin(), v.end());
  for (double& x : scaled) x /= np;

  // 1. covariances and correlations of the estimates
  if (d.slot(slot::LPC) != 0 && in.lastGroup && noi != st.constr.ncon() && !v.empty()) {
    scp(st, "Computing Correlations of Estimates");
    printMatrix(st, 45, scaled, "Covariance Matrix of Parameter Estimates", 1, 0);
    // An estimate with no positive variance keeps the reciprocal 0, so its row and column of
    // correlations, diagonal included, print as 0 instead of dividing by zero.
    std::vector<double> reciprocal(static_cast<size_t>(noi), 0.0);
    for (int j = 1; j <= noi; ++j) {
      const double vj = v[static_cast<size_t>(engines::idx(j, j) - 1)];
      if (vj > 0.0) reciprocal[static_cast<size_t>(j - 1)] = 1.0 / std::sqrt(vj);
    }
    std::vector<double> r(v.size(), 0.0);
    for (int i = 1; i <= noi; ++i)
      for (int j = 1; j <= i; ++j) {
        const size_t at = static_cast<size_t>(engines::idx(i, j) - 1);
        // The undivided V serves here because n' cancels: variances 4 and 9 with covariance 3 give
        // 3 * 1/2 * 1/3 = 0.5.
        r[at] = v[at] * reciprocal[static_cast<size_t>(i - 1)] * reciprocal[static_cast<size_t>(j - 1)];
      }
    titleLine(st);
    printMatrix(st, 45, r, "Correlation Matrix of Parameter Estimates", 1, 0);
  }

  // 2. the covariance matrix of the estimates to its file
  int unit = d.slot(slot::LEC);
  if (unit != 0 && in.lastGroup && !v.empty()) {
    // Rewinding a connected unit puts the matrix at the start of its file; other unit values go to
    // pu as they are.
    if (unit > 0 && st.units.connected(unit)) st.units.rewind(unit);
    pu(st, 16, scaled, unit, in.status, nameBuffer);
  }

  // 3. covariances of observed and latent variables
  if (st.outp.w(5) != 0) {
    titleLine(st);
    const int ny = std::max(0, int{d.slot(slot::IP)}), nx = std::max(0, int{d.slot(slot::IQ)});
    const int ne = std::max(0, int{d.slot(slot::M)}), nk = std::max(0, int{d.slot(slot::N)});
    const bool ly = d.desc(mat::LY, 1) != 0, lx = d.desc(mat::LX, 1) != 0;
    const LabelList labels = LabelList::ofGroup(st);
    // Prints one rectangular block; the titles passed in are blank-filled to 8 characters to match
    // the fixed count of 2 words.
    const auto block = [&](int s, int rows, int rc, int cols, int cc, const char* title) {
      const auto a = piece(st.work, d.slot(s), int64_t{rows} * cols);
      if (a.empty()) return;
      pmsl(st, rc, cc, a, title, 2, 0, 0, labels);
    };
    if (ly) block(slot::I3, ny, 1, ne, 5, "Y - ETA ");
    if (ly && d.slot(slot::I5) >= 1) block(slot::I5, ny, 1, nk, 6, "Y - KSI ");
    if (lx && d.slot(slot::I6) >= 1) block(slot::I6, nx, 2, ne, 5, "X - ETA ");
    if (lx) block(slot::I7, nx, 2, nk, 6, "X - KSI ");
  }

  // 4. to 8. derivatives, factor scores, standardized solutions and effects
  solutionSections(st, nameBuffer);
}

}  // namespace

// The result has one element per moment even when the input is unusable (q below 1, a short array,
// a share or n' that is not positive or is NaN); it is then all zeros.
std::vector<double> standardizedResiduals(const ResidualModel& m) {
  const int p = m.p;
  const int k = momentCount(p, m.means);
  std::vector<double> z(static_cast<size_t>(k), 0.0);
  if (m.q < 1 || m.delta.size() < static_cast<size_t>(k) * m.q ||
      m.v.size() < static_cast<size_t>(m.q) * (m.q + 1) / 2 || m.residuals.size() < static_cast<size_t>(k) ||
      !(m.share > 0.0) || !(m.nprime > 0.0))
    return z;
  // Means are treated as row p + 1 of the packed triangle, stopping before its corner. With p = 3
  // they fall on 0-based places 6, 7 and 8, right after the six covariances.
  const int rows = m.means ? p + 1 : p;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= std::min(i, p); ++j) {
      if (m.ma == 3 && i == j) continue;
      const int a = engines::idx(i, j) - 1;
      // the moment's place among the asymptotic variances (correlations: no diagonal ones)
      const int64_t moment = m.ma == 3 ? engines::idx(i, j) - (i - 1) : engines::idx(i, j);
      // For correlations, (3, 2) has packed place 5 and loses the two diagonal places before it,
      // giving 3, after (2, 1) and (3, 1). The offset idiw then steps over the weight matrix.
      const int64_t pos = int64_t{std::max(m.idiw, 0)} + moment;
      // Means, and places beyond the end of asym, fall back to we, whose argument 0 asks for the
      // variance form where noncentrality passes 1 for the weight form.
      const bool held = !m.asym.empty() && i <= p && pos <= static_cast<int64_t>(m.asym.size());
      const double gamma = held ? m.asym[static_cast<size_t>(pos - 1)]
                                : we({}, m.method, m.ma, m.sigma, i, j, i, j, 0, p);
      const auto row = m.delta.subspan(static_cast<size_t>(a) * m.q, static_cast<size_t>(m.q));
      // With gamma 2, share 0.5, quadratic form 1 and n' 300 the variance is (4 - 1) / 300 = 0.01,
      // so a residual of 0.2 becomes 2.
      const double variance = (gamma / m.share - quadratic(row, m.v, m.q)) / m.nprime;
      // A negative or NaN variance fails the first test and an infinite one the second; z then
      // stays 0.
      if (variance > kSmallestVariance && std::isfinite(variance))
        z[static_cast<size_t>(a)] = m.residuals[static_cast<size_t>(a)] / std::sqrt(variance);
    }
  return z;
}

// With W the weight matrix, sums s_a squared times the diagonal of W - W P W, where W P W removes
// what the free parameters can absorb. Independent errors have no expected cross products, so the
// diagonal suffices. Unusable input gives 0.
double noncentrality(const NoncenInput& in) {
  const int p = in.p;
  const int k = p * (p + 1) / 2;
  if (in.q < 1 || in.delta.size() < static_cast<size_t>(k) * in.q ||
      in.v.size() < static_cast<size_t>(in.q) * (in.q + 1) / 2 || in.s.size() < static_cast<size_t>(k))
    return 0.0;
  const auto row = [&](int a) { return in.delta.subspan(static_cast<size_t>(a) * in.q, static_cast<size_t>(in.q)); };
  // the moments (i, j) in packed order; gamma in its weight form, P = delta V delta'
  std::vector<int> mi, mj;
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      mi.push_back(i);
      mj.push_back(j);
    }
  // Both are full squares by rows, so memory grows with the fourth power of p: p = 10 gives k = 55
  // and 3025 elements each.
  std::vector<double> gamma(static_cast<size_t>(k) * k), prod(static_cast<size_t>(k) * k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      gamma[static_cast<size_t>(a) * k + b] =
          we(in.source, in.method, in.ma, in.sigmaInverse, mi[static_cast<size_t>(a)], mj[static_cast<size_t>(a)],
             mi[static_cast<size_t>(b)], mj[static_cast<size_t>(b)], 1, p);
      // P is symmetric, and the entry below the diagonal was filled in an earlier row, so a must
      // run upwards.
      prod[static_cast<size_t>(a) * k + b] = b < a ? prod[static_cast<size_t>(b) * k + a] : bilinear(row(a), in.v, row(b), in.q);
    }
  double q = 0.0;
  for (int a = 0; a < k; ++a) {
    if (in.ma == 3 && mi[static_cast<size_t>(a)] == mj[static_cast<size_t>(a)]) continue;
    double projected = 0.0;
    for (int b = 0; b < k; ++b) {
      const double gab = gamma[static_cast<size_t>(a) * k + b];
      // Skipping zero weights saves a whole inner sum; a diagonal W leaves just b = a.
      if (gab == 0.0) continue;
      double inner = 0.0;
      for (int c = 0; c < k; ++c) inner += gamma[static_cast<size_t>(c) * k + a] * prod[static_cast<size_t>(b) * k + c];
      projected += gab * inner;
    }
    const double sa = in.s[static_cast<size_t>(a)];
    q += sa * sa * (gamma[static_cast<size_t>(a) * k + a] - projected);
  }
  // the mean square of a relative error uniform on (-e, e) is e^2 / 3
  const double e = in.error * 0.01;
  // An error of 10 percent gives e = 0.1; with nobs 300 and q 50 the result is 300 * 0.01 * 50 / 3
  // = 50.
  return in.nobs * e * e * q / 3.0;
}

void noncen(State& st, std::string& line, const NoncenInput& in) {
  const double ncp = noncentrality(in);
  cntout(st, line, "Estimated Non-Centrality Parameter", -1, ncp, 0.0, 1, {});
  for (const auto& rec : engines::fwrite("(1X,A,F5.1,A)", {std::string("at Randomized Maximum Relative Error ="),
                                                           in.error, std::string("%")}))
    reportLine(st, rec);
}

// Also returns 1.0 for k below 1, beyond the matrix or with a NaN variance. V_kk = 4 with n' = 400
// gives 0.1; an n' that is not positive counts as 1.
double resultStandardError(std::span<const double> v, int k, double nprime) {
  if (k < 1) return 1.0;
  const size_t at = static_cast<size_t>(engines::idx(k, k) - 1);
  if (at >= v.size() || !(v[at] > 0.0)) return 1.0;
  return std::sqrt(v[at] / (nprime > 0.0 ? nprime : 1.0));
}

// Any pass number other than 0 runs passOne; line serves pass 0 alone and nameBuffer pass 1 alone.
void out(State& st, std::string& line, const ResidualPass& in, std::string& nameBuffer) {
  if (in.pass == 0) passZero(st, line, in);
  else passOne(st, in, nameBuffer);
}

}  // namespace korvel
