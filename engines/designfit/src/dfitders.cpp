// The model core of DesignFit.
#include "dfitders.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dfitmatrix.h"
#include "dfitprob.h"
#include "dfitutils.h"
#include "state.h"

namespace designfit {

namespace {

inline size_t at(const Glm& g, int i, int j) { return static_cast<size_t>(j) * g.ncases + i; }

double phiOf(double z) { return area_normal(z, false); }
double normalDensity(double z) { return std::exp(-z * z / 2.0) / std::sqrt(2.0 * kPi); }
double quantile(double p) {
  int ierr = 0;
  return normp(p, ierr);
}

// Thresholds of the shared-slope multinomial models, in increment form when thrinc is 1.
void thresholds(const Glm& g, const double* theta, std::vector<double>& alpha) {
  alpha.assign(g.neq, 0.0);
  const bool increments = g.thrinc == 1 && (g.link == OPROBIT || g.link == OCLL);
  for (int j = 0; j < g.neq; ++j)
    alpha[j] = increments && j > 0 ? alpha[j - 1] + std::exp(theta[j]) : theta[j];
}

// Mean of a single linear predictor under the link; false when the link stores nothing.
bool inverseLink(int link, int npow, double eta, double& mu) {
  switch (link) {
    case LOGIT: {
      const double e = std::exp(eta);
      mu = e / (e + 1.0);
      return true;
    }
    case CLL: mu = -std::expm1(-std::exp(eta)); return true;
    case PROBIT: mu = phiOf(eta); return true;
    case LOG: mu = std::exp(eta); return true;
    case IDEN: mu = eta; return true;
    case PWR: mu = std::pow(eta, 1.0 / static_cast<double>(npow)); return true;
    default: return false;
  }
}

}  // namespace

double binomialMean(int link, double eta) {
  // glm's inverse links of the binomial family: the logit's exp(eta) bounded by eps and 1/eps,
  // the probit's eta by the normal quantile of 1 - eps, the complementary log-log's mean by eps
  // and 1 - eps
  constexpr double eps = std::numeric_limits<double>::epsilon();
  switch (link) {
    case LOGIT: {
      const double e = eta < -30.0 ? eps : eta > 30.0 ? 1.0 / eps : std::exp(eta);
      return e / (1.0 + e);
    }
    case PROBIT: {
      constexpr double bound = 8.125890664701906;  // -qnorm(eps)
      return phiOf(std::min(std::max(eta, -bound), bound));
    }
    case CLL: return std::max(std::min(-std::expm1(-std::exp(eta)), 1.0 - eps), eps);
    default: return eta;
  }
}

namespace {

// Derivative of the mean in the linear predictor of a single-response case with mean mu.
inline double dmu1(const Glm& g, double mu) {
  switch (g.link) {
    case LOGIT: return mu - mu * mu;
    case CLL: return -(1.0 - mu) * std::log(1.0 - mu);
    case PROBIT: return normalDensity(quantile(mu));
    case LOG: return mu;
    case IDEN: return 1.0;
    case PWR: return std::pow(mu, 1.0 - g.npow) / g.npow;
    default: return 0.0;
  }
}

// Variance of a single-response case i with mean mu.
inline double var1(const Glm& g, int i, double mu, double phi) {
  switch (g.dist) {
    case MUL:
    case BER: return mu - mu * mu;
    case POI: return mu;
    case NBIN: return (mu * phi + 1.0) * mu;
    case BIN: return (1.0 - mu) * mu / g.N[i];
    case NOR: return phi;
    case INVG: return mu * mu * mu * phi;
    case GAM: return mu * mu * phi;
    default: return 0.0;
  }
}

// Cumulative distribution of the ordinal links.
double cumulative(int link, double x) {
  if (link == OLOGIT) return 1.0 / (1.0 + std::exp(-x));
  if (link == OPROBIT) return phiOf(x);
  return 1.0 - std::exp(-std::exp(x));
}

// Per-case score vector s (npar) and, when H is given, the information term (packed) of a
// multinomial case. False when its variance matrix cannot be factored.
struct CaseWork {
  std::vector<double> S, L, Sinv, D, A, r, t, u, DSD, xi;
  explicit CaseWork(const Glm& g, int npar)
      : S(g.neq * (g.neq + 1) / 2), L(S.size()), Sinv(S.size()), D(S.size()), A(static_cast<size_t>(g.neq) * npar),
        r(g.neq), t(g.neq), u(g.neq), DSD(S.size()), xi(g.ncov) {}
};

bool caseScore(engines::UnitTable* u, int unit, const Glm& g, int npar, int i, double phi, const double* MU,
               const double* theta, CaseWork& w, double* s, double* H, int& ierr) {
  const int neq = g.neq;
  csigma_i(g, i, neq, MU, phi, w.S.data());
  double logdet = 0.0, rmin = 0.0;
  int nnull = 0;
  tri(u, unit, w.S.data(), neq, w.L.data(), logdet, nnull, rmin, ierr);
  if (ierr == 1) return false;
  insft(w.L.data(), neq, w.Sinv.data());
  for (int j = 0; j < neq; ++j) w.r[j] = g.y(i, j) - MU[at(g, i, j)];
  std::vector<double>& xi = w.xi;
  for (int k = 0; k < g.ncov; ++k) xi[k] = g.x(i, k);
  if (g.link == LOGIT) {
    cdmu_ideta_i(g, i, neq, MU, w.D.data());
    smpyx(w.Sinv.data(), neq, w.r.data(), w.t.data());
    smpyx(w.D.data(), neq, w.t.data(), w.u.data());
    dxmpyy(xi.data(), w.u.data(), neq, g.ncov, s);
    if (H) {
      prodsus(w.D.data(), w.Sinv.data(), neq, w.DSD.data());
      proddxsdxp(xi.data(), w.DSD.data(), neq, g.ncov, H);
    }
  } else {
    cdmudetatimesa_i(g, i, MU, theta, w.A.data());
    apmpysx(w.A.data(), neq, npar, w.Sinv.data(), w.r.data(), s);
    if (H) prodapsa(w.A.data(), neq, npar, w.Sinv.data(), H);
  }
  return true;
}

// Where singleSums puts each case's weighted scores: nowhere; in FDOT (ncases by npar); or
// summed, in case order, into the totals of consecutive groups of cases (sizes, groups by npar,
// zero on entry; the cases past the last group left out).
enum class Scores { None, Cases, Groups };
struct ScoreOut {
  double* FDOT = nullptr;
  const int* sizes = nullptr;
  int groups = 0;
  double* totals = nullptr;
};

// The score and information sums of a single-response model over the cases (AUGH as gradinfo
// leaves it, zero on entry) and each case's weighted scores as Out asks. The score of parameter
// k is w (d/v x_k) r, the information term w (d^2/v x_k) x_l, the parameters past the p
// regression weights taking 0. P > 0: p = npar = P, the sums held in locals; P = 0: any order.
// Logit: a Bernoulli model with the logit link, d and v inline.
template <int P, Scores Out, bool Logit>
void singleSums(const Glm& g, int npar, double phi, const double* MU, double* AUGH, const ScoreOut& out) {
  const int n = g.ncases;
  const int p = P > 0 ? P : std::min(npar, g.ncov);
  const int np = P > 0 ? P : npar;
  const int ntri = np * (np + 1) / 2;
  constexpr int kFixed = P > 0 ? P : 1, kFixedTri = kFixed * (kFixed + 1) / 2;
  double G[kFixed], H[kFixedTri];
  double* sg = P > 0 ? G : AUGH + ntri;
  double* sh = P > 0 ? H : AUGH;
  if (P > 0) {
    std::copy(AUGH + ntri, AUGH + ntri + np, G);
    std::copy(AUGH, AUGH + ntri, H);
  }
  std::vector<double> xs(P > 0 ? 0 : p);
  double xf[kFixed];
  double* xi = P > 0 ? xf : xs.data();
  int group = -1;
  long end = 0;  // the case after the current group
  double* total = nullptr;
  for (int i = 0; i < n; ++i) {
    if (Out == Scores::Groups) {
      while (i >= end && group + 1 < out.groups) end += out.sizes[++group];
      total = i < end ? out.totals + static_cast<size_t>(group) * np : nullptr;
    }
    const double mu = MU[i], d = Logit ? mu - mu * mu : dmu1(g, mu), v = Logit ? mu - mu * mu : var1(g, i, mu, phi);
    const double r = g.Y[i] - mu, a = d / v, c = d * d / v, wt = g.w(i);
    for (int k = 0; k < p; ++k) xi[k] = g.X[at(g, i, k)];
    for (int k = 0; k < np; ++k) {
      const double s = wt * (k < p ? a * xi[k] * r : 0.0);
      sg[k] += s;
      if (Out == Scores::Cases) out.FDOT[at(g, i, k)] = s;
      if (Out == Scores::Groups && total) total[k] += s;
    }
    int m = 0;
    for (int k = 0; k < np; ++k)
      for (int l = 0; l <= k; ++l, ++m) sh[m] += wt * (k < p ? c * xi[k] * xi[l] : 0.0);
  }
  if (P > 0) {
    std::copy(G, G + np, AUGH + ntri);
    std::copy(H, H + ntri, AUGH);
  }
}

// singleSums for the model: compiled for up to six regression weights, the logit Bernoulli
// model apart.
template <Scores Out, bool Logit>
void singleSums(const Glm& g, int npar, double phi, const double* MU, double* AUGH, const ScoreOut& out) {
  switch (npar == g.ncov ? npar : 0) {
    case 1: return singleSums<1, Out, Logit>(g, npar, phi, MU, AUGH, out);
    case 2: return singleSums<2, Out, Logit>(g, npar, phi, MU, AUGH, out);
    case 3: return singleSums<3, Out, Logit>(g, npar, phi, MU, AUGH, out);
    case 4: return singleSums<4, Out, Logit>(g, npar, phi, MU, AUGH, out);
    case 5: return singleSums<5, Out, Logit>(g, npar, phi, MU, AUGH, out);
    case 6: return singleSums<6, Out, Logit>(g, npar, phi, MU, AUGH, out);
    default: return singleSums<0, Out, Logit>(g, npar, phi, MU, AUGH, out);
  }
}
template <Scores Out>
void singleSums(const Glm& g, int npar, double phi, const double* MU, double* AUGH, const ScoreOut& out) {
  if (g.dist == BER && g.link == LOGIT) return singleSums<Out, true>(g, npar, phi, MU, AUGH, out);
  return singleSums<Out, false>(g, npar, phi, MU, AUGH, out);
}

}  // namespace

void nextmu(const Glm& g, const double* theta, double* MU) {
  const int n = g.ncases;
  if (g.dist == MUL) {
    std::vector<double> eta(g.neq), alpha;
    if (g.link != LOGIT) thresholds(g, theta, alpha);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < g.neq; ++j) {
        double e = 0.0;
        if (g.link == LOGIT) {
          for (int k = 0; k < g.ncov; ++k) e += g.x(i, k) * theta[j * g.ncov + k];
        } else {
          e = alpha[j];
          for (int k = 0; k < g.ncov; ++k) e += g.x(i, k) * theta[g.neq + k];
        }
        eta[j] = e;
      }
      double denom = 1.0;
      if (g.link == LOGIT)
        for (int j = 0; j < g.neq; ++j) denom += std::exp(eta[j]);
      for (int j = 0; j < g.neq; ++j) {
        double& mu = MU[at(g, i, j)];
        switch (g.link) {
          case LOGIT: mu = std::exp(eta[j]) / denom; break;
          case CLL: mu = 1.0 - std::exp(-std::exp(eta[j])); break;
          case PROBIT: mu = phiOf(eta[j]); break;
          case LOG: mu = std::exp(eta[j]); break;
          case OLOGIT:
          case OPROBIT:
            mu = j == 0 ? cumulative(g.link, eta[0]) : cumulative(g.link, eta[j]) - cumulative(g.link, eta[j - 1]);
            break;
          case OCLL:
            mu = j == 0 ? cumulative(OCLL, eta[0]) : std::exp(-std::exp(eta[j - 1])) - std::exp(-std::exp(eta[j]));
            break;
          default: break;
        }
      }
    }
  } else if (g.link == LOGIT || g.link == CLL || g.link == PROBIT || g.link == LOG || g.link == IDEN ||
             g.link == PWR) {
    // the linear predictors column by column in the means' place (each still summed over the
    // covariates in order), then the means
    // (the first column's products start the sums: a pass of copying the offsets, or of zeros
    // where there is none, is left out)
    if (g.ncov == 0) {
      if (g.O) std::copy(g.O, g.O + n, MU);
      else std::fill(MU, MU + n, 0.0);
    } else if (g.O) {
      const double t = theta[0];
      for (int i = 0; i < n; ++i) MU[i] = g.O[i] + g.X[i] * t;
    } else {
      const double t = theta[0];
      for (int i = 0; i < n; ++i) MU[i] = g.X[i] * t;
    }
    for (int k = 1; k < g.ncov; ++k) {
      const double t = theta[k];
      const double* x = g.X + at(g, 0, k);
      for (int i = 0; i < n; ++i) MU[i] += x[i] * t;
    }
    if (g.link == LOGIT && g.dist == BER && g.ncat == 2) {
      // the means and their complements (the loop below) in one pass
      for (int i = 0; i < n; ++i) {
        const double e = std::exp(MU[i]), mu = e / (e + 1.0);
        MU[i] = mu;
        MU[n + i] = 1.0 - (0.0 + mu);
      }
      return;
    }
    if (g.dist == BIN && (g.link == LOGIT || g.link == CLL || g.link == PROBIT)) {
      for (int i = 0; i < n; ++i) MU[i] = binomialMean(g.link, MU[i]);
      return;
    }
    for (int i = 0; i < n; ++i) inverseLink(g.link, g.npow, MU[i], MU[i]);
  }
  if (g.dist == MUL || g.dist == BER)
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int j = 0; j < g.ncat - 1; ++j) sum += MU[at(g, i, j)];
      MU[at(g, i, g.ncat - 1)] = 1.0 - sum;
    }
}

