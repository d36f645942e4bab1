/*
 * Integrates each unit's likelihood over its random coefficients: the amplitudes in closed form,
 * the nonlinear coefficients on a product grid of nodes. integrate inverts the covariance matrix,
 * splits the inverse into amplitude and nonlinear blocks, scales the grid and sets up the unit
 * constants. At each node it forms the curve sums of a unit and passes them to NodeSums::add,
 * which adds to the unit's totals in Integral. The ingral functions at the end run this same code
 * and differ only in their Member settings.
 */
#include <cmath>
#include <iostream>
#include <vector>

#include "driver/messages.h"
#include "matrix/invhs.h"
#include "matrix/packed.h"
#include "nonlinear/ml.h"
#include "shared/em_core.h"

namespace nivostat {

namespace {

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i - 1); }

// How a member treats a node whose exponent is at or below its floor.
enum class Floor { Tiny, Fixed, Zero };

// The settings in which the ingral functions differ; none of them changes during a run.
struct Member {
  double floorE;
  Floor floor;
  bool covariates;
  bool diagnosticsToReport;  // else standard error
  bool raiseZeroCross;       // exactly zero cross elements of P taken as 1e-8
};

// The curve of a component at unit amplitude, from its nonlinear coefficients.
double curve(int code, int sign, const double* phi, double t) {
  // Codes 1 to 3 read two coefficients from phi, 4 and 5 only one; nl1 in integrate relies on
  // these counts to find where the second component starts.
  switch (code) {
    case 1: return 1.0 / (1.0 + sign * std::exp(phi[0] - phi[1] * t));
    case 2: return std::exp(-phi[0] * std::exp(-phi[1] * t));
    case 3: return 1.0 + sign * std::exp(phi[0] - phi[1] * t);
    case 4: return std::pow(t, phi[0]);
    case 5: return std::exp(-phi[0] * t);
    default: return 0.0;
  }
}

// Reports and returns, so the integration goes on with whatever the inversion left.
void diagnostic(State& st, const Member& m, const std::string& text, int nz, int nn) {
  const std::string line = text + num(nz, 12) + num(nn, 12);
  if (m.diagnosticsToReport)
    out(st, " " + line);
  else
    std::cerr << line << '\n';
}

// The closed-form part over the amplitudes at one node of one unit, and the node's value h
// with its moment sums.
class NodeSums {
 public:
  NodeSums(const MlProblem& pr, const Member& m, int mode, double sigma2, const std::vector<double>& paa,
           const std::vector<double>& pna, Integral& out)
      : pr_(pr), m_(m), mode_(mode), s2_(sigma2), paa_(paa), pna_(pna), out_(out) {}

