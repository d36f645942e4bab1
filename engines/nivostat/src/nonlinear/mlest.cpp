/*
 * Fits a mixed model of one or two curves by minimising −2 ln L per unit, with the unit
 * likelihoods obtained by numerical integration. nl_mlest lays out the parameters, inputml loads
 * starting values and observations, and optim_nlml iterates and hands over to mlClimb before
 * outputml is called. Each iteration calls hessml, which turns the working parameters into natural
 * ones and has estim integrate over the units. State passes between the calls in MlProblem and
 * MlState, so they must run in that order. Parameters are laid out as packed Φ, β, γ, σ², and the
 * vectors and matrices over all parameters rely on that order.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "driver/messages.h"
#include "matrix/factor.h"
#include "matrix/invhs.h"
#include "matrix/kron.h"
#include "matrix/packed.h"
#include "nonlinear/ml.h"
#include "shared/settle.h"
#include "shared/fortran_format.h"

namespace nivostat {

namespace {

using engines::UnitTable;

// Takes one-based row and column numbers and gives a zero-based offset into packed storage; isym
// counts from one, hence the subtraction.
size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i - 1); }

// Full symmetric order-n matrix from packed storage, and back.
std::vector<double> unpack(std::span<const double> a, int n) {
  // Column-major, like product below. Both (i, j) and (j, i) read the same packed element through
  // at, so the result is exactly symmetric.
  std::vector<double> f(static_cast<size_t>(n * n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) f[static_cast<size_t>((j - 1) * n + i - 1)] = a[at(i, j)];
  return f;
}

// c := a·b for full n×n matrices (column-major).
std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b, int n) {
  std::vector<double> c(static_cast<size_t>(n * n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < n; ++l) {
      const double blj = b[static_cast<size_t>(j * n + l)];
      // A zero factor adds nothing to the column, so the inner loop is skipped; this pays off for
      // sparse b.
      if (blj == 0.0) continue;
      for (int i = 0; i < n; ++i) c[static_cast<size_t>(j * n + i)] += a[static_cast<size_t>(l * n + i)] * blj;
    }
  return c;
}

// Packed P·M·P for packed symmetric P and M of order n.
std::vector<double> sandwich(std::span<const double> pm, std::span<const double> m, int n) {
  const auto pf = unpack(pm, n);
  const auto r = product(product(pf, unpack(m, n), n), pf, n);
  // Only the lower triangle is kept. That loses nothing, because P·M·P is symmetric when P and M
  // are.
  std::vector<double> out(static_cast<size_t>(n * (n + 1) / 2));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) out[at(i, j)] = r[static_cast<size_t>((j - 1) * n + i - 1)];
  return out;
}

}  // namespace

// Evaluates −2 ln L / N at the given parameters. The chosen integral leaves per-unit sums in `in`;
// mode 2 also turns these, in place, into posterior means and covariances and gathers their
// averages in mo. Other modes set only mo.f, so the remaining moments must not be read after them.
void estim(State& st, const MlProblem& pr, int mode, std::span<const double> beta, std::span<const double> phi,
           double sigma2, Integral& in, Moments& mo) {
  // Both tables are indexed by r − 2, so r must lie in 2 to 6; r = 4 picks ingral4 or ingral4c.
  static IntegrationMember* const plain[] = {ingral2, ingral3, ingral4, ingral5, ingral6};
  static IntegrationMember* const covariate[] = {ingral2c, ingral3c, ingral4c, ingral5c, ingral6c};
  const int r = pr.r, p = pr.p, nu = pr.units, nc = pr.ncov;
  (pr.ncov > 0 ? covariate : plain)[r - 2](st, pr, mode, beta, phi, sigma2, in);
  double sum = 0.0;
  // A marginal likelihood of 1e-75 or less counts as −173, just below ln(1e-75) ≈ −172.7. The sum
  // stays finite and the unit is still penalised. A NaN fails the comparison and takes the same
  // branch.
  for (double l : in.fmarg) sum += l > 1.0e-75 ? std::log(l) : -173.0;
  mo.f = in.c0 - 2.0 / nu * sum;
  if (mode != 2) return;
  double rss = 0.0;
  for (int j = 0; j < nu; ++j) {
    const double l = in.fmarg[static_cast<size_t>(j)];
    const bool ok = l > 1.0e-75;
    double& v = in.vari[static_cast<size_t>(j)];
    // The integrals are not yet divided by the unit's marginal likelihood l. Where l is too small
    // to divide by, the unit falls back on its raw sum of squares, and below on β and Φ, as if its
    // data said nothing about its coefficients.
    v = ok ? v / l + pr.vsysq[static_cast<size_t>(j)] : pr.vsysq[static_cast<size_t>(j)];
    rss += v;
    double* m = in.thetai.data() + static_cast<size_t>(j * r);
    double* s = in.sigmai.data() + static_cast<size_t>(j * p);
    for (int i = 1; i <= r; ++i) {
      // The mean has to be normalised before row i of the covariance, which subtracts products of
      // normalised means; the means for k ≤ i are ready by then. With a normalised second moment
      // of 5 and a mean of 2, the variance is 5 − 4 = 1.
      m[u(i)] = ok ? m[u(i)] / l : beta[u(i)];
      for (int k = 1; k <= i; ++k) s[at(i, k)] = ok ? s[at(i, k)] / l - m[u(i)] * m[u(k)] : phi[at(i, k)];
    }
  }
  mo.sigma2New = rss / pr.obs;
  mo.mbar.assign(static_cast<size_t>(r), 0.0);
  mo.sbar.assign(static_cast<size_t>(p), 0.0);
  if (nc > 0) {
    mo.covGrad.assign(static_cast<size_t>(nc), 0.0);
    mo.covInfo.assign(static_cast<size_t>(nc * (nc + 1) / 2), 0.0);
    mo.covCross.assign(static_cast<size_t>(nc * r), 0.0);
  }
  const auto pf = unpack(in.phiInv, r);
  std::vector<double> e(static_cast<size_t>(r)), w1(static_cast<size_t>(nc * r)), c, w1c(static_cast<size_t>(nc * r));
  for (int j = 0; j < nu; ++j) {
    const double* m = in.thetai.data() + static_cast<size_t>(j * r);
    const double* v = in.sigmai.data() + static_cast<size_t>(j * p);
    std::fill(w1.begin(), w1.end(), 0.0);
    for (int i = 1; i <= r; ++i) {
      const int g = pr.gammaOf[u(i)];
      const double zi = g >= 0 ? pr.z[static_cast<size_t>(j * r) + u(i)] : 0.0;
      // gz is the covariate's share of this coefficient, γ·z, or zero without a covariate. Then e
      // is the posterior mean's distance from its prediction β + γ·z, while mbar collects the mean
      // without that share, which makes it directly comparable with β.
      const double gz = g >= 0 ? pr.gamma[static_cast<size_t>(g)] * zi : 0.0;
      e[u(i)] = m[u(i)] - (gz + beta[u(i)]);
      mo.mbar[u(i)] += m[u(i)] - gz;
      // W1 = X'·P: row g of W1 is z_i times row i of P
      if (g >= 0)
        for (int l = 1; l <= r; ++l)
          w1[static_cast<size_t>(g + nc * (l - 1))] = zi * pf[static_cast<size_t>((l - 1) * r + i - 1)];
    }
    if (nc > 0) {
      std::vector<double> cm(static_cast<size_t>(p));
      // C is the prior covariance minus the posterior one, so it measures how much the unit's data
      // narrowed the coefficients. It weights the unit's contribution to the information.
      for (size_t k = 0; k < cm.size(); ++k) cm[k] = phi[k] - v[k];
      c = unpack(cm, r);
      // w1c = W1·C (nc×r)
      std::fill(w1c.begin(), w1c.end(), 0.0);
      for (int a = 0; a < nc; ++a)
        for (int b = 0; b < r; ++b) {
          double s = 0.0;
          for (int l = 0; l < r; ++l) s += w1[static_cast<size_t>(a + nc * l)] * c[static_cast<size_t>(b * r + l)];
          w1c[static_cast<size_t>(a + nc * b)] = s;
        }
      // For each unit this adds W1·e to the γ gradient, W1·C·W1' to the γ information and W1·C·P
      // to the γ–β block. All three stay sums over units; hessml applies the factor 2/N.
      for (int a = 0; a < nc; ++a) {
        for (int l = 0; l < r; ++l)
          mo.covGrad[static_cast<size_t>(a)] += w1[static_cast<size_t>(a + nc * l)] * e[static_cast<size_t>(l)];
        for (int b = 0; b <= a; ++b) {
          double s = 0.0;
          for (int l = 0; l < r; ++l) s += w1c[static_cast<size_t>(a + nc * l)] * w1[static_cast<size_t>(b + nc * l)];
          mo.covInfo[at(a + 1, b + 1)] += s;
        }
        for (int b = 0; b < r; ++b) {
          double s = 0.0;
          for (int l = 0; l < r; ++l) s += w1c[static_cast<size_t>(a + nc * l)] * pf[static_cast<size_t>(b * r + l)];
          mo.covCross[static_cast<size_t>(a + nc * b)] += s;
        }
      }
    }
    for (int i = 1; i <= r; ++i)
      for (int k = 1; k <= i; ++k) mo.sbar[at(i, k)] += v[at(i, k)] + e[u(i)] * e[u(k)];
  }
  // Only mbar and sbar become averages over units. sbar is then the mean of V + e·e', which hessml
  // compares with Φ.
  for (double& x : mo.mbar) x /= nu;
  for (double& x : mo.sbar) x /= nu;
}

// Sets f at the free parameters xf and, in mode 2, also g, the bordered matrix w and the stored
// information. Mode 1 leaves g, w, ms.stable and the information as they were, which lets
// optim_nlml try several step lengths against one gradient. Both modes update ms.x, ms.phi,
// ms.beta, ms.sigma2 and pr.gamma.
void hessml(State& st, MlProblem& pr, MlState& ms, int mode, std::span<const double> xf, std::span<double> g,
            std::span<double> w, double& f) {
  const int r = pr.r, p = pr.p, nc = pr.ncov, np = pr.np, nu = pr.units;
  auto& x = ms.x;
  // xf holds the free parameters only, in order; a fixed one keeps the value already in ms.x.
  for (int i = 0, k = 0; i < np; ++i)
    if (ms.freeFlag[static_cast<size_t>(i)] != 0) x[static_cast<size_t>(i)] = xf[static_cast<size_t>(k++)];
  // natural parameters
  std::vector<double> d(static_cast<size_t>(r)), a(static_cast<size_t>(p));
  // The working form of Φ is a unit lower triangle with the logarithms of the pivots on its
  // diagonal. The exponential keeps every pivot positive whatever step is taken; a working value
  // of 0 means a pivot of 1.
  for (int i = 1; i <= r; ++i) {
    d[u(i)] = std::exp(x[at(i, i)]);
    for (int j = 1; j < i; ++j) a[at(i, j)] = x[at(i, j)];
    a[at(i, i)] = 1.0;
  }
  ms.phi.assign(static_cast<size_t>(p), 0.0);
  tmlpy(d, a, a, ms.phi, r, 1);
  ms.beta.assign(x.begin() + p, x.begin() + p + r);
  for (int k = 0; k < nc; ++k) pr.gamma[static_cast<size_t>(k)] = x[static_cast<size_t>(p + r + k)];
  const double s2 = x[u(np)];
  ms.sigma2 = s2;
  const bool s2Free = ms.freeFlag[u(np)] != 0;
  double h = 0.0;
  Moments moh, mol, moh2, mol2;
  if (mode == 2) {
    // Starts at −np and gains one per stable parameter, so 0 means that all of them are stable;
    // with np = 10 and nine stable it ends at −1.
    ms.stable = -np;
    std::vector<double> now(ms.phi);
    now.insert(now.end(), ms.beta.begin(), ms.beta.end());
    now.insert(now.end(), pr.gamma.begin(), pr.gamma.begin() + nc);
    now.push_back(s2);
    // a parameter is stable when it moved less than a thousandth of its standard error were the
    // others known, so that the rule does not depend on the units of the data
    for (int i = 1; i <= np; ++i) {
      // The stored information belongs to −2 ln L / N, and N/2 rescales it to −ln L. A rescaled
      // value of 400 gives a standard error of 0.05 and a tolerance of 0.00005. On the first call
      // nothing is stored, the tolerance is 0 and no parameter can pass the strict comparison.
      const double hii = ms.infoNatural.empty() ? 0.0 : 0.5 * nu * ms.infoNatural[at(i, i)];
      const double tol = hii > 0.0 && std::isfinite(hii) ? 1.0e-3 / std::sqrt(hii) : 0.0;
      if (std::fabs(now[u(i)] - ms.previous[u(i)]) < tol) ++ms.stable;
    }
    ms.previous = now;
    if (s2Free) {
      // central differences on a step in proportion to σ²
      h = 1.0e-4 * s2;
      // These side evaluations share ms.in with the main one and overwrite its per-unit results.
      // They must come before the call at s2 itself, whose results the rest of the function reads.
      estim(st, pr, 2, ms.beta, ms.phi, s2 + h, ms.in, moh);
      estim(st, pr, 2, ms.beta, ms.phi, s2 - h, ms.in, mol);
      if (ms.fineSigma) {
        estim(st, pr, 2, ms.beta, ms.phi, s2 + 2.0 * h, ms.in, moh2);
        estim(st, pr, 2, ms.beta, ms.phi, s2 - 2.0 * h, ms.in, mol2);
      }
    }
  }
  estim(st, pr, mode, ms.beta, ms.phi, s2, ms.in, ms.mo);
  f = ms.mo.f;
  if (mode != 2) return;
  const Moments& mo = ms.mo;
  const auto& pm = ms.in.phiInv;
  const double twoN = 2.0 / nu;
  // per-unit sums of C_j = Φ − V_j and of C_j ⊗ C_j
  const int r2 = r * r;
  std::vector<double> sumC(static_cast<size_t>(p), 0.0), sumK(static_cast<size_t>(r2 * (r2 + 1) / 2), 0.0),
      cj(static_cast<size_t>(p)), kj(sumK.size());
  for (int j = 0; j < nu; ++j) {
    const double* v = ms.in.sigmai.data() + static_cast<size_t>(j * p);
    for (int k = 0; k < p; ++k) cj[static_cast<size_t>(k)] = ms.phi[static_cast<size_t>(k)] - v[k];
    for (int k = 0; k < p; ++k) sumC[static_cast<size_t>(k)] += cj[static_cast<size_t>(k)];
    // The Kronecker terms serve only the Φ block, so they are skipped when every covariance
    // parameter is fixed.
    if (ms.covFixed == 0) {
      kmpy(cj, cj, kj, r, r, 1, r, r);
      for (size_t k = 0; k < kj.size(); ++k) sumK[k] += kj[k];
    }
  }
  // derivatives with respect to σ² by central differences
  // (of fourth order for the report's information)
  auto quotient = [&](double hi, double lo, double hi2, double lo2) {
    // For a straight line of slope 3 the fine form gives (8·6h − 12h) / 12h = 3, and the plain one
    // 6h / 2h = 3. h is 0 when σ² is fixed, so each call must stay behind s2Free.
    return ms.fineSigma ? (8.0 * (hi - lo) - (hi2 - lo2)) / (12.0 * h) : (hi - lo) / (2.0 * h);
  };
  const double gs2 = s2Free ? quotient(moh.f, mol.f, moh2.f, mol2.f) : 0.0;
  std::vector<double> dm(static_cast<size_t>(r), 0.0), ds(static_cast<size_t>(p), 0.0);
  if (s2Free) {
    // Without fineSigma the moments at ±2h were never computed and their vectors are empty; zeros
    // are passed instead of indexing them.
    const bool fine = ms.fineSigma;
    for (size_t i = 0; i < dm.size(); ++i)
      dm[i] = quotient(moh.mbar[i], mol.mbar[i], fine ? moh2.mbar[i] : 0.0, fine ? mol2.mbar[i] : 0.0);
    for (size_t i = 0; i < ds.size(); ++i)
      ds[i] = quotient(moh.sbar[i], mol.sbar[i], fine ? moh2.sbar[i] : 0.0, fine ? mol2.sbar[i] : 0.0);
  }
  // gradient in the natural parameters
  std::vector<double> gn(static_cast<size_t>(np), 0.0);
  const auto pf = unpack(pm, r);
  for (int i = 1; i <= r; ++i) {
    double s = 0.0;
    // The β gradient is 2·P·(β − mbar), zero once β equals the average posterior mean net of
    // covariates.
    for (int l = 1; l <= r; ++l) s += pm[at(i, l)] * 2.0 * (ms.beta[u(l)] - mo.mbar[u(l)]);
    gn[static_cast<size_t>(p + i - 1)] = s;
  }
  for (int k = 0; k < nc; ++k) gn[static_cast<size_t>(p + r + k)] = -twoN * mo.covGrad[static_cast<size_t>(k)];
  std::vector<double> gphi(static_cast<size_t>(p), 0.0), hpp(static_cast<size_t>(p * (p + 1) / 2), 0.0);
  if (ms.covFixed == 0) {
    std::vector<double> diff(static_cast<size_t>(p));
    for (int k = 0; k < p; ++k)
      diff[static_cast<size_t>(k)] = ms.phi[static_cast<size_t>(k)] - mo.sbar[static_cast<size_t>(k)];
    gphi = sandwich(pm, diff, r);
    // One packed off-diagonal element stands for two equal entries of Φ, so its derivative counts
    // twice.
    for (int i = 1; i <= r; ++i)
      for (int j = 1; j < i; ++j) gphi[at(i, j)] *= 2.0;
    // Φ–Φ block: the duplication-reduced (P⊗P)·ΣK·(P⊗P), over N
    std::vector<double> kp(sumK.size());
    kmpy(pm, pm, kp, r, r, 1, r, r);
    const auto mk = sandwich(kp, sumK, r2);
    gsymgt(st, mk, hpp, r, 1);
    for (double& v : hpp) v /= nu;
  }
  gn[u(np)] = gs2;
  // the σ² row in the natural parameters
  std::vector<double> rphi = sandwich(pm, ds, r);
  // The sign is negative because the Φ gradient holds Φ − sbar and only sbar moves with σ².
  // Off-diagonal elements are doubled for the same reason as in gphi.
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) rphi[at(i, j)] *= i == j ? -1.0 : -2.0;
  // Starts at zero, and a block not filled below, such as the one between Φ and β, stays zero.
  std::vector<double> hn(static_cast<size_t>(np * (np + 1) / 2), 0.0);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) hn[at(i, j)] = hpp[at(i, j)];
  const auto hbb = sandwich(pm, sumC, r);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) hn[at(p + i, p + j)] = twoN * hbb[at(i, j)];
  for (int k = 1; k <= nc; ++k) {
    for (int i = 1; i <= r; ++i)
      hn[at(p + r + k, p + i)] = twoN * mo.covCross[static_cast<size_t>(k - 1 + nc * (i - 1))];
    for (int l = 1; l <= k; ++l) hn[at(p + r + k, p + r + l)] = twoN * mo.covInfo[at(k, l)];
  }
  for (int i = 1; i <= p; ++i) hn[at(np, i)] = rphi[u(i)];
  for (int i = 1; i <= r; ++i) {
    double s = 0.0;
    for (int l = 1; l <= r; ++l) s += pm[at(i, l)] * dm[u(l)];
    hn[at(np, p + i)] = -2.0 * s;
  }
  // With n = obs/N, this is the second derivative of n·ln σ² + n·sigma2New/σ² in σ², made
  // non-negative. For n = 5 and σ² = sigma2New = 2 it is 2·5/8 = 1.25.
  hn[at(np, np)] = std::fabs((2.0 * mo.sigma2New - s2) * (pr.obs / nu) / (s2 * s2 * s2));
  // Stored in the natural parameters, before the change to working form: the next mode 2 call
  // takes its stability tolerances from it, and mlPoint reports from it.
  ms.infoNatural = hn;
  // the information matrix in the natural parameters for the report
  if (ms.writeInformation) {
    // Rewinding first replaces the matrix of the previous evaluation; rewinding afterwards leaves
    // the unit at its start, ready to be read.
    st.units.rewind(21);
    auto& wr = st.units.writer(21);
    for (double v : hn) wr.f64(v);
    st.units.flush(21);
    st.units.rewind(21);
  }
  // working form of the covariance parameters: g := J·g, H := J·H·J', σ² row := J·row
  std::vector<double> hw(hn);
  // transf receives gphi, hpp and rphi and their transformed values are copied back from the same
  // arrays. hn is left alone, so only hw and gn change to the working form.
  if (ms.covFixed == 0) {
    std::vector<double> ld(static_cast<size_t>(p)), jac(static_cast<size_t>(p * p)), e(static_cast<size_t>(p * p)),
        v(static_cast<size_t>(r2));
    transf(r, a, d, ld, gphi, hpp, rphi, jac, e, v);
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) hw[at(i, j)] = hpp[at(i, j)];
    for (int i = 1; i <= p; ++i) hw[at(np, i)] = rphi[u(i)];
    for (int i = 0; i < p; ++i) gn[static_cast<size_t>(i)] = gphi[static_cast<size_t>(i)];
  }
  ms.gradFull = gn;
  // the bordered matrix of the free parameters
  std::vector<int> free;
  for (int i = 1; i <= np; ++i)
    if (ms.freeFlag[u(i)] != 0) free.push_back(i);
  const int nf = static_cast<int>(free.size());
  // w is the information of the nf free parameters with an extra last row holding −g and, in the
  // corner, f. It therefore needs (nf+1)(nf+2)/2 elements, 10 for nf = 3. infoWorking keeps a copy
  // without the border, since optim_nlml modifies w.
  ms.infoWorking.assign(static_cast<size_t>(nf * (nf + 1) / 2), 0.0);
  for (int a1 = 1; a1 <= nf; ++a1) {
    for (int b1 = 1; b1 <= a1; ++b1) w[at(a1, b1)] = ms.infoWorking[at(a1, b1)] = hw[at(free[u(a1)], free[u(b1)])];
    g[u(a1)] = gn[u(free[u(a1)])];
    w[at(nf + 1, a1)] = -g[u(a1)];
  }
  w[at(nf + 1, nf + 1)] = f;
}

namespace {

// The natural parameters of ms's last evaluation: elements of Φ, β, γ, σ².
std::vector<double> naturalValues(const MlProblem& pr, const MlState& ms) {
  std::vector<double> v = ms.phi;
  v.insert(v.end(), ms.beta.begin(), ms.beta.end());
  v.insert(v.end(), pr.gamma.begin(), pr.gamma.begin() + pr.ncov);
  v.push_back(ms.sigma2);
  return v;
}

}  // namespace

// Describes the fitted point for the final-point test: names, values, gradient and information of
// −ln L, and Φ as the matrix to check. It reads ms.phi and ms.infoNatural as last stored, so a
// mode 2 evaluation must have come before. The gradient must hold np elements in parameter order.
engines::FinalPoint mlPoint(const State& st, const MlProblem& pr, const MlState& ms, std::span<const double> gradient) {
  const int r = pr.r, p = pr.p, nc = pr.ncov, np = pr.np;
  const int n1 = curveCoefficients(pr.code1), n2 = curveCoefficients(pr.code2);
  static const char* kLabels[] = {"b1", "b2", "b3", "c1", "c2", "c3"};
  engines::FinalPoint fp;
  fp.minimised = true;
  fp.printed_digit = 0.0005;  // −2 ln L is printed with three decimals
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) {
      // order turns internal positions into the coefficient numbers the user knows, larger first.
      // With order 1, 3, 2, 4 the internal pair (3, 2) is named "u3,u2".
      const int a = std::max(pr.order[u(i)], pr.order[u(j)]), b = std::min(pr.order[u(i)], pr.order[u(j)]);
      fp.names.push_back("u" + std::to_string(a) + ",u" + std::to_string(b));
    }
  for (int k = 1; k <= r; ++k) {
    const int c = pr.order[u(k)];
    // Second-curve labels start at index 3 however many coefficients the first curve has. With n1
    // = 2, coefficient 3 gives index 3 + 3 − 2 − 1 = 3, which is "c1".
    fp.names.emplace_back(kLabels[(c <= n1 ? c : 3 + c - n1) - 1]);
  }
  for (int slot = 1; slot <= 6; ++slot) {
    const bool present = slot <= 3 ? slot <= n1 : slot - 3 <= n2;
    if (present && st.nlmodel[static_cast<size_t>(2 + slot)] >= 1)
      fp.names.push_back(trim(st.nlcovars[static_cast<size_t>(1 + slot)]));
  }
  // Forces exactly one name per parameter ahead of σ², so the names stay aligned with values and
  // gradient.
  fp.names.resize(static_cast<size_t>(p + r + nc), "gamma");
  fp.names.emplace_back("Sigma**2");
  fp.values = naturalValues(pr, ms);
  // f = −2·ln L / N: −ln L is N/2 times it, and so are its derivatives
  const double half = 0.5 * pr.units;
  const size_t n = static_cast<size_t>(np);
  fp.gradient.resize(n);
  for (size_t i = 0; i < n; ++i) fp.gradient[i] = half * gradient[i];
  fp.information.resize(n * n);
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= np; ++j) fp.information[u(i) * n + u(j)] = half * ms.infoNatural[at(i, j)];
  engines::FinalPointMatrix phi{"the level-2 covariance matrix Phi", r, std::vector<double>(static_cast<size_t>(r * r))};
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= r; ++j) phi.values[u(i) * static_cast<size_t>(r) + u(j)] = ms.phi[at(i, j)];
  fp.psd.push_back(std::move(phi));
  return fp;
}

engines::FinalPointVerdict mlFinalPoint(const State& st, const MlProblem& pr, const MlState& ms,
                                        std::span<const double> gradient) {
  return engines::test_final_point(mlPoint(st, pr, ms, gradient));
}

// Minimises −2 ln L / N by damped Newton steps inside bounds. Expects ms.x to hold Φ itself, β, γ
// and σ², and replaces the Φ part by its working form. Each way out of the iterations passes
// through mlClimb, started from the current xf.
void optim_nlml(State& st, MlProblem& pr, MlState& ms) {
  // −2 ln L is printed with three decimals
  constexpr double kPrintedDigit = 0.0005;
  const int r = pr.r, p = pr.p, np = pr.np, nu = pr.units;
  st.units.open(21, st.scratchDir() + "hess@@tmp", UnitTable::Form::Binary, UnitTable::Status::Replace);
  auto& x = ms.x;
  ms.covFixed = 1;
  for (int i = 0; i < p; ++i)
    if (ms.freeFlag[static_cast<size_t>(i)] != 0) ms.covFixed = 0;
  ms.previous.assign(static_cast<size_t>(np), 0.0);
  Negcur nc;
  // Factors the Φ part of x in place. This must precede the bounds, which are centred on the
  // factors, and the logarithms, which need the pivots.
  ldlt(r, std::span<double>(x.data(), static_cast<size_t>(p)), nc);
  std::vector<double> lo(static_cast<size_t>(np)), hi(static_cast<size_t>(np));
  // the coefficients within 100 times their own size of their start (a bound in the units of
  // the data would hold a coefficient of a response in large units)
  for (int i = 0; i < np - 1; ++i) {
    const double xi = std::fabs(x[static_cast<size_t>(i)]);
    // Elements of the triangle may move by 50. A coefficient starting at 250 may move by 25000,
    // and one starting at 0.2 or at 0 by 100.
    const double b = i < p ? 50.0 : 100.0 * (xi > 0.0 ? std::max(1.0, xi) : 1.0);
    lo[static_cast<size_t>(i)] = x[static_cast<size_t>(i)] - b;
    hi[static_cast<size_t>(i)] = x[static_cast<size_t>(i)] + b;
  }
  for (int i = 1; i <= r; ++i) {
    double& v = x[at(i, i)];
    // the logarithm of a pivot within 12 of its start: a bound in the units of the data would
    // hold a variance of a response in small units
    v = std::log(v);
    lo[at(i, i)] = v - 12.0;
    hi[at(i, i)] = v + 12.0;
  }
  // σ² stays between a quarter and four times its start, which keeps it positive for a positive
  // start.
  lo[u(np)] = 0.25 * x[u(np)];
  hi[u(np)] = 4.0 * x[u(np)];
  std::vector<double> xf, lf, hf;
  for (int i = 0; i < np; ++i)
    if (ms.freeFlag[static_cast<size_t>(i)] != 0) {
      xf.push_back(x[static_cast<size_t>(i)]);
      lf.push_back(lo[static_cast<size_t>(i)]);
      hf.push_back(hi[static_cast<size_t>(i)]);
    }
  const int nf = static_cast<int>(xf.size());
  const size_t n = static_cast<size_t>(nf);
  std::vector<int> outcome(n + 1, 2), state(n + 1, 0);
  std::vector<double> g(n), gn(n), d(n + 1, 0.0), xold(n), scale(n + 1), w((n + 1) * (n + 2) / 2);
  double fPrev = 0.0, f = 0.0, norm = 0.0;
  // Counts small changes in a row: c goes −3, −2, −1, 0, so three successive changes of f of at
  // most 0.001 bring it to 0, and a larger change starts the count again.
  int c = -3;
  bool gradientTest = false;
  for (const char* l : {"   + ----------------------------------+ ", "   | Details of ML iterative procedure | ",
                        "   + ----------------------------------+ ", "   "})
    out(st, " " + std::string(l));
  auto line = [&](int iter) {
    for (const auto& l : engines::fwrite("('  -2 Ln(L)= ',F14.3,' Norm of Gradient= ',F8.4,' ITER= ',I4)",
                                         {nu * f, norm / nu, int64_t{iter}}))
      out(st, l);
  };
  const MlLine climbLine = [&](int iter, double fi, double ni) {
    f = fi;
    norm = ni;
    line(iter);
  };
  auto settle = [&](int iter) { mlClimb(st, pr, ms, xf, iter, climbLine); };
  for (int iter = 1;; ++iter) {
    double s = 1.0;
    if (iter > st.nonlinear.maxiter) {
      settle(iter);
      return;
    }
    hessml(st, pr, ms, 2, xf, g, w, f);
    const double fHere = f;
    // The stability rule is ignored for the first four iterations; once it applies, no further
    // Newton step is tried.
    const bool stable = iter >= 5 && ms.stable == 0;
    if (!stable) {
      c = std::fabs(f - fPrev) <= 0.001 ? c + 1 : -3;
      // At c = 0 no new step is computed. The trial below uses d from the previous iteration once,
      // and the loop ends whether or not it climbs.
      if (c != 0) {
        fPrev = f;
        gradientTest = true;
        double sq = 0.0;
        for (size_t i = 0; i < n; ++i) {
          double& wii = w[at(static_cast<int>(i) + 1, static_cast<int>(i) + 1)];
          wii = std::fabs(wii);
          // the gain of −2 ln L a Newton step in the parameter alone would bring, against the
          // last digit printed of −2 ln L; the printed norm as before
          const double gain = wii > 0.0 ? 0.5 * nu * g[i] * g[i] / wii : INFINITY;
          // With 100 units, g = 0.001 and curvature 0.5 the gain is 0.5·100·1e-6/0.5 = 0.0001,
          // below 0.0005, so the parameter passes. The negated comparison makes a NaN fail, and
          // zero curvature fails through INFINITY. Parameters whose outcome is not 2 are left out
          // of the test.
          if (outcome[i] == 2 && !(gain < kPrintedDigit)) gradientTest = false;
          gn[i] = outcome[i] == 2 ? g[i] / std::sqrt(std::max(std::fabs(f), 1.0e-20) * (wii + 1.0e-5)) : 0.0;
          sq += gn[i] * gn[i];
        }
        norm = std::sqrt(sq);
        // the ridge on the covariance parameters grows with the iterations, in proportion to
        // their own curvature, so that it does not depend on the units of the response
        if (iter > 5)
          for (int i = 1; i <= std::min(nf, p); ++i) w[at(i, i)] *= 1.0 + 0.009999999776482582 * iter;
        int nout = 0, nheld = 0, naway = 0;
        stpcon(st, 1.0e-4, w, d, xf, lf, hf, nf + 1, scale, nout, nheld, naway, state, outcome);
      }
      if (gradientTest) {
        line(iter);
        settle(iter + 1);
        return;
      }
      // the trials along the step; a point that lowers the likelihood is never taken
      xold = xf;
      const double fOld = fHere;
      bool climbed = false;
      // Up to four step lengths are tried: 1, 0.3, 0.09 and 0.027. Every trial starts from xold,
      // so failed trials do not add up, and a NaN likelihood counts as a failure.
      for (int sub = 0;;) {
        for (size_t i = 0; i < n; ++i) xf[i] = xold[i] + s * d[i];
        hessml(st, pr, ms, 1, xf, g, w, f);
        line(iter);
        climbed = f <= fOld;
        if (climbed || c == 0 || ms.stable == 0) break;
        s *= 0.3;
        if (++sub >= 4) break;
      }
      if (!climbed) {
        // Returns to the point before the step, so that mlClimb does not start from a rejected
        // trial.
        xf = xold;
        f = fOld;
      }
      // where the step of the moments' information does not climb the rule's likelihood, the
      // rule's own gradient takes over
      if (climbed && c != 0 && ms.stable != 0) continue;
    }
    line(iter);
    settle(iter + 1);
    return;
  }
}

void inputml(State& st, CurveRecords& recs, MlProblem& pr, MlState& ms, std::span<const double> beta,
             std::span<const double> tau) {
  const int r = pr.r, p = pr.p, np = pr.np, nu = pr.units;
  ms.freeFlag.assign(static_cast<size_t>(np), 0);
  for (int k = 1; k <= r; ++k) {
    const int o = pr.order[u(k)];
    ms.x[static_cast<size_t>(p + k - 1)] = beta[u(o)];
    ms.freeFlag[static_cast<size_t>(p + k - 1)] = p + o;
  }
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) {
      // Reordering can swap row and column, so the larger number is taken as the row to stay in
      // the lower triangle of tau.
      const int a = std::max(pr.order[u(i)], pr.order[u(j)]), b = std::min(pr.order[u(i)], pr.order[u(j)]);
      ms.x[at(i, j)] = tau[at(a, b)];
      ms.freeFlag[at(i, j)] = isym(a, b);
    }
  for (int k = p + r + 1; k <= np; ++k) ms.freeFlag[u(k)] = k;

  // the observations, unit after unit; each unit's covariates from its first record
  const int m = static_cast<int>(pr.obs);
  pr.vecyi.assign(static_cast<size_t>(m), 0.0);
  pr.vecxi.assign(static_cast<size_t>(m), 0.0);
  pr.indtim.assign(static_cast<size_t>(m), 0);
  pr.vsysq.assign(static_cast<size_t>(nu), 0.0);
  pr.z.assign(static_cast<size_t>(nu * r), 0.0);
  pr.times.clear();
  // Records are consumed strictly in sequence, nObs[j] for each unit, so they must be grouped by
  // unit in the order in which they were counted.
  recs.rewind();
  size_t o = 0;
  for (int j = 1; j <= nu; ++j)
    for (int i = 0; i < pr.nObs[u(j)]; ++i, ++o) {
      const auto& rec = recs.next();
      const double y = recs.response(rec), t = recs.time(rec);
      pr.vecyi[o] = y;
      pr.vecxi[o] = t;
      pr.vsysq[u(j)] += y * y;
      if (i == 0)
        for (int k = 1; k <= r; ++k)
          if (pr.gammaOf[u(k)] >= 0) pr.z[static_cast<size_t>((j - 1) * r) + u(k)] = rec[u(pr.covColumn[u(k)])];
      // Times are compared exactly, and a repeated one is not stored again. The limit is therefore
      // on distinct times: the 5001st stops the run.
      if (std::find(pr.times.begin(), pr.times.end(), t) != pr.times.end()) continue;
      if (pr.times.size() == 5000) {
        out(st, "     Unable to array of time points ");
        out(st, "     Program restriction is 5000 maximum");
        out(st, "     ");
        erstop(st);
      }
      pr.times.push_back(t);
    }
  std::sort(pr.times.begin(), pr.times.end());
  // The indices can only be found once the list is sorted. Each time is in the list, so the search
  // lands on it: with times 0, 2, 5 an observation at 2 gets index 1.
  for (size_t k = 0; k < o; ++k)
    pr.indtim[k] = static_cast<int>(std::lower_bound(pr.times.begin(), pr.times.end(), pr.vecxi[k]) - pr.times.begin());
}

// Builds the problem from the model settings and the starting run, then loads, optimises and
// reports. The dimensions and index maps come first because every later allocation is sized from
// them.
void nl_mlest(State& st, CurveRecords& recs, const CurveRun& run) {
  MlProblem pr;
  MlState ms;
  pr.code1 = st.nlmodel[10];
  pr.code2 = st.nlmodel[12];
  pr.s1 = run.sign1;
  pr.s2 = run.sign2;
  const int n1 = curveCoefficients(pr.code1), n2 = curveCoefficients(pr.code2);
  pr.r = n1 + n2;
  pr.k = pr.code2 > 0 ? 2 : 1;
  pr.q = pr.r - pr.k;
  pr.p = pr.r * (pr.r + 1) / 2;
  // Row r − 2 is a permutation of 1 to r giving the coefficient held at each internal position;
  // for r = 4 the second position holds coefficient 3. r must lie in 2 to 6.
  static const int kOrders[5][6] = {{1, 2}, {1, 2, 3}, {1, 3, 2, 4}, {1, 3, 2, 4, 5}, {1, 4, 2, 3, 5, 6}};
  pr.order.assign(kOrders[pr.r - 2], kOrders[pr.r - 2] + pr.r);
  // covariates follow the coefficient slots b1 .. c3 the user named; γ in slot order
  std::array<int, 6> slotGamma{};
  pr.ncov = 0;
  for (int slot = 1; slot <= 6; ++slot) {
    const bool present = slot <= 3 ? slot <= n1 : slot - 3 <= n2;
    // A slot gets the next γ index only if its coefficient exists and a covariate column was
    // named, otherwise −1. With covariates on slots 1 and 4 the indices are 0 and 1.
    slotGamma[u(slot)] = present && st.nlmodel[static_cast<size_t>(2 + slot)] >= 1 ? pr.ncov++ : -1;
  }
  pr.gammaOf.assign(static_cast<size_t>(pr.r), -1);
  pr.covColumn.assign(static_cast<size_t>(pr.r), 0);
  for (int k = 1; k <= pr.r; ++k) {
    const int c = pr.order[u(k)];
    const int slot = c <= n1 ? c : 3 + c - n1;
    pr.gammaOf[u(k)] = slotGamma[u(slot)];
    pr.covColumn[u(k)] = st.nlmodel[static_cast<size_t>(2 + slot)];
  }
  pr.gamma.assign(static_cast<size_t>(pr.ncov), 0.0);
  // For r = 4 with two covariates this is 10 + 4 + 2 + 1 = 17; σ² is always the last parameter.
  pr.np = pr.p + pr.r + pr.ncov + 1;
  pr.units = recs.units();
  pr.nObs.resize(static_cast<size_t>(pr.units));
  long long m = 0;
  for (int j = 1; j <= pr.units; ++j) m += pr.nObs[u(j)] = recs.count(j);
  pr.obs = static_cast<double>(m);
  try {
    ms.x.assign(static_cast<size_t>(pr.np), 0.0);
    // inputml fills β and Φ and only sets the flag for σ², so its start value has to be placed
    // here. γ starts at 0.
    ms.x[u(pr.np)] = run.sigma2;
    // Keeps the number of quadrature points usable as an array size: 0 becomes 1 and 250 becomes
    // 100.
    const int qp = std::clamp(st.nonlinear.quadpts, 1, 100);
    pr.nodes.assign(static_cast<size_t>(qp), 0.0);
    pr.weights.assign(static_cast<size_t>(qp), 0.0);
    quadrature(st, pr.nodes, pr.weights, qp);
    inputml(st, recs, pr, ms, run.beta, run.tau);
    optim_nlml(st, pr, ms);
    outputml(st, pr, ms);
  } catch (const std::bad_alloc&) {
    out(st, "  Unable to allocate array in NL_MLest ");
    erstop(st);
  }
}

}  // namespace nivostat