void csigma_i(const Glm& g, int i, int neq, const double* MU, double phi, double* S) {
  if (neq == 1) {
    S[0] = var1(g, i, MU[at(g, i, 0)], phi);
    return;
  }
  std::fill(S, S + neq * (neq + 1) / 2, 0.0);
  switch (g.dist) {
    case MUL:
    case BER:
      for (int j = 1; j <= neq; ++j)
        for (int l = 1; l <= j; ++l) {
          const double mj = MU[at(g, i, j - 1)], ml = MU[at(g, i, l - 1)];
          S[sindex_ij(j, l) - 1] = l == j ? mj - mj * mj : -ml * mj;
        }
      break;
    default: S[0] = var1(g, i, MU[at(g, i, 0)], phi); break;
  }
}

void cdmu_ideta_i(const Glm& g, int i, int neq, const double* MU, double* D) {
  if (neq == 1) {
    D[0] = dmu1(g, MU[at(g, i, 0)]);
    return;
  }
  std::fill(D, D + neq * (neq + 1) / 2, 0.0);
  for (int j = 1; j <= neq; ++j) {
    const double mj = MU[at(g, i, j - 1)];
    for (int l = 1; l <= j; ++l) {
      double& e = D[sindex_ij(j, l) - 1];
      switch (g.link) {
        case LOGIT: e = l == j ? mj - mj * mj : -MU[at(g, i, l - 1)] * mj; break;
        case CLL: e = -(1.0 - mj) * std::log(1.0 - mj); break;
        case PROBIT: e = normalDensity(quantile(mj)); break;
        case LOG: if (l == j) e = mj; break;
        case IDEN: if (l == j) e = 1.0; break;
        case PWR:
          if (l == j) e = std::pow(mj, 1.0 - g.npow) / g.npow;
          break;
        default: break;
      }
    }
  }
}

