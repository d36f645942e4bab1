/*
 * Computes the chi-squares of the independence model, in which the variables are uncorrelated, and
 * prints them beside the model's own in a table of fit measures. ftb drives the work: indest fits
 * a diagonal matrix by the estimation method and leaves it in sigma0, c2indmod forms further
 * chi-squares from that same matrix, and fittable turns both sets into text records. Symmetric
 * matrices travel in packed form with 1-based indices, and a matrix over moments uses the packed
 * position of each moment as its row number. Failed inversions come back through ier.
 */
#include "output/fit_table.h"

#include <algorithm>
#include <cmath>

#include "output/chi_square.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

using engines::idx;

constexpr double kInversionTolerance = 1.0e-12;
constexpr int kRows = 19;

// Reads one element of a packed symmetric matrix; a position beyond the span counts as zero.
// Callers such as qform and kroneck pass the indices in either order.
double el(std::span<const double> a, int i, int j) {
  const size_t k = static_cast<size_t>(idx(i, j));
  return k >= 1 && k <= a.size() ? a[k - 1] : 0.0;
}

// GLS independence matrix: the diagonal that minimises tr((V (S - D))^2) / 2, V = S^-1.
void glsDiagonal(int p, std::span<const double> v, std::vector<double>& sigma0, int& ier) {
  // Setting the derivative for each diagonal element to zero gives p linear equations: the squared
  // elements of V times the diagonal of D equal the diagonal of V. With p = 1 and V = 1/s this is
  // D/s^2 = 1/s, so D = s.
  const size_t nn = static_cast<size_t>(p) * (p + 1) / 2;
  std::vector<double> h(nn), b(static_cast<size_t>(p)), y(static_cast<size_t>(p));
  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j <= i; ++j) h[static_cast<size_t>(idx(i, j) - 1)] = el(v, i, j) * el(v, i, j);
    b[static_cast<size_t>(i - 1)] = el(v, i, i);
  }
  double logdet = 0.0;
  engines::ismsl(p, h, h, logdet, kInversionTolerance, ier);
  // On failure sigma0 keeps what the caller put there, which from indest is the diagonal of S.
  if (ier != 0) return;
  engines::matsvec(p, h, b, y);
  for (int i = 1; i <= p; ++i) sigma0[static_cast<size_t>(idx(i, i) - 1)] = y[static_cast<size_t>(i - 1)];
}

// d = s - sigma0 over the p* moments
std::vector<double> difference(int p, std::span<const double> s, std::span<const double> sigma0) {
  const size_t nn = static_cast<size_t>(p) * (p + 1) / 2;
  std::vector<double> d(nn);
  for (size_t k = 0; k < nn; ++k) d[k] = (k < s.size() ? s[k] : 0.0) - (k < sigma0.size() ? sigma0[k] : 0.0);
  return d;
}

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

}  // namespace

// Builds a p* by p* matrix in which d'Kd equals tr((A D)^2) / 2 when d is the packed form of D.
// Each element is a_ik a_jl + a_il a_jk, halved once for each of the two moments that is a
// variance. With A the identity, a variance gets (1 + 1) / 4 = 0.5 on the diagonal and a
// covariance gets 1, which makes up for packed storage holding each covariance once.
std::vector<double> kroneck(int p, std::span<const double> a) {
  const int ps = p * (p + 1) / 2;
  std::vector<double> k(static_cast<size_t>(ps) * (ps + 1) / 2, 0.0);
  int r = 0;
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      ++r;
      int c = 0;
      for (int kk = 1; kk <= p; ++kk)
        for (int l = 1; l <= kk; ++l) {
          ++c;
          // The result is symmetric and packed, so the columns right of the diagonal are skipped;
          // c must still be advanced for them.
          if (c > r) continue;
          double v = el(a, i, kk) * el(a, j, l) + el(a, i, l) * el(a, j, kk);
          if (i == j) v *= 0.5;
          if (kk == l) v *= 0.5;
          k[static_cast<size_t>(idx(r, c) - 1)] = v;
        }
    }
  return k;
}

