/*
 * Estimates one equation from moments alone, without the cases: parts of the packed matrix are
 * gathered and inverted, and the inverse gives first the coefficients and later their standard
 * errors. With instruments the regressors are first projected on them, so two inversions must
 * succeed instead of one. Fit measures are then computed on the covariance scale and feed the
 * standard errors and t-values. The two functions at the end only lay out text lines.
 */
#include "shared/regression.h"

#include <cmath>

#include "shared/kernels.h"
#include "shared/packed.h"

namespace engines {

namespace {

constexpr double kTolerance = 1.0e-6;

// The packed submatrix of the listed variables.
std::vector<double> gather(std::span<const double> s, std::span<const int> v) {
  // Filled row by row as a lower triangle, the order in which at() reads it back: v = {5, 2} gives
  // (5,5), (2,5), (2,2).
  std::vector<double> a;
  a.reserve(v.size() * (v.size() + 1) / 2);
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = 0; j <= i; ++j) a.push_back(s[static_cast<size_t>(idx(v[i], v[j]) - 1)]);
  return a;
}

// Inverts a packed matrix in place; false when it is not positive definite.
bool invert(std::vector<double>& a, int n) {
  // An equation without regressors passes as inverted, so its explained part is simply 0.
  if (n == 0) return true;
  double logdet = 0.0;
  int ier = 0;
  // a is both input and output, so the inverse overwrites the matrix; the log determinant is not
  // used.
  ismsl(n, a, a, logdet, kTolerance, ier);
  return ier == 0;
}

double at(const std::vector<double>& a, size_t i, size_t j) {
  return a[static_cast<size_t>(idx(static_cast<int>(i) + 1, static_cast<int>(j) + 1) - 1)];
}

}  // namespace