void cdmudetatimesa_i(const Glm& g, int i, const double* MU, const double* theta, double* A) {
  const int neq = g.neq, npar = g.npar, nslopes = g.npar - g.neq;
  auto a = [&](int j, int k) -> double& { return A[static_cast<size_t>(k - 1) * neq + j - 1]; };
  std::fill(A, A + static_cast<size_t>(neq) * npar, 0.0);
  if (g.link == IDEN || g.link == LOGIT) return;
  const bool cum = g.link == OLOGIT || g.link == OPROBIT || g.link == OCLL;
  std::vector<double> w(neq + 1), dens(neq + 1);
  double c = 0.0;
  for (int j = 1; j <= neq; ++j) {
    const double mu = MU[at(g, i, j - 1)];
    c += mu;
    switch (g.link) {
      case CLL:
      case LOG: w[j] = mu; break;
      case PROBIT: w[j] = quantile(mu); break;
      case OLOGIT:
      case OCLL: w[j] = c; break;
      case OPROBIT: w[j] = quantile(c); break;
      default: break;
    }
  }
  auto density = [&](double x) {
    switch (g.link) {
      case CLL:
      case OCLL: return -(1.0 - x) * std::log(1.0 - x);
      case PROBIT:
      case OPROBIT: return std::exp(-x * x * 0.5) / std::sqrt(2.0 * kPi);
      case OLOGIT: return (1.0 - x) * x;
      case LOG: return x;
      default: return 0.0;
    }
  };
  if (g.link == OCLL) {
    // the density from the linear predictor: from the cumulative probability, -(1-F) ln(1-F)
    // is 0 times infinity where F rounds to 1, and loses its digits near it
    std::vector<double> alpha;
    thresholds(g, theta, alpha);
    double xb = 0.0;
    for (int k = 0; k < nslopes; ++k) xb += g.x(i, k) * theta[neq + k];
    for (int j = 1; j <= neq; ++j) {
      const double e = alpha[j - 1] + xb;
      dens[j] = std::exp(e - std::exp(e));
    }
  }
  auto cutDensity = [&](int j) { return g.link == OCLL ? dens[j] : density(w[j]); };
  for (int j = 1; j <= neq; ++j) {
    a(j, j) = cutDensity(j);
    if (cum && j >= 2) a(j, j - 1) = -cutDensity(j - 1);
  }
  for (int j = 1; j <= neq; ++j)
    for (int k = 1; k <= nslopes; ++k) {
      const double xk = g.x(i, k - 1);
      a(j, neq + k) = cum && j >= 2 ? (a(j, j) + a(j, j - 1)) * xk : a(j, j) * xk;
    }
  if (g.thrinc == 1) {
    for (int j = 1; j <= neq; ++j) dens[j] = a(j, j);
    auto J = [&](int j, int l) { return l == 1 ? 1.0 : (l <= j ? std::exp(theta[l - 1]) : 0.0); };
    for (int j = 1; j <= neq; ++j)
      for (int l = 1; l <= j; ++l) {
        if (j == 1) a(1, 1) = dens[1];
        else if (l == j) a(j, j) = dens[j] * std::exp(theta[j - 1]);
        else if (l == 1) a(j, 1) = dens[j] - dens[j - 1];
        else a(j, l) = dens[j] * J(j, l) - dens[j - 1] * J(j - 1, l);
      }
  }
}