// Cuts a matrix over the p* moments down to the rows and columns of the covariances, and inverts
// the cut matrix, not the whole, when asked. For p = 3 the moments kept are 2, 4 and 5, the order
// in which c2indmod lists its residuals; the two must stay in step. With p = 1 nothing remains and
// the result is empty.
std::vector<double> redw(int p, std::span<const double> a, int& ier, bool invert) {
  ier = 0;
  std::vector<int> off;  // packed positions of the off-diagonal moments
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j < i; ++j) off.push_back(idx(i, j));
  const int r = static_cast<int>(off.size());
  std::vector<double> g(static_cast<size_t>(r) * (r + 1) / 2, 0.0);
  for (int u = 1; u <= r; ++u)
    for (int v = 1; v <= u; ++v)
      g[static_cast<size_t>(idx(u, v) - 1)] =
          el(a, off[static_cast<size_t>(u - 1)], off[static_cast<size_t>(v - 1)]);
  if (invert && r > 0) {
    double logdet = 0.0;
    engines::ismsl(r, g, g, logdet, kInversionTolerance, ier);
  }
  return g;
}

// Sums over the full square although a is packed, so each off-diagonal element counts twice, as
// x'Ax requires. x must hold at least m values.
double qform(int m, std::span<const double> x, std::span<const double> a) {
  double s = 0.0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) s += x[static_cast<size_t>(i - 1)] * x[static_cast<size_t>(j - 1)] * el(a, i, j);
  return s;
}

// Weighted least squares for a diagonal matrix: minimises (s - d)'W^-1(s - d) over the p
// variances. The equations use the variance rows of the inverse weight matrix wi, but the right
// side runs over all p* moments, so covariances also influence the fitted variances. The
// off-diagonal elements of sigma0 stay zero, and all of it does if the inversion fails.
void xsol(int p, std::span<const double> wi, std::span<const double> s,
          std::vector<double>& sigma0, int& ier) {
  const int ps = p * (p + 1) / 2;
  sigma0.assign(static_cast<size_t>(ps), 0.0);
  std::vector<double> h(static_cast<size_t>(ps), 0.0), b(static_cast<size_t>(p), 0.0),
      y(static_cast<size_t>(p), 0.0);
  for (int i = 1; i <= p; ++i) {
    const int ii = idx(i, i);
    for (int j = 1; j <= i; ++j) h[static_cast<size_t>(idx(i, j) - 1)] = el(wi, ii, idx(j, j));
    for (int c = 1; c <= ps; ++c) b[static_cast<size_t>(i - 1)] += el(wi, ii, c) * (static_cast<size_t>(c) <= s.size() ? s[static_cast<size_t>(c - 1)] : 0.0);
  }
  double logdet = 0.0;
  engines::ismsl(p, h, h, logdet, kInversionTolerance, ier);
  if (ier != 0) return;
  engines::matsvec(p, h, b, y);
  for (int i = 1; i <= p; ++i) sigma0[static_cast<size_t>(idx(i, i) - 1)] = y[static_cast<size_t>(i - 1)];
}