  // g: the unit's sums Σ f_c·f_d (packed k×k); sy: Σ y·f_c; mu: the unit's means; udev: the
  // node's deviations; phi: its nonlinear coefficient values; w: its weight product.
  void add(int j, const double* g, const double* sy, const double* mu, const double* udev, const double* phi, double w,
           double cj) {
    const int k = pr_.k, q = pr_.q, r = pr_.r;
    // P_na'·u
    double pu[2] = {0.0, 0.0};
    // pna_ is stored with k values for each nonlinear coefficient, so d·k + c picks amplitude c.
    for (int c = 0; c < k; ++c)
      for (int d = 0; d < q; ++d) pu[c] += pna_[static_cast<size_t>(d * k + c)] * udev[d];
    double b[2], a[2], v[3], detM;
    if (k == 1) {
      // Given the node, the amplitudes are normal with precision M = G/σ² + Paa and mean M⁻¹b.
      // With g = 8, σ² = 2 and Paa = 1, M is 5 and v 0.2; with sy = 12, mu = 4 and pu = 0, b is 10
      // and the mean 2.
      const double mm = g[0] / s2_ + paa_[0];
      v[0] = 1.0 / mm;
      detM = mm;
      b[0] = sy[0] / s2_ + paa_[0] * mu[0] - pu[0];
      a[0] = v[0] * b[0];
    } else {
      const double m11 = paa_[0] + g[0] / s2_, m21 = paa_[1] + g[1] / s2_, m22 = paa_[2] + g[2] / s2_;
      // The same solution for two amplitudes, with the 2×2 inverse written out; v is packed as
      // (1,1), (2,1), (2,2). Any k other than 1 comes here, and the local arrays hold no more than
      // two amplitudes.
      detM = m11 * m22 - m21 * m21;
      v[0] = m22 / detM;
      v[1] = -m21 / detM;
      v[2] = m11 / detM;
      for (int c = 0; c < 2; ++c) b[c] = sy[c] / s2_ + paa_[at(c + 1, 1)] * mu[0] + paa_[at(c + 1, 2)] * mu[1] - pu[c];
      a[0] = v[0] * b[0] + v[1] * b[1];
      a[1] = v[1] * b[0] + v[2] * b[1];
    }
    // Completing the square in the amplitudes leaves ½a'b + mu'pu besides the unit constant cj.
    // The quadratic term of the node's own deviations is not added, because the weights have to
    // carry it.
    double e = cj;
    for (int c = 0; c < k; ++c) e += 0.5 * a[c] * b[c] + mu[c] * pu[c];
    double h;
    if (e > m_.floorE) {
      h = w * std::exp(e) / std::sqrt(detM);
    } else if (m_.floor == Floor::Tiny) {
      // The constant takes the place of exp(e), while the weight and the determinant still count.
      h = w / std::sqrt(detM) * 1.3799999952316284e-87;
    } else if (m_.floor == Floor::Fixed) {
      // Here neither the weight nor the determinant counts.
      h = 1.0e-50;
    } else {
      // The node adds nothing, not even moments; a unit with all its nodes at or below the floor
      // keeps fmarg 0.
      return;
    }
    out_.fmarg[u(j)] += h;
    if (mode_ != 2) return;
    // E[a a'] packed
    double eaa[3];
    // The second moment is the variance plus the product of the means; leaving out v would
    // understate both sigmai and vari.
    for (int c = 1; c <= k; ++c)
      for (int d = 1; d <= c; ++d) eaa[at(c, d)] = v[at(c, d)] + a[c - 1] * a[d - 1];
    double rss = 0.0;
    for (int c = 1; c <= k; ++c) {
      // The expected residual sum of squares without Σy², which does not depend on the node. With
      // sy = 6, g = 4, a = 1.5 and v = 0.1, eaa is 2.35 and rss = -18 + 9.4 = -8.6.
      rss -= 2.0 * sy[c - 1] * a[c - 1];
      for (int d = 1; d <= k; ++d) rss += g[at(c, d)] * eaa[at(c, d)];
    }
    out_.vari[u(j)] += h * rss;
    double* th = out_.thetai.data() + static_cast<size_t>((j - 1) * r);
    double* sg = out_.sigmai.data() + static_cast<size_t>((j - 1) * pr_.p);
    auto value = [&](int i) { return i <= k ? a[i - 1] : phi[i - k - 1]; };
    for (int i = 1; i <= r; ++i) {
      // These sums are weighted by h and not normalised; dividing by the unit's fmarg turns them
      // into conditional means.
      th[u(i)] += h * value(i);
      // Since l <= i, the first case pairs two amplitudes. In the other, the nonlinear value is
      // fixed at the node, so there is no covariance to add.
      for (int l = 1; l <= i; ++l) sg[at(i, l)] += h * (i <= k ? eaa[at(i, l)] : value(i) * value(l));
    }
  }

 private:
  const MlProblem& pr_;
  const Member& m_;
  int mode_;
  double s2_;
  const std::vector<double>& paa_;
  const std::vector<double>& pna_;
  Integral& out_;
};