RegressionResult regressEquation(std::span<const double> s, std::span<const double> m, double n, int y,
                                 std::span<const int> x, std::span<const int> z,
                                 const RegressionOptions& opt) {
  RegressionResult r;
  const size_t k = x.size();
  const size_t q = z.size();
  auto raw = [&](int i, int j) { return s[static_cast<size_t>(idx(i, j) - 1)]; };
  // the element as a covariance, for the fit measures
  auto cov = [&](int i, int j) {
    const double v = raw(i, j);
    if (!opt.momentsToCovariances) return v;
    // With v = 5, both means 2 and n = 10 this gives (5 - 4) * 10 / 9 = 1.11; n must exceed 1.
    return (v - m[static_cast<size_t>(i - 1)] * m[static_cast<size_t>(j - 1)]) * n / (n - 1.0);
  };

  std::vector<double> w = gather(s, x);  // becomes W
  std::vector<double> b(k, 0.0);
  if (q == 0) {
    if (!invert(w, static_cast<int>(k))) {
      r.status = RegressionResult::Singular;
      r.singular.assign(x.begin(), x.end());
      return r;
    }
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j) b[i] += at(w, i, j) * raw(x[j], y);
  } else {
    std::vector<double> zz = gather(s, z);
    if (!invert(zz, static_cast<int>(q))) {
      r.status = RegressionResult::Singular;
      r.singular.assign(z.begin(), z.end());
      return r;
    }
    // P = Sxz Szz^-1 (k x q)
    std::vector<double> p(k * q, 0.0);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < q; ++j)
        for (size_t l = 0; l < q; ++l) p[i * q + j] += raw(x[i], z[l]) * at(zz, l, j);
    std::vector<double> a;
    std::vector<double> av(k, 0.0);
    for (size_t i = 0; i < k; ++i) {
      // P Szx is symmetric, so its lower triangle is enough.
      for (size_t j = 0; j <= i; ++j) {
        double sum = 0.0;
        for (size_t l = 0; l < q; ++l) sum += p[i * q + l] * raw(z[l], x[j]);
        a.push_back(sum);
      }
      for (size_t l = 0; l < q; ++l) av[i] += p[i * q + l] * raw(z[l], y);
    }
    if (!invert(a, static_cast<int>(k))) {
      // Fewer instruments than regressors end here, since P Szx then has rank below k.
      r.status = RegressionResult::Singular;
      r.singular.assign(x.begin(), x.end());
      return r;
    }
    w = a;
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j) b[i] += at(w, i, j) * av[j];
  }

  // explained part: sum_j b_j (2 s_jy - (Sxx b)_j)
  double explained = 0.0;
  // The full form is needed because two-stage coefficients do not solve Sxx b = Sxy. With sxx = 4,
  // sxy = 2 and b = 0.5 it gives 0.5 * (4 - 2) = 1.
  for (size_t i = 0; i < k; ++i) {
    double sxxb = 0.0;
    for (size_t j = 0; j < k; ++j) sxxb += cov(x[i], x[j]) * b[j];
    explained += b[i] * (2.0 * cov(x[i], y) - sxxb);
  }
  const double syy = cov(y, y);
  r.rsq = syy > 0.0 ? explained / syy : 0.0;
  r.errorVariance = (1.0 - r.rsq) * syy;
  const double df = n - static_cast<double>(k) - static_cast<double>(opt.dfOffset);
  r.noDegreesOfFreedom = df <= 0.0;
  r.sigma2 = r.noDegreesOfFreedom ? 0.0 : r.errorVariance / df;
  // errorVariance carries the factor N/(N - 1) but w is the inverse of unscaled moments; dividing
  // by c takes the factor out again.
  const double c = opt.momentsToCovariances ? n / (n - 1.0) : 1.0;
  auto stderror = [&](double v) { return r.sigma2 > 0.0 && v > 0.0 ? std::sqrt(v) : 0.0; };

  if (opt.intercept) {
    double b0 = m[static_cast<size_t>(y - 1)];
    double mwm = 0.0;
    for (size_t i = 0; i < k; ++i) {
      b0 -= b[i] * m[static_cast<size_t>(x[i] - 1)];
      for (size_t j = 0; j < k; ++j)
        mwm += m[static_cast<size_t>(x[i] - 1)] * at(w, i, j) * m[static_cast<size_t>(x[j] - 1)];
    }
    r.b.push_back(b0);
    // (N - 1)/N is the share of the mean of y, mwm that of the regressor means.
    r.se.push_back(stderror(r.sigma2 * ((n - 1.0) / n + mwm)));
  }
  for (size_t i = 0; i < k; ++i) {
    r.b.push_back(b[i]);
    r.se.push_back(stderror(r.sigma2 * at(w, i, i) / c));
  }
  for (size_t i = 0; i < r.b.size(); ++i) r.t.push_back(r.se[i] > 0.0 ? r.b[i] / r.se[i] : 0.0);
  return r;
}

std::vector<std::string> singularWarning(std::string_view heading, const std::vector<std::string>& names) {
  std::vector<std::string> out{std::string(heading)};
  std::string line;
  for (size_t i = 0; i < names.size(); ++i) {
    line += ' ' + names[i] + ' ';
    // Twelve names give a line of ten and a line of two.
    if (i % 10 == 9 || i + 1 == names.size()) {
      out.push_back(line);
      line.clear();
    }
  }
  return out;
}

std::vector<std::string> instvar(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::string line = " Instrumental Variables: ";
  bool any = false;
  for (const std::string& name : names) {
    const size_t b = name.find_first_not_of(' ');
    const std::string piece = (b == std::string::npos ? std::string() : name.substr(b)) + ' ';
    // The blank after the name may fall in column 81, hence the - 1. The first name stays on the
    // heading line whatever its length.
    if (any && line.size() + piece.size() - 1 > 80) {
      out.push_back(line);
      line.assign(24, ' ');
    }
    line += piece;
    any = true;
  }
  out.push_back(line);
  return out;
}

}  // namespace engines