// Returns n times the minimum of the fit function for the independence model. sigma0 starts as the
// diagonal of S, which is already the ML solution; GLS and WLS replace it. A return of 0 does not
// imply an error code: a variance that is not positive, a weight matrix that is too short and a
// method without a case all give 0 with ier still 0.
double indest(double n, int p, int method, std::span<const double> s,
              std::span<const double> weight, std::vector<double>& sigma0, int& ier) {
  ier = 0;
  const int ps = p * (p + 1) / 2;
  sigma0.assign(static_cast<size_t>(ps), 0.0);
  for (int i = 1; i <= p; ++i) sigma0[static_cast<size_t>(idx(i, i) - 1)] = el(s, i, i);
  std::vector<double> inv(static_cast<size_t>(ps));
  double logdet = 0.0;
  switch (method) {
    case method::ML: {
      engines::ismsl(p, s, inv, logdet, kInversionTolerance, ier);
      if (ier != 0) return 0.0;
      double sum = 0.0;
      for (int i = 1; i <= p; ++i) {
        const double v = el(s, i, i);
        if (v <= 0.0) return 0.0;
        sum += std::log(v);
      }
      // For two variables with unit variances and correlation 0.5, the logs sum to 0 and ln|S| =
      // ln 0.75 = -0.2877, so n = 100 gives 28.77.
      return n * (sum - logdet);
    }
    case method::GLS: {
      engines::ismsl(p, s, inv, logdet, kInversionTolerance, ier);
      if (ier != 0) return 0.0;
      glsDiagonal(p, inv, sigma0, ier);
      if (ier != 0) return 0.0;
      const std::vector<double> d = difference(p, s, sigma0);
      return n * qform(ps, d, kroneck(p, inv));
    }
    case method::WLS: {
      if (weight.size() < static_cast<size_t>(ps) * (ps + 1) / 2) return 0.0;
      // A copy is needed because ismsl writes the inverse over its input, and the caller's weights
      // are read-only.
      std::vector<double> wi(weight.begin(), weight.begin() + static_cast<std::ptrdiff_t>(ps) * (ps + 1) / 2);
      engines::ismsl(ps, wi, wi, logdet, kInversionTolerance, ier);
      if (ier != 0) return 0.0;
      xsol(p, wi, s, sigma0, ier);
      if (ier != 0) return 0.0;
      const std::vector<double> d = difference(p, s, sigma0);
      return n * qform(ps, d, wi);
    }
    default:
      return 0.0;
  }
}

// Forms three chi-squares from the covariance residuals e: the normal-theory one, its version
// scaled by the trace, and one weighted by the inverse of gamma. The last two stay 0 when gamma is
// too short. If only the inversion of gamma fails, the first two are still valid while ier is set.
void c2indmod(double n, int p, std::span<const double> s, std::span<const double> sigma0,
              std::span<const double> gamma, int dfi, std::array<double, 3>& chi, int& ier) {
  chi = {};
  ier = 0;
  std::vector<double> e;
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j < i; ++j) e.push_back(el(s, i, j) - el(sigma0, i, j));
  const int r = static_cast<int>(e.size());
  if (r < 1) return;
  // With a diagonal sigma0 this matrix is diagonal, holding 1 / (s_ii s_jj). For unit variances,
  // correlation 0.5 and n = 100, chi[0] is 100 * 0.25 = 25.
  const std::vector<double> g = redw(p, kroneck(p, sigma0), ier);
  if (ier != 0) return;
  chi[0] = n * qform(r, e, g);
  const int ps = p * (p + 1) / 2;
  if (gamma.size() < static_cast<size_t>(ps) * (ps + 1) / 2) return;
  int ierH = 0;
  const std::vector<double> h = redw(p, gamma, ierH, false);
  // If gamma agrees with the normal-theory matrix, the trace equals the number of covariances,
  // which is the dfi that ftb passes, and the scaling factor is 1.
  const double tr = engines::trace(g, h, r);
  if (tr != 0.0) chi[1] = dfi / tr * chi[0];
  const std::vector<double> l = redw(p, gamma, ierH);
  if (ierH != 0) {
    ier = ierH;
    return;
  }
  chi[2] = n * qform(r, e, l);
}

std::string fitTableMethod(int method) {
  switch (method) {
    case method::ML: return pad("Maximum Likelihood (ML)", 42);
    case method::ULS: return pad("Unweighted Least Squares (ULS)", 42);
    case method::GLS: return pad("Generalized Least Squares (GLS)", 42);
    case method::WLS: return pad("Weighted Least Squares (WLS)", 42);
    case method::DWLS: return pad("Diagonally Weighted Least Squares (DWLS)", 42);
    default: return {};
  }
}