double clnlitheta(const Glm& g, int i, int k, const double* Y, double* MU, double phi) {
  double* Yw = const_cast<double*>(Y);  // the INVG and GAM guard writes into the responses
  const size_t i0 = at(g, i, 0);
  const double mu = MU[i0];
  double a = 1.0, b = 0.0, c = 0.0, sum = 0.0;
  // y ln mu: 0 for a response of 0, minus infinity for a mean of 0 under a response that is not
  // (taking ln 0 as 0 there let a fit run a category's probability to 0 and leave its cases out
  // of the likelihood)
  auto ylnmu = [&](int j) {
    const double y = Y[at(g, i, j)];
    return y == 0.0 ? 0.0 : std::log(MU[at(g, i, j)]) * y;
  };
  switch (g.dist) {
    case MUL:
    case BER:
    case POI:
      if (g.dist == POI) b = mu;
      for (int j = 0; j < k; ++j) sum += ylnmu(j);
      break;
    case NBIN: {
      const double y = Y[i0];
      if (phi == 0.0) {
        // the limit of the terms at a dispersion of 0: the Poisson likelihood, ln y! included
        double& m = MU[i0];
        if (m == 0.0) m = 1e-6;
        return (std::log(m) * y - m - std::lgamma(y + 1.0)) * g.w(i);
      }
      b = std::log1p(mu * phi) / phi;  // log1p: mu phi is small beside 1 near the bound
      // ln Gamma(y + 1/phi) - ln Gamma(1/phi) - ln y! of a count as ln(nu/y) + the sum of ln(1 +
      // nu/k), 0 < k < y (nu = 1/phi), terms of one sign: the difference of the log-gammas loses its
      // digits when phi is small, and that of the sum of ln(nu + k) and ln y! when y is large
      const double nu = 1.0 / phi;
      if (y == std::floor(y) && y >= 0.0 && y < 1e5) {
        if (y > 0.0) {
          c = std::log(nu / y);
          for (double k = 1.0; k < y; k += 1.0) c += std::log1p(nu / k);
        }
      } else if (nu > 1e7 && y < 1e3) {
        // the difference of two log-gammas of 1e7 and more by its expansion in 1/nu
        c = -lngamma(y + 1.0) + y * std::log(nu) + y * (y - 1.0) / (2.0 * nu) -
            y * (y - 1.0) * (2.0 * y - 1.0) / (12.0 * nu * nu);
      } else {
        c = lngamma(y + nu) - lngamma(y + 1.0) - lngamma(nu);
      }
      for (int j = 0; j < k; ++j) {
        double& m = MU[at(g, i, j)];
        if (m == 0.0) m = 1e-6;
        // ln(mu phi) - ln(1 + mu phi), which loses its digits when mu phi is large
        sum += -std::log1p(1.0 / (m * phi)) * Y[at(g, i, j)];
      }
      break;
    }
    case BIN: {
      // a mean outside 0 to 1 has no likelihood (a link that is not bounded can take it there)
      if (!(mu >= 0.0 && mu <= 1.0)) return NAN;
      const double y = Y[i0];
      b = mu < 1.0 ? (y - 1.0) * g.N[i] * std::log(1.0 - mu) : 0.0;
      for (int j = 0; j < k; ++j) sum += g.N[i] * ylnmu(j);
      break;
    }
    case NOR: {
      // -(y - mu)^2/(2 phi) - ln(2 pi phi)/2, the residual formed first: the terms (2 mu y - mu^2 -
      // y^2)/(2 phi) of the same value lose the digits of y^2 (a response far from 0)
      const double r = Y[i0] - mu;
      return (-(r * r) / (2.0 * phi) + (-0.5 * std::log(phi) - 0.5 * std::log(2.0 * kPi))) * g.w(i);
    }
    case INVG:
    case GAM: {
      if (Yw[i0] == 0.0) Yw[i0] = 1e-6;
      const double y = Y[i0];
      a = phi;
      if (g.dist == INVG) {
        if (!(mu > 0.0)) return NAN;  // no likelihood for a mean of 0 or less
        b = -1.0 / mu;
        c = -1.0 / (2.0 * phi * y) - 0.5 * std::log(phi * y * y * y) - 0.5 * std::log(2.0 * kPi);
        for (int j = 0; j < k; ++j) sum += -1.0 / (2.0 * MU[at(g, i, j)] * MU[at(g, i, j)]) * Y[at(g, i, j)];
      } else {
        b = std::log(mu);
        c = (std::log(y) - std::log(phi)) / phi - std::log(y) - lngamma(1.0 / phi);
        for (int j = 0; j < k; ++j) sum += -1.0 / MU[at(g, i, j)] * Y[at(g, i, j)];
      }
      break;
    }
    default: return 0.0;
  }
  return ((sum - b) / a + c) * g.w(i);
}

double lnlconstant(const Glm& g) {
  double c = 0.0;
  for (int i = 0; i < g.ncases; ++i) {
    const double y = g.y(i, 0);
    if (g.dist == POI) {
      c -= g.w(i) * std::lgamma(y + 1.0);
    } else if (g.dist == BIN) {
      const double n = g.N[i], s = n * y;
      c += g.w(i) * (std::lgamma(n + 1.0) - std::lgamma(s + 1.0) - std::lgamma(n - s + 1.0));
    }
  }
  return c;
}

double clnltheta(const Glm& g, int k, const double* Y, double* MU, double phi) {
  CompensatedSum L;
  if (g.dist == MUL || g.dist == BER || g.dist == POI) {
    // the terms of clnlitheta, but a term ln(mu) y that is a zero (y = 0 with a finite mean of
    // 0 or more) is not formed: the sum, which starts at +0, is never -0, so a zero term, of
    // either sign, leaves it as it is
    constexpr double big = std::numeric_limits<double>::max();
    auto zero = [](double y, double mu) { return (y == 0.0) & (mu >= 0.0) & (mu <= big); };
    auto term = [](double y, double mu) { return std::log(mu) * y; };  // -inf for a mean of 0 under y > 0
    const bool poisson = g.dist == POI;
    const size_t n = static_cast<size_t>(g.ncases);
    for (int i = 0; i < g.ncases; ++i) {
      double sum = 0.0;
      if (k == 2) {
        // two categories, mostly one of them observed: the other one's term is picked without
        // a branch on the data
        const bool zero0 = zero(Y[i], MU[i]), zero1 = zero(Y[n + i], MU[n + i]);
        if (zero0 != zero1) {
          const size_t other = i + n * static_cast<size_t>(zero0);
          sum += term(Y[other], MU[other]);
        } else if (!zero0) {
          sum += term(Y[i], MU[i]);
          sum += term(Y[n + i], MU[n + i]);
        }
      } else {
        for (int j = 0; j < k; ++j) {
          const double mu = MU[at(g, i, j)], y = Y[at(g, i, j)];
          if (!zero(y, mu)) sum += term(y, mu);
        }
      }
      const double a = 1.0, b = poisson ? MU[i] : 0.0, c = 0.0;
      L.add(((sum - b) / a + c) * g.w(i));
    }
    return L.value();
  }
  for (int i = 0; i < g.ncases; ++i) L.add(clnlitheta(g, i, k, Y, MU, phi));
  return L.value();
}

void gradinfo(engines::UnitTable* u, int unit, const Glm& g, int npar, double phi, const double* MU,
              const double* theta, double* AUGH, int& ierr) {
  const int ntri = npar * (npar + 1) / 2;
  std::fill(AUGH, AUGH + ntri + npar + 1, 0.0);
  if (g.dist < MUL || g.dist > GAM) return;
  if (g.dist != MUL) return singleSums<Scores::None>(g, npar, phi, MU, AUGH, ScoreOut{});
  CaseWork w(g, npar);
  std::vector<double> s(npar), H(ntri);
  for (int i = 0; i < g.ncases; ++i) {
    if (!caseScore(u, unit, g, npar, i, phi, MU, theta, w, s.data(), H.data(), ierr)) return;
    const double wt = g.w(i);
    for (int k = 0; k < npar; ++k) AUGH[ntri + k] += wt * s[k];
    for (int l = 0; l < ntri; ++l) AUGH[l] += wt * H[l];
  }
}