void integrate(State& st, const MlProblem& pr, int mode, std::span<const double> beta, std::span<const double> phi,
               double sigma2, Integral& out, const Member& mem) {
  const int r = pr.r, k = pr.k, q = pr.q, p = pr.p, nu = pr.units;
  out.phiInv.assign(static_cast<size_t>(p), 0.0);
  out.fmarg.assign(static_cast<size_t>(nu), 0.0);
  // In other modes these three vectors keep their earlier contents, so they must not be read as
  // results of this call.
  if (mode == 2) {
    out.thetai.assign(static_cast<size_t>(nu * r), 0.0);
    out.sigmai.assign(static_cast<size_t>(nu * p), 0.0);
    out.vari.assign(static_cast<size_t>(nu), 0.0);
  }
  std::vector<int> iw(static_cast<size_t>(r));
  double d1 = 1.0, d2 = 1.0;
  int nz = 0, nn = 0;
  invhs(phi, r, out.phiInv, 1, d1, iw, nz, nn);
  if (nz + nn != 0) diagnostic(st, mem, "Inv(\xCE\xA6): nzp,nnp ", nz, nn);  // capital phi in UTF-8
  const std::vector<double>& pm = out.phiInv;
  // Coefficients are ordered with the k amplitudes first and the q nonlinear ones after them, in
  // beta and phi as well as in the inverse.
  std::vector<double> paa(static_cast<size_t>(k * (k + 1) / 2)), pna(static_cast<size_t>(q * k)),
      pnn(static_cast<size_t>(q * (q + 1) / 2));
  for (int c = 1; c <= k; ++c)
    for (int d = 1; d <= c; ++d) paa[at(c, d)] = pm[at(c, d)];
  for (int d = 1; d <= q; ++d) {
    for (int c = 1; c <= k; ++c) {
      double v = pm[at(k + d, c)];
      // An exact zero only; small non-zero elements stay as they are.
      if (mem.raiseZeroCross && v == 0.0) v = 1.0e-8;
      pna[static_cast<size_t>((d - 1) * k + c - 1)] = v;
    }
    for (int e = 1; e <= d; ++e) pnn[at(d, e)] = pm[at(k + d, k + e)];
  }
  std::vector<double> l(pnn.size());
  if (q == 1) {
    d2 = pnn[0];
    // Makes -½·pnn·dev² equal to -z²: pnn = 8 gives l = 0.5, and ½·8·0.25 = 1. The weights must
    // therefore contain the factor exp(-z²), as those of Gauss-Hermite quadrature do.
    l[0] = std::sqrt(2.0 / pnn[0]);
  } else {
    std::vector<int> iw2(static_cast<size_t>(q));
    invhs(pnn, q, pnn, 1, d2, iw2, nz, nn);
    if (nz + nn != 0)
      diagnostic(st, mem,
                 "Inv(\xCE\xA6"  // capital phi in UTF-8
                 "22), nzp,nnp ",
                 nz, nn);
    // pnn now holds its own inverse. Doubling it before the factorisation gives L·L' = 2·Pnn⁻¹,
    // the matrix form of the case q = 1.
    for (double& v : pnn) v *= 2.0;
    int nzero = 0, ier = 0;
    chol(pnn, q, l, nzero, ier);
  }
  const double rr = pr.obs / nu;
  // The part of -2 ln likelihood for one unit that fmarg leaves out. d2 enters through the change
  // of variables from deviations to nodes, as does -q·ln 2.
  out.c0 = (rr + q) * engines::kLn2Pi + rr * std::log(sigma2) + std::log(d1 * d2) - q * std::log(2.0);

  // unit means and constants
  std::vector<double> mu(static_cast<size_t>(nu * r)), cj(static_cast<size_t>(nu));
  for (int j = 0; j < nu; ++j) {
    double* m = mu.data() + static_cast<size_t>(j * r);
    for (int i = 0; i < r; ++i) {
      m[i] = beta[u(i + 1)];
      const int g = pr.gammaOf[u(i + 1)];
      // A negative gammaOf marks a coefficient without a covariate; z has r entries per unit, one
      // for each coefficient.
      if (mem.covariates && g >= 0) m[i] += pr.gamma[static_cast<size_t>(g)] * pr.z[static_cast<size_t>(j * r + i)];
    }
    double quad = 0.0;
    for (int c = 1; c <= k; ++c)
      for (int d = 1; d <= k; ++d) quad += paa[at(c, d)] * m[c - 1] * m[d - 1];
    // Holds the terms that are the same at every node, so they are computed once per unit.
    cj[u(j + 1)] = -0.5 * pr.vsysq[u(j + 1)] / sigma2 - 0.5 * quad;
  }

  // With code1 = 1 and code2 = 4, q is 3 and nl1 = 2, so the second component reads nl[2].
  const int nl1 = q - (pr.code2 > 0 ? (pr.code2 <= 3 ? 2 : 1) : 0);  // nonlinear coefficients of component 1
  NodeSums sums(pr, mem, mode, sigma2, paa, pna, out);
  std::vector<int> idx(static_cast<size_t>(q), 0);
  std::vector<double> z(static_cast<size_t>(q)), dev(static_cast<size_t>(q)), nl(static_cast<size_t>(q));
  // the grid nodes in order, the first coefficient's index varying slowest
  auto forEachNode = [&](auto&& body) {
    std::fill(idx.begin(), idx.end(), 0);
    const int nq = static_cast<int>(pr.nodes.size());
    for (;;) {
      // Works as an odometer: with q = 2 and three nodes it visits (0,0), (0,1), (0,2), (1,0) and
      // so on, nine in all. The body runs before any index is tested, so nodes must not be empty.
      double w = 1.0;
      for (size_t d = 0; d < z.size(); ++d) {
        z[d] = pr.nodes[static_cast<size_t>(idx[d])];
        w *= pr.weights[static_cast<size_t>(idx[d])];
        double s = 0.0;
        // Row d of the lower triangular factor times z, which gives the deviations their
        // correlation.
        for (size_t e = 0; e <= d; ++e) s += l[d * (d + 1) / 2 + e] * z[e];
        dev[d] = s;
      }
      body(w);
      int d = q - 1;
      for (; d >= 0; --d) {
        if (++idx[static_cast<size_t>(d)] < nq) break;
        idx[static_cast<size_t>(d)] = 0;
      }
      if (d < 0) break;
    }
  };
  const size_t len = std::max(pr.times.size(), static_cast<size_t>(1));
  std::vector<double> f1, f2;
  double g[3], sy[2];
  auto unitSums = [&](int j, size_t first, auto&& f1At, auto&& f2At) {
    // g is packed as (1,1), (2,1), (2,2). f2At is called only for k = 2, so with one amplitude the
    // second curve is never evaluated.
    g[0] = g[1] = g[2] = sy[0] = sy[1] = 0.0;
    for (int i = 0; i < pr.nObs[u(j)]; ++i) {
      const size_t o = first + static_cast<size_t>(i);
      const double y = pr.vecyi[o], a = f1At(o);
      g[0] += a * a;
      sy[0] += y * a;
      if (k == 2) {
        const double b = f2At(o);
        g[1] += a * b;
        g[2] += b * b;
        sy[1] += y * b;
      }
    }
  };
  std::vector<size_t> firstObs(static_cast<size_t>(nu) + 1, 0);
  // Running totals of nObs: units with 3 and 2 observations start at 0 and 3. The observations of
  // a unit must therefore be contiguous and in unit order.
  for (int j = 1; j <= nu; ++j) firstObs[u(j + 1)] = firstObs[u(j)] + static_cast<size_t>(pr.nObs[u(j)]);

  if (!mem.covariates) {
    f1.resize(len);
    f2.resize(len);
    // Without covariates all units share their means, so a node has the same coefficients for each
    // of them. The curves are computed once per distinct time and looked up through indtim, which
    // counts from zero.
    forEachNode([&](double w) {
      for (int d = 0; d < q; ++d) nl[u(d + 1)] = beta[u(k + d + 1)] + dev[u(d + 1)];
      for (size_t t = 0; t < pr.times.size(); ++t) {
        f1[t] = curve(pr.code1, pr.s1, nl.data(), pr.times[t]);
        if (k == 2) f2[t] = curve(pr.code2, pr.s2, nl.data() + nl1, pr.times[t]);
      }
      for (int j = 1; j <= nu; ++j) {
        unitSums(
            j, firstObs[u(j)], [&](size_t o) { return f1[static_cast<size_t>(pr.indtim[o])]; },
            [&](size_t o) { return f2[static_cast<size_t>(pr.indtim[o])]; });
        sums.add(j, g, sy, mu.data() + static_cast<size_t>((j - 1) * r), dev.data(), nl.data(), w, cj[u(j)]);
      }
    });
    return;
  }
  for (int j = 1; j <= nu; ++j) {
    const double* m = mu.data() + static_cast<size_t>((j - 1) * r);
    const size_t first = firstObs[u(j)];
    // With covariates the means differ between units, so the grid is run for each unit and the
    // curves are evaluated at its own times in vecxi.
    forEachNode([&](double w) {
      for (int d = 0; d < q; ++d) nl[u(d + 1)] = m[k + d] + dev[u(d + 1)];
      unitSums(
          j, first, [&](size_t o) { return curve(pr.code1, pr.s1, nl.data(), pr.vecxi[o]); },
          [&](size_t o) { return curve(pr.code2, pr.s2, nl.data() + nl1, pr.vecxi[o]); });
      sums.add(j, g, sy, m, dev.data(), nl.data(), w, cj[u(j)]);
    });
  }
}