// Lays out one column per chi-square and one row per measure. The label order must match the
// subscripts of v below. With no positive chi-square the labels are still returned, without
// columns.
std::vector<std::string> fittable(double n, int p, int dfm, int dfi,
                                  std::span<const double> chisq, std::span<const double> chiInd,
                                  double gfi, int nd) {
  static const char* const kLabels[kRows] = {
      " Chi-Square for Model (CM)",
      " CM/DFM",
      " Chi-Square for Independence Model (CI)",
      " CI/DFI",
      " Estimated Non-Centrality Parameter (NCP)",
      " Population Discrepancy Function Value (F0)",
      " Root Mean Square Error of Approximation (RMSEA)",
      " Expected Cross-Validation Index (ECVI)",
      " Model AIC (AIC)",
      " Model CAIC (CAIC)",
      " Normed Fit Index (NFI)",
      " Non-Normed Fit Index (NNFI)",
      " Parsimony Normed Fit Index (PNFI)",
      " Comparative Fit Index (CFI)",
      " Incremental Fit Index (IFI)",
      " Relative Fit Index (RFI)",
      " Goodness of Fit Index (GFI)",
      " Adjusted Goodness of Fit Index (AGFI)",
      " Parsimony Goodness of Fit Index (PGFI)",
  };
  const auto chi = [&](int k) { return static_cast<size_t>(k - 1) < chisq.size() ? chisq[static_cast<size_t>(k - 1)] : 0.0; };
  const auto ind = [&](int k) { return static_cast<size_t>(k - 1) < chiInd.size() ? chiInd[static_cast<size_t>(k - 1)] : 0.0; };

  // the columns: from the first non-zero chi-square, as many as are positive
  const int first = chi(1) != 0.0 ? 1 : 2;
  int count = 0;
  for (int k = first; k <= 4; ++k)
    if (chi(k) > 0.0) ++count;
  const int last = first - 1 + count;

  const double pstar = p * (p + 1) / 2.0;
  // The number of free parameters, recovered from the degrees of freedom. For p = 6 and dfm = 8 it
  // is 21 - 8 = 13; with cm = 10 and n = 100 the NCP is then 2, F0 0.02, RMSEA 0.05, AIC 36 and
  // ECVI 0.36.
  const double t = pstar - dfm;
  std::vector<std::array<double, kRows>> cells;
  for (int k = first; k <= last; ++k) {
    std::array<double, kRows> v{};
    const double cm = chi(k), ci = ind(k);
    v[0] = cm;
    // Divisions are left unguarded here: a zero divisor gives infinity or NaN in floating point,
    // and realRow blanks such a cell.
    v[1] = cm / dfm;
    v[2] = ci;
    v[3] = ci / dfi;
    v[4] = cm - dfm > 0.0 ? cm - dfm : 0.0;
    v[5] = v[4] / n;
    v[6] = std::sqrt(v[5] / dfm);
    v[7] = (cm + 2.0 * t) / n;
    v[8] = cm + 2.0 * t;
    v[9] = cm + t * (1.0 + std::log(n + 1.0));
    v[10] = 1.0 - cm / ci;
    v[11] = (v[3] - v[1]) / (v[3] - 1.0);
    v[12] = static_cast<double>(dfm) / dfi * v[10];
    // D is at least v[4], which is never negative, so CFI lies between 0 and 1. When both terms
    // are not positive, 0 / 0 makes the cell blank.
    double D = std::max(v[4], ci - dfi);
    if (D <= 0.0) D = 0.0;
    v[13] = 1.0 - v[4] / D;
    v[14] = (ci - cm) / (ci - dfm);
    v[15] = (ci / dfi - cm / dfm) / (ci / dfi);
    v[16] = gfi;
    v[17] = 1.0 - pstar / dfm * (1.0 - gfi);
    v[18] = dfm / pstar * gfi;
    cells.push_back(v);
  }

  std::vector<std::string> out;
  std::string head(54, ' ');
  for (int k = first; k <= last; ++k) head += "    C" + std::to_string(k) + "      ";
  out.push_back(head);

  // the row format "(A,4F12.3)" with its ninth character replaced by ND, one cell at a time
  const std::string cellFormat = "(F12." + std::string(1, static_cast<char>('0' + std::clamp(nd, 0, 9))) + ")";
  const auto realRow = [&](int row) {
    std::string rec = pad(kLabels[row], 50);
    for (const auto& v : cells) {
      const double x = v[static_cast<size_t>(row)];
      // a cell whose denominator vanished stays blank
      rec += std::isfinite(x) ? engines::fwrite(cellFormat, {x}).front() : std::string(12, ' ');
    }
    return rec;
  };
  const auto intRow = [&](const char* label, int value) {
    std::string rec = pad(label, 50);
    for (size_t k = 0; k < cells.size(); ++k)
      rec += engines::fwrite("(I8)", {int64_t{value}}).front() + "    ";
    return rec;
  };
  // The integer rows are not part of cells, so they are slotted in by hand, and CM/DFM is moved
  // below both pairs of chi-square and degrees of freedom.
  out.push_back(realRow(0));
  out.push_back(intRow(" Degrees of Freedom for Model (DFM)", dfm));
  out.push_back(realRow(2));
  out.push_back(intRow(" Degrees of Freedom for Independence Model (DFI)", dfi));
  out.push_back(realRow(1));
  for (int row = 3; row < kRows; ++row) out.push_back(realRow(row));
  return out;
}