bool ordinalInformation(const Glm& g, int npar, const double* theta, double* AUGH, double* gradient) {
  const int neq = g.neq, nslopes = npar - neq;
  std::fill(AUGH, AUGH + npar * (npar + 1) / 2, 0.0);
  if (gradient) std::fill(gradient, gradient + npar, 0.0);
  // density f and its derivative df of the cumulative distribution at x
  auto density = [&](double x, double& f, double& df) {
    if (g.link == OLOGIT) {
      const double F = 1.0 / (1.0 + std::exp(-x));
      f = F * (1.0 - F);
      df = f * (1.0 - 2.0 * F);
    } else if (g.link == OPROBIT) {
      f = normalDensity(x);
      df = -x * f;
    } else {
      const double e = std::exp(x);
      f = std::exp(x - e);
      df = f * (1.0 - e);
    }
  };
  std::vector<double> eta(neq), F(neq + 2), f(neq + 2), df(neq + 2), s(npar);
  for (int i = 0; i < g.ncases; ++i) {
    double xb = 0.0;
    for (int k = 0; k < nslopes; ++k) xb += g.x(i, k) * theta[neq + k];
    // the cut points 0 and neq + 1 lie at minus and plus infinity
    F[0] = f[0] = df[0] = 0.0;
    F[neq + 1] = 1.0;
    f[neq + 1] = df[neq + 1] = 0.0;
    for (int j = 1; j <= neq; ++j) {
      const double e = theta[j - 1] + xb;
      F[j] = cumulative(g.link, e);
      density(e, f[j], df[j]);
    }
    const double wt = g.w(i);
    // l = ln(F_j - F_(j-1)); u_j, the derivative of cut point j, is 1 at threshold j and x at
    // the slopes: d2l = (df_j u_j u_j' - df_(j-1) u_(j-1) u_(j-1)') / p - s s', s = dl
    for (int c = 1; c <= g.ncat; ++c) {
      const double y = g.y(i, c - 1);
      if (y == 0.0) continue;
      const double p = F[c] - F[c - 1];
      if (!(p > 0.0)) return false;
      auto u = [&](int j, int k) {  // component k (zero-based) of u_j; u_0 = u_(neq+1) = 0
        if (j < 1 || j > neq) return 0.0;
        return k < neq ? (k == j - 1 ? 1.0 : 0.0) : g.x(i, k - neq);
      };
      for (int k = 0; k < npar; ++k) s[k] = (f[c] * u(c, k) - f[c - 1] * u(c - 1, k)) / p;
      if (gradient)
        for (int k = 0; k < npar; ++k) gradient[k] += wt * y * s[k];
      int m = 0;
      for (int k = 0; k < npar; ++k)
        for (int l = 0; l <= k; ++l, ++m) {
          const double d2 = (df[c] * u(c, k) * u(c, l) - df[c - 1] * u(c - 1, k) * u(c - 1, l)) / p - s[k] * s[l];
          AUGH[m] -= wt * y * d2;
        }
    }
  }
  return true;
}

void gradient(engines::UnitTable* u, int unit, const Glm& g, int npar, double phi, const double* MU,
              const double* theta, double* FDOT, int& ierr) {
  if (g.dist > MUL && g.dist <= GAM) {  // every score is written
    std::vector<double> sums(npar * (npar + 1) / 2 + npar, 0.0);
    ScoreOut out;
    out.FDOT = FDOT;
    return singleSums<Scores::Cases>(g, npar, phi, MU, sums.data(), out);
  }
  std::fill(FDOT, FDOT + static_cast<size_t>(g.ncases) * npar, 0.0);
  if (g.dist != MUL) return;
  CaseWork w(g, npar);
  std::vector<double> s(npar);
  for (int i = 0; i < g.ncases; ++i) {
    if (!caseScore(u, unit, g, npar, i, phi, MU, theta, w, s.data(), nullptr, ierr)) return;
    for (int k = 0; k < npar; ++k) FDOT[static_cast<size_t>(k) * g.ncases + i] = g.w(i) * s[k];
  }
}

void gradscores(engines::UnitTable* u, int unit, const Glm& g, int npar, double phi, const double* MU,
                const double* theta, double* FDOT, double* AUGH, int& ierr) {
  if (g.dist != MUL && g.dist >= MUL && g.dist <= GAM) {
    std::fill(AUGH, AUGH + npar * (npar + 1) / 2 + npar + 1, 0.0);
    ScoreOut out;
    out.FDOT = FDOT;
    return singleSums<Scores::Cases>(g, npar, phi, MU, AUGH, out);
  }
  gradient(u, unit, g, npar, phi, MU, theta, FDOT, ierr);
  gradinfo(u, unit, g, npar, phi, MU, theta, AUGH, ierr);
}

void gradtotals(const Glm& g, int npar, double phi, const double* MU, const std::vector<int>& sizes,
                double* totals, double* AUGH) {
  std::fill(AUGH, AUGH + npar * (npar + 1) / 2 + npar + 1, 0.0);
  std::fill(totals, totals + sizes.size() * npar, 0.0);
  ScoreOut out;
  out.sizes = sizes.data();
  out.groups = static_cast<int>(sizes.size());
  out.totals = totals;
  singleSums<Scores::Groups>(g, npar, phi, MU, AUGH, out);
}

NumWork::NumWork(const Glm& g, int npar)
    : mu(static_cast<size_t>(g.ncases) * g.ncat), L0(g.ncases), e(npar), t0(npar), ti(npar), tj(npar), tij(npar) {}