// Values follow the field order of Member: floor exponent, floor treatment, covariates, report,
// raised zeros. Tiny and Fixed occur only without covariates.
constexpr Member kPlainSmall{-200.0, Floor::Tiny, false, false, false};
constexpr Member kPlainTwoAmp{-100.0, Floor::Fixed, false, false, false};
constexpr Member kPlainSix{-300.0, Floor::Zero, false, false, false};
constexpr Member kCovReport{-300.0, Floor::Zero, true, true, false};
constexpr Member kCovThree{-300.0, Floor::Zero, true, true, true};
constexpr Member kCovConsole{-300.0, Floor::Zero, true, false, false};

}  // namespace

// The generated functions share one signature, so a caller can switch between them without other
// changes.
#define NIVOSTAT_MEMBER(name, member)                                                                            \
  void name(State& st, const MlProblem& pr, int mode, std::span<const double> beta, std::span<const double> phi, \
            double sigma2, Integral& out) {                                                                      \
    integrate(st, pr, mode, beta, phi, sigma2, out, member);                                                     \
  }

NIVOSTAT_MEMBER(ingral2, kPlainSmall)
NIVOSTAT_MEMBER(ingral3, kPlainSmall)
NIVOSTAT_MEMBER(ingral4, kPlainTwoAmp)
NIVOSTAT_MEMBER(ingral5, kPlainTwoAmp)
NIVOSTAT_MEMBER(ingral6, kPlainSix)
NIVOSTAT_MEMBER(ingral2c, kCovReport)
NIVOSTAT_MEMBER(ingral3c, kCovThree)
NIVOSTAT_MEMBER(ingral4c, kCovConsole)
NIVOSTAT_MEMBER(ingral5c, kCovConsole)
NIVOSTAT_MEMBER(ingral6c, kCovConsole)

#undef NIVOSTAT_MEMBER

}  // namespace nivostat