// chiInd is both input and output. Under WLS with gamma present, the caller's chiInd[2] is taken
// as the first value and nothing is recomputed; without gamma, chiInd[2] keeps the caller's value.
// An unsupported method returns at once with chiInd untouched.
void ftb(State& st, int unit, const FitTableInput& in, std::array<double, 5>& chiInd, int& ier) {
  ier = 0;
  if (in.method == method::IV || in.method < 0 || in.method > method::DWLS) return;
  const int ps = in.p * (in.p + 1) / 2;
  const bool gamma = in.gammaFlag > 0 && in.gamma.size() >= static_cast<size_t>(ps) * (ps + 1) / 2;
  const int dfi = in.p * (in.p - 1) / 2;
  if (in.method == method::WLS && gamma) {
    chiInd[0] = chiInd[2];
  } else {
    std::vector<double> sigma0;
    // The sign of gammaFlag tells what in.gamma holds: negative means the weight matrix for
    // indest, positive the matrix that c2indmod uses.
    const std::span<const double> weight = in.gammaFlag < 0 ? in.gamma : std::span<const double>();
    chiInd[0] = indest(in.n, in.p, in.method, in.s, weight, sigma0, ier);
    std::array<double, 3> c{};
    int ier2 = 0;
    c2indmod(in.n, in.p, in.s, sigma0, gamma ? in.gamma : std::span<const double>(), dfi, c, ier2);
    // The first failure is the one reported; the second step runs even after indest has failed.
    if (ier == 0) ier = ier2;
    chiInd[1] = c[0];
    if (gamma) {
      chiInd[2] = c[1];
      chiInd[3] = c[2];
    } else {
      chiInd[3] = 0.0;
    }
  }
  // Tested only after the computation, so the caller receives chiInd and ier even when the unit is
  // not open.
  if (!st.units.connected(unit)) return;
  st.units.writeLine(unit, " Method of Estimation:  " + fitTableMethod(in.method));
  st.units.writeLine(unit, "");
  for (const std::string& rec :
       fittable(in.n, in.p, in.dfm, dfi, std::span<const double>(in.chisq).first(4),
                std::span<const double>(chiInd).first(4), in.gfi, in.nd))
    st.units.writeLine(unit, rec);
}

}  // namespace korvel