namespace {
// The means at t in w.mu; with the dispersion flag phi takes the last parameter.
void means(const Glm& g, int npar, int dispersion, double& phi, const std::vector<double>& t, NumWork& w) {
  nextmu(g, t.data(), w.mu.data());
  if (dispersion != 0) phi = t[npar - 1];
}

double total(const Glm& g, int npar, int dispersion, double& phi, const std::vector<double>& t, NumWork& w) {
  means(g, npar, dispersion, phi, t, w);
  return clnltheta(g, g.ncat, g.Y, w.mu.data(), phi);
}

// Difference steps of the parameters, each a thousandth of its standard error as the curvature
// of the log-likelihood along it gives it (free of the units of the data: a step fixed in the
// parameter's own units is all rounding for one parameter and leaves the model for another, a
// dispersion of 1e-6), and the parameter vector theta in w.t0. The curvature is first resolved
// above the rounding of the log-likelihood with a step grown or shrunk by tens; a dispersion
// steps by at most a tenth of itself.
void steps(const Glm& g, int npar, int dispersion, double& phi, const double* theta, NumWork& w) {
  w.t0.assign(theta, theta + npar);
  const double L0 = total(g, npar, dispersion, phi, w.t0, w);
  const double resolved = 1e-7 * std::max(1.0, std::fabs(L0));
  for (int k = 0; k < npar; ++k) {
    const bool positive = dispersion != 0 && k == npar - 1;
    double e = std::fabs(theta[k]) > 0.0 ? 1e-4 * std::fabs(theta[k]) : 1e-5;
    double d2 = 0.0;
    for (int tries = 0; tries < 40; ++tries) {
      w.ti = w.t0;
      w.ti[k] += e;
      const double up = total(g, npar, dispersion, phi, w.ti, w);
      w.ti[k] = w.t0[k] - e;
      const double down = total(g, npar, dispersion, phi, w.ti, w);
      d2 = up - 2.0 * L0 + down;
      if (!std::isfinite(d2)) {
        e *= 0.1;
        continue;
      }
      if (std::fabs(d2) > resolved) break;
      if (positive && 10.0 * e > 0.5 * std::fabs(theta[k])) break;
      e *= 10.0;
    }
    double step = std::isfinite(d2) && d2 != 0.0 ? 1e-3 * e / std::sqrt(std::fabs(d2)) : e;
    if (!(step > 0.0) || !std::isfinite(step)) step = e;
    if (positive) step = std::min(step, 0.1 * std::fabs(theta[k]));
    if (!(step > 0.0)) step = 1e-5;
    w.e[k] = step;
  }
}

// The Hessian by central differences (and with grad the gradient): errors of the order of the
// square of the step, a millionth of the curvature, where forward differences leave a thousandth.
void hessian(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* H, double* grad,
             NumWork& w) {
  steps(g, npar, dispersion, phi, theta, w);
  const std::vector<double>& e = w.e;
  const double L0 = total(g, npar, dispersion, phi, w.t0, w);
  auto at = [&](int i, double si, int j, double sj) {
    w.tij = w.t0;
    w.tij[i] += si * e[i];
    w.tij[j] += sj * e[j];
    return total(g, npar, dispersion, phi, w.tij, w);
  };
  int m = 0;
  for (int i = 0; i < npar; ++i) {
    for (int j = 0; j < i; ++j, ++m)
      H[m] = (at(i, 1, j, 1) - at(i, 1, j, -1) - at(i, -1, j, 1) + at(i, -1, j, -1)) / (4.0 * e[i] * e[j]);
    const double up = at(i, 1, i, 0), down = at(i, -1, i, 0);
    H[m++] = (up - 2.0 * L0 + down) / (e[i] * e[i]);
    if (grad) grad[i] = (up - down) / (2.0 * e[i]);
  }
  means(g, npar, dispersion, phi, w.t0, w);
}
}  // namespace

void numgrad(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* G, NumWork& w) {
  std::fill(G, G + static_cast<size_t>(g.ncases) * npar, 0.0);
  steps(g, npar, dispersion, phi, theta, w);
  // central differences (w.L0 holds the case values below the point)
  for (int k = 0; k < npar; ++k) {
    w.ti = w.t0;
    w.ti[k] -= w.e[k];
    means(g, npar, dispersion, phi, w.ti, w);
    for (int i = 0; i < g.ncases; ++i) w.L0[i] = clnlitheta(g, i, g.ncat, g.Y, w.mu.data(), phi);
    w.ti[k] += 2.0 * w.e[k];
    means(g, npar, dispersion, phi, w.ti, w);
    for (int i = 0; i < g.ncases; ++i)
      G[static_cast<size_t>(k) * g.ncases + i] =
          (clnlitheta(g, i, g.ncat, g.Y, w.mu.data(), phi) - w.L0[i]) / (2.0 * w.e[k]);
  }
  means(g, npar, dispersion, phi, w.t0, w);
}

void numhess(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* H, NumWork& w) {
  hessian(g, npar, dispersion, phi, theta, H, nullptr, w);
}

void numghess(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* AUGH,
              NumWork& w) {
  const int ntri = npar * (npar + 1) / 2;
  std::fill(AUGH, AUGH + ntri + npar + 1, 0.0);
  hessian(g, npar, dispersion, phi, theta, AUGH, AUGH + ntri, w);
}

void gradhess(const Glm& g, int npar, double phi, const double* MU, double* AUGH) {
  const int ntri = npar * (npar + 1) / 2;
  std::fill(AUGH, AUGH + ntri + npar + 1, 0.0);
  const int p = std::min(npar, g.ncov);
  for (int i = 0; i < g.ncases; ++i) {
    const double y = g.y(i, 0), mu = MU[at(g, i, 0)], r = y - mu, w = g.w(i);
    double a0 = 1.0, e1 = 0.0, e2 = 0.0;
    const double Ni = g.N ? g.N[i] : 1.0;
    switch (g.dist) {
      case BER: e1 = 1.0 / mu + 1.0 / (1.0 - mu); e2 = 1.0 / ((1.0 - mu) * (1.0 - mu)) - 1.0 / (mu * mu); break;
      case POI: e1 = 1.0 / mu; e2 = -1.0 / (mu * mu); break;
      case BIN:
        e1 = Ni / mu + Ni / (1.0 - mu);
        e2 = Ni / ((1.0 - mu) * (1.0 - mu)) - Ni / (mu * mu);
        break;
      case NOR: a0 = 2.0 * phi; e1 = 2.0; e2 = 0.0; break;
      case INVG: a0 = phi; e1 = 1.0 / (mu * mu * mu); e2 = -3.0 / (mu * mu * mu * mu); break;
      case GAM: a0 = phi; e1 = 1.0 / (mu * mu); e2 = -2.0 / (mu * mu * mu); break;
      case NBIN: {
        // dl/dmu = (y - mu) / (mu (1 + phi mu)): e1 the reciprocal of the variance, e2 its derivative
        const double v = mu * (1.0 + phi * mu);
        e1 = 1.0 / v;
        e2 = -(1.0 + 2.0 * phi * mu) / (v * v);
        break;
      }
      default: break;
    }
    if (mu == 0.0) e1 = e2 = 0.0;
    double s2 = 0.0;
    switch (g.link) {
      case LOGIT: s2 = mu - 3.0 * mu * mu + 2.0 * mu * mu * mu; break;
      case CLL: s2 = -(1.0 - mu) * std::log(1.0 - mu) * (1.0 + std::log(1.0 - mu)); break;
      case PROBIT: {
        const double z = quantile(mu);
        s2 = -z * normalDensity(z);
        break;
      }
      case LOG: s2 = mu; break;
      case PWR: {
        const double n = g.npow;
        s2 = ((1.0 - n) / (n * n)) * std::pow(mu, 1.0 - 2.0 * n);
        break;
      }
      default: break;
    }
    double d = 0.0, v = 0.0;
    cdmu_ideta_i(g, i, 1, MU, &d);
    csigma_i(g, i, 1, MU, phi, &v);
    for (int k = 0; k < p; ++k) AUGH[ntri + k] += (w * d / v) * r * g.x(i, k);
    const double q = w * (r * (d * d * e2 + e1 * s2) - e1 * d * d) / a0;
    int m = 0;
    for (int k = 0; k < npar; ++k)
      for (int l = 0; l <= k; ++l, ++m)
        if (k < p) AUGH[m] += q * g.x(i, k) * g.x(i, l);
  }
}

void psigradhess(const Glm& g, int npar, double phi, const double* MU, double* AUGH) {
  const int p = npar - 1, ptri = p * (p + 1) / 2, ntri = npar * (npar + 1) / 2;
  std::vector<double> weights(static_cast<size_t>(ptri) + p + 1, 0.0);
  gradhess(g, p, phi, MU, weights.data());
  std::fill(AUGH, AUGH + ntri + npar + 1, 0.0);
  std::copy(weights.begin(), weights.begin() + ptri, AUGH);
  std::copy(weights.begin() + ptri, weights.begin() + ptri + p, AUGH + ntri);
  double* cross = AUGH + ptri;  // row npar: the weights and the dispersion, then the dispersion's own
  for (int i = 0; i < g.ncases; ++i) {
    const double y = g.y(i, 0), mu = MU[at(g, i, 0)], w = g.w(i), r = y - mu;
    double first = 0.0, second = 0.0;
    psiterms(g, y, mu, phi, first, second);
    AUGH[ntri + p] += w * first;
    cross[p] += w * second;
    // the derivative in phi of dl/dmu: -(y - mu)/(1 + phi mu)^2 (NBIN), -(y - mu)/(phi^2 V(mu)) (GAM, INVG)
    double e = 0.0;
    if (g.dist == NBIN) e = -r / ((1.0 + phi * mu) * (1.0 + phi * mu));
    else if (g.dist == GAM) e = -r / (phi * phi * mu * mu);
    else if (g.dist == INVG) e = -r / (phi * phi * mu * mu * mu);
    if (mu == 0.0) e = 0.0;
    double d = 0.0;
    cdmu_ideta_i(g, i, 1, MU, &d);
    for (int k = 0; k < p && k < g.ncov; ++k) cross[k] += w * e * d * g.x(i, k);
  }
}

bool ordinalHessian(const Glm& g, int npar, const double* theta, double* AUGH) {
  const int neq = g.neq, ntri = npar * (npar + 1) / 2;
  std::fill(AUGH, AUGH + ntri + npar + 1, 0.0);
  std::vector<double> alpha, t(theta, theta + npar);
  thresholds(g, theta, alpha);
  std::copy(alpha.begin(), alpha.end(), t.begin());
  std::vector<double> info(ntri), grad(npar);
  Glm direct = g;
  direct.thrinc = 0;
  if (!ordinalInformation(direct, npar, t.data(), info.data(), grad.data())) return false;
  const bool increments = g.thrinc == 1 && (g.link == OPROBIT || g.link == OCLL);
  // the Jacobian of the thresholds in the increments: alpha_j = theta_1 + sum_{2 <= l <= j} exp(theta_l)
  auto J = [&](int j, int l) {  // zero-based, d t_j / d theta_l
    if (!increments || j >= neq || l >= neq) return j == l ? 1.0 : 0.0;
    if (l == 0) return 1.0;
    return l <= j ? std::exp(theta[l]) : 0.0;
  };
  auto I = [&](int a, int b) { return info[sindex_ij(std::max(a, b) + 1, std::min(a, b) + 1) - 1]; };
  for (int k = 0; k < npar; ++k) {
    double s = 0.0;
    for (int j = 0; j < npar; ++j) s += J(j, k) * grad[j];
    AUGH[ntri + k] = s;
  }
  for (int k = 0; k < npar; ++k)
    for (int l = 0; l <= k; ++l) {
      double s = 0.0;
      for (int a = 0; a < npar; ++a) {
        const double ja = J(a, k);
        if (ja == 0.0) continue;
        for (int b = 0; b < npar; ++b) s += ja * I(a, b) * J(b, l);
      }
      // the Hessian, minus the information, with the second derivatives of the thresholds in
      // the increments: d2 alpha_j / d theta_l^2 = exp(theta_l) for 2 <= l <= j
      double h = -s;
      if (increments && k == l && k > 0 && k < neq)
        for (int j = k; j < neq; ++j) h += std::exp(theta[k]) * grad[j];
      AUGH[sindex_ij(k + 1, l + 1) - 1] = h;
    }
  return true;
}

void psiterms(const Glm& g, double y, double mu, double phi, double& first, double& second) {
  first = second = 0.0;
  if (g.dist == NBIN) {
    // the term is sum_{k<y} ln(1 + k phi) + y ln mu - ln y! - y ln(1 + phi mu) - ln(1 + phi mu)/phi,
    // differentiated in forms that keep their digits as phi goes to 0 (where the derivative is
    // ((y - mu)^2 - y)/2): s1 = sum k/(1 + k phi), s2 = sum (k/(1 + k phi))^2, and the last term's
    // derivative mu^2 q(phi mu) with q(x) = (x/(1 + x) - ln(1 + x))/x^2
    const double x = phi * mu, M = 1.0 + x;
    double s1 = 0.0, s2 = 0.0;
    if (y == std::floor(y) && y >= 0.0 && y < 1e5) {
      for (double k = 1.0; k < y; k += 1.0) {
        const double t = k / (1.0 + k * phi);
        s1 += t;
        s2 += t * t;
      }
    } else {
      // by the digamma and trigamma functions of nu = 1/phi
      const double nu = 1.0 / phi;
      const double d1 = digamma(y + nu) - digamma(nu), d2 = trigamma(y + nu) - trigamma(nu);
      s1 = -d1 * nu * nu + y / phi;
      s2 = y / (phi * phi) - (d2 * nu + 2.0 * d1) * nu * nu * nu;
    }
    double q = 0.0, dq = 0.0;
    if (std::fabs(x) < 1e-2) {
      // the series q = sum_j (-1)^(j+1) (j+1)/(j+2) x^j and its derivative
      double p = 1.0;
      for (int j = 0; j < 12; ++j, p *= x) {
        const double sign = j % 2 == 0 ? -1.0 : 1.0;
        q += sign * (j + 1.0) / (j + 2.0) * p;
        dq -= sign * (j + 1.0) * (j + 2.0) / (j + 3.0) * p;
      }
    } else {
      const double L = std::log1p(x), r = x / M - L;
      q = r / (x * x);
      dq = -1.0 / (x * M * M) - 2.0 * r / (x * x * x);
    }
    first = s1 - y * mu / M - mu * mu * q;
    second = -s2 + y * mu * mu / (M * M) - mu * mu * mu * dq;
  } else if (g.dist == INVG) {
    first = y / (2.0 * mu * mu * phi * phi) - 1.0 / (mu * phi * phi) + 1.0 / (2.0 * y * phi * phi) - 1.0 / (2.0 * phi);
    second = 2.0 / (mu * phi * phi * phi) - y / (mu * mu * phi * phi * phi) - 1.0 / (y * phi * phi * phi) +
             1.0 / (2.0 * phi * phi);
  } else if (g.dist == GAM) {
    // ln Gamma(1/phi) differentiated in closed form: differences of it lose the curvature,
    // a small remainder of two large terms, when phi is small
    const double nu = 1.0 / phi, dig = digamma(nu);
    const double gg = (y / mu - std::log(y) + std::log(mu) + std::log(phi) - 1.0) / (phi * phi);
    first = gg + dig * nu * nu;
    second = 1.0 / (phi * phi * phi) - 2.0 * gg / phi - (trigamma(nu) * nu + 2.0 * dig) * nu * nu * nu;
  }
}

void psighess(const Glm& g, const double* MU, double phi, double* D) {
  D[0] = D[1] = D[2] = 0.0;
  for (int i = 0; i < g.ncases; ++i)
    for (int j = 0; j < g.ncat; ++j) {
      double first = 0.0, second = 0.0;
      psiterms(g, g.y(i, j), MU[at(g, i, j)], phi, first, second);
      D[0] += g.w(i) * second;
      D[1] += g.w(i) * first;
    }
}

void npsighess(const Glm& g, double* MU, double phi, double* D) {
  constexpr double h = 1e-5, invh = 1.0 / h, invh2 = 1.0 / (h * h);
  D[2] = 0.0;
  const double L0 = clnltheta(g, g.ncat, g.Y, MU, phi);
  const double L1 = clnltheta(g, g.ncat, g.Y, MU, phi + h);
  const double L2 = clnltheta(g, g.ncat, g.Y, MU, phi + h + h);
  D[1] = (L1 - L0) * invh;
  D[0] = (L2 - 2.0 * L1 + L0) * invh2;
}

void cphi(const Glm& g, int npar, double* MU, double phi, int scaleCode, double& stat, int& idf, double& scale,
          double known) {
  stat = 0.0;
  long double df = 0.0L;
  for (int i = 0; i < g.ncases; ++i) df += static_cast<long double>(g.w(i));
  df -= npar;
  idf = static_cast<int>(df);
  if (scaleCode == 3) {
    const int k = g.dist == MUL || g.dist == BER ? g.neq + 1 : g.neq;
    // the indicator responses of the multinomial and Bernoulli models (0 and 1, checked on
    // reading) are their own saturated means: every term is 1 ln 1 or left out, 0
    if (g.dist == MUL || g.dist == BER) {
      const double Lm = std::isnan(known) ? clnltheta(g, k, g.Y, MU, phi) : known;
      stat = 2.0 * (0.0 - Lm);
      const double d = static_cast<double>(df);
      scale = std::sqrt(stat / d);
      return;
    }
    // the saturated model's means are the responses, in a copy: the guard of a negative-binomial
    // mean of 0 writes into the means it is given, which must not be the responses (the Pearson
    // statistic and every later use read them); a count of 0 takes the smallest double, the
    // limit of its term
    std::vector<double> saturated(g.Y, g.Y + static_cast<size_t>(g.ncases) * k);
    if (g.dist == NBIN)
      for (double& y : saturated)
        if (y == 0.0) y = std::numeric_limits<double>::min();
    // each case's difference of the saturated and the model's term, summed: the difference of the
    // two sums loses the digits of terms large beside it (counts in millions, a response far from 0)
    CompensatedSum deviance;
    for (int i = 0; i < g.ncases; ++i)
      deviance.add(clnlitheta(g, i, k, g.Y, saturated.data(), phi) - clnlitheta(g, i, k, g.Y, MU, phi));
    stat = 2.0 * deviance.value();
  } else if (scaleCode == 4) {
    std::vector<double> S(g.neq * (g.neq + 1) / 2);
    CompensatedSum pearson;
    for (int i = 0; i < g.ncases; ++i) {
      csigma_i(g, i, g.neq, MU, phi, S.data());
      double sum = 0.0;
      for (int j = 1; j <= g.neq; ++j) {
        const double r = g.y(i, j - 1) - MU[at(g, i, j - 1)];
        sum += r * r / S[sindex_ij(j, j) - 1];
      }
      pearson.add(g.w(i) * sum);
    }
    stat = pearson.value();
  }
  const double d = static_cast<double>(df);
  scale = g.dist == GAM ? d / stat : std::sqrt(stat / d);
}

int presiduals(engines::UnitTable& u, int unit, const Glm& g, const double* MU, double sigma, const double* V) {
  const int n = g.ncases;
  CsvExport out(u, unit);
  double* mu = const_cast<double*>(MU);  // the log-likelihood routine takes the means writable
  if (g.dist == MUL) {
    std::vector<std::string> names;
    for (int j = 1; j <= g.neq; ++j) names.push_back(std::to_string(j));
    out.names(names);
    std::vector<double> row(g.neq);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < g.neq; ++j) row[j] = g.y(i, j) - MU[at(g, i, j)];
      out.row(row);
    }
  } else {
    out.names({"Raw", "Pearson", "Deviance", "Lilelihd", "SPearson", "SDevianc"});
    const int p = g.ncov;
    std::vector<double> x(p), Vx(p);
    auto signOf = [](double raw, double value) { return raw >= 0.0 ? value : -value; };
    for (int i = 0; i < n; ++i) {
      double raw = g.y(i, 0) - MU[at(g, i, 0)];
      if (g.dist == BIN) raw *= g.N[i];
      double v = 0.0, d = 0.0;
      csigma_i(g, i, 1, MU, sigma, &v);
      cdmu_ideta_i(g, i, 1, MU, &d);
      const double w = g.W[i] * g.F[i] * d * d / v;
      if (g.dist == BIN) v *= g.N[i] * g.N[i];
      // the leverage of the case alone: w x' V x
      for (int k = 0; k < p; ++k) x[k] = g.x(i, k);
      smpyx(V, p, x.data(), Vx.data());
      double xVx = 0.0;
      for (int k = 0; k < p; ++k) xVx += x[k] * Vx[k];
      const double h = w * xVx;
      const double pearson = raw * std::sqrt(g.W[i] / v);
      const double spearson = pearson / (sigma * std::sqrt(1.0 - h));
      const double li = clnlitheta(g, i, g.ncat, g.Y, mu, sigma);
      const double lsat = clnlitheta(g, i, g.ncat, g.Y, g.Y, sigma);
      const double deviance = signOf(raw, std::sqrt(2.0 * (lsat - li) / g.F[i]));
      const double sdeviance = deviance / (sigma * std::sqrt(1.0 - h));
      const double likelihood = signOf(raw, std::sqrt((1.0 - h) * sdeviance * sdeviance + h * spearson * spearson));
      out.row({raw, pearson, deviance, likelihood, spearson, sdeviance});
    }
  }
  return u.connected(unit) ? 0 : 1;
}

}  // namespace designfit
