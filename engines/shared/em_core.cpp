/*
 * Restricts the current means and covariance matrix to the variables a missing-value pattern
 * observes, turns the misfit of that pattern into a likelihood term and two correction sums, and
 * moves the estimates by those sums. An iteration calls start, then pattern_moments and add for
 * each pattern, then update with the same mu and sigma that pattern_moments was given.
 * saturatedPoint stands apart: it factors each pattern's covariance block itself and touches none
 * of the accumulators. Symmetric matrices are packed lower triangles by rows; variable numbers
 * count from one, array offsets from zero.
 */
#include "shared/em_core.h"

#include <algorithm>
#include <cmath>

#include "shared/kernels.h"
#include "shared/packed.h"

namespace engines {

namespace {

// Serves twice: as the tolerance handed to swphs and as the smallest pivot whose logarithm is
// taken under PivotLog::Floor.
constexpr double kSweepTolerance = 1e-11;

// idx counts packed positions from one, so one is taken off to index a span. packedSandwich passes
// i and j in either order, which idx therefore has to accept.
size_t at(int i, int j) { return static_cast<size_t>(idx(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i); }

}  // namespace

// The isnan test is needed beside the comparison because a NaN equals nothing, not even a code
// that is itself NaN.
bool isMissingValue(double v, double code) { return v == code || std::isnan(v); }

std::string patternString(const double* values, int nvar, double code) {
  std::string s(u(nvar), '0');
  for (int j = 0; j < nvar; ++j)
    if (isMissingValue(values[j], code)) s[u(j)] = '1';
  return s;
}

// One pass over the sorted strings compares each key with that of the current run, so patterns 00,
// 01, 00 yield a run of two and a run of one. The caller's vector is left in sorted order.
std::vector<int64_t> sortPatterns(std::vector<std::string>& keyed, int keyLength, int sortLength) {
  std::vector<int64_t> counts;
  if (keyed.empty()) return counts;
  // The length of the first string is taken for all, so the strings must be equally long. A
  // sortLength above keyLength also orders the cases inside a pattern; one below it can leave
  // equal patterns apart, and each stretch then counts as a run of its own.
  heapsort_char(keyed, static_cast<int>(keyed.front().size()), static_cast<int>(keyed.size()), 1,
                sortLength > 0 ? sortLength : keyLength);
  std::string_view current;
  for (const std::string& s : keyed) {
    const std::string_view key = std::string_view(s).substr(0, u(keyLength));
    if (!counts.empty() && key == current) {
      ++counts.back();
    } else {
      counts.push_back(1);
      current = key;
    }
  }
  return counts;
}

void invertPacked(std::span<const double> a, int n, std::span<double> b, double& logdet) {
  int ndef = 0, nneg = 0;
  logdet = 0.0;
  invhs(a, n, b, 1, logdet, ndef, nneg);
}

// The product a·b is not symmetric and needs the full n×n buffer; only the second product is, so
// just its lower triangle is formed. c must not be the storage behind a, because a is still read
// after c has been reassigned.
void packedSandwich(std::span<const double> a, std::span<const double> b, int n, std::vector<double>& c) {
  std::vector<double> ab(u(n) * u(n), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += a[at(i, k)] * b[at(k, j)];
      ab[u((i - 1) * n + j - 1)] = s;
    }
  c.assign(u(n) * u(n + 1) / 2, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += ab[u((i - 1) * n + k - 1)] * a[at(k, j)];
      c[at(i, j)] = s;
    }
}

// Takes one of three routes. A complete pattern copies the inputs, a small observed share inverts
// the submatrix, and a larger one sweeps the missing variables out of sigmaInv. With p = 10, three
// observed variables (0.3) are inverted directly, while four (0.4) have the other six swept out.
// sigmaInv and logdetSigma must belong to this sigma, since two routes rely on them.
void pattern_moments(std::span<const int32_t> observed, int p, std::span<const double> mu,
                     std::span<const double> sigma, std::span<const double> sigmaInv,
                     double logdetSigma, PatternMoments& out, PivotLog pivots) {
  out.obs.clear();
  for (int i = 1; i <= p; ++i)
    if (observed[u(i - 1)] != 0) out.obs.push_back(i);
  const int po = out.pobs();
  const size_t q = u(p) * u(p + 1) / 2;
  if (po == p) {
    out.mean.assign(mu.begin(), mu.begin() + p);
    out.cov.assign(sigma.begin(), sigma.begin() + static_cast<std::ptrdiff_t>(q));
    out.inv.assign(sigmaInv.begin(), sigmaInv.begin() + static_cast<std::ptrdiff_t>(q));
    out.logdet = logdetSigma;
    return;
  }
  const size_t qo = u(po) * u(po + 1) / 2;
  out.mean.resize(u(po));
  out.cov.assign(qo, 0.0);
  for (int a = 1; a <= po; ++a) {
    out.mean[u(a - 1)] = mu[u(out.obs[u(a - 1)] - 1)];
    // obs is increasing, so b <= a here also addresses the lower triangle of sigma.
    for (int b = 1; b <= a; ++b) out.cov[at(a, b)] = sigma[at(out.obs[u(a - 1)], out.obs[u(b - 1)])];
  }
  out.inv.assign(qo, 0.0);
  if (static_cast<double>(po) / p < kSweepShare) {
    invertPacked(out.cov, po, out.inv, out.logdet);
    return;
  }
  // sweep the missing variables out of the full inverse, one at a time
  std::vector<double> m(sigmaInv.begin(), sigmaInv.begin() + static_cast<std::ptrdiff_t>(q));
  // Original variable number of each row still in m. It shrinks together with m: for observed = 1,
  // 0, 1 the first pass finds k = 2, after which list is {1, 3} and m has three elements.
  std::vector<int> list(u(p));
  for (int i = 0; i < p; ++i) list[u(i)] = i + 1;
  double logdet = logdetSigma;
  for (;;) {
    const int n = static_cast<int>(list.size());
    int k = 0;
    for (int i = 1; i <= n && k == 0; ++i)
      if (observed[u(list[u(i - 1)] - 1)] == 0) k = i;
    if (k == 0) break;
    std::vector<int> sign(u(n), 1);
    swphs(m, n, k, sign, kSweepTolerance);
    // Read after the sweep, when d stands for the variance of the removed variable given those
    // still in m; the determinant of the rest is then the old one divided by d. For sigma =
    // diag(2, 3), dropping the second variable gives ln 6 - ln 3 = ln 2.
    const double d = m[at(k, k)];
    if (pivots == PivotLog::Floor)
      logdet -= std::log(std::max(d, kSweepTolerance));
    else if (d > 0.0)
      logdet -= std::log(d);
    // Copying row by row without row and column k keeps the packed order, so the next pass can
    // index m with n - 1 rows.
    std::vector<double> reduced;
    reduced.reserve(u(n - 1) * u(n) / 2);
    for (int i = 1; i <= n; ++i) {
      if (i == k) continue;
      for (int j = 1; j <= i; ++j)
        if (j != k) reduced.push_back(m[at(i, j)]);
    }
    m.swap(reduced);
    list.erase(list.begin() + (k - 1));
  }
  out.inv = m;
  out.logdet = logdet;
}

// For p = 3 and obs = {1, 3} a block has 6 + 3 values; packed positions 1, 4 and 6 and vector
// positions 7 and 9 are kept. The input must hold blocks·(q + p) values.
std::vector<double> patternBlocks(const PatternMoments& pm, int p, int blocks, std::span<const double> in) {
  const int po = pm.pobs();
  const size_t q = u(p) * u(p + 1) / 2;
  const size_t length = q + u(p);
  std::vector<double> out;
  out.reserve(u(blocks) * (u(po) * u(po + 1) / 2 + u(po)));
  for (int b = 0; b < blocks; ++b) {
    const std::span<const double> block = in.subspan(u(b) * length, length);
    if (po == p) {
      out.insert(out.end(), block.begin(), block.end());
      continue;
    }
    for (int i = 1; i <= po; ++i)
      for (int j = 1; j <= i; ++j) out.push_back(block[at(pm.obs[u(i - 1)], pm.obs[u(j - 1)])]);
    for (int i : pm.obs) out.push_back(block[q + u(i - 1)]);
  }
  return out;
}

// The two routes give the same sums, because inv·cov·inv = inv: the summary route forms w·inv·(M -
// cov)·inv from the moments M about mu, the case route adds wc·(y y' - inv) for each case. The
// case route does not read w.
void em_augm(const PatternMoments& pm, bool summary, double w, std::span<const double> means,
             std::span<const double> moments, std::span<const double> rows,
             std::span<const double> weights, std::span<double> t1, std::span<double> t2,
             double& minus2lnl) {
  const int po = pm.pobs();
  const size_t qo = u(po) * u(po + 1) / 2;
  // Only the leading po and qo elements are cleared and written, so buffers sized for all p
  // variables can serve every pattern.
  std::fill(t1.begin(), t1.begin() + po, 0.0);
  std::fill(t2.begin(), t2.begin() + static_cast<std::ptrdiff_t>(qo), 0.0);
  std::vector<double> d(u(po)), y(u(po));
  if (summary) {
    std::vector<double> m(qo), r(qo);
    for (int i = 0; i < po; ++i) d[u(i)] = means[u(i)] - pm.mean[u(i)];
    for (int i = 1; i <= po; ++i)
      for (int j = 1; j <= i; ++j) {
        m[at(i, j)] = moments[at(i, j)] + d[u(i - 1)] * d[u(j - 1)];
        r[at(i, j)] = m[at(i, j)] - pm.cov[at(i, j)];
      }
    minus2lnl += w * (po * kLn2Pi + trace(pm.inv, m, po) + pm.logdet);
    matsvec(po, pm.inv, d, y);
    for (int i = 0; i < po; ++i) t1[u(i)] = w * y[u(i)];
    std::vector<double> srs;
    packedSandwich(pm.inv, r, po, srs);
    for (size_t k = 0; k < qo; ++k) t2[k] = w * srs[k];
    return;
  }
  const size_t cases = weights.size();
  for (size_t c = 0; c < cases; ++c) {
    const double wc = weights[c];
    for (int i = 0; i < po; ++i) d[u(i)] = rows[c * u(po) + u(i)] - pm.mean[u(i)];
    matsvec(po, pm.inv, d, y);
    double quad = 0.0;
    for (int i = 0; i < po; ++i) quad += d[u(i)] * y[u(i)];
    minus2lnl += wc * (po * kLn2Pi + quad + pm.logdet);
    for (int i = 1; i <= po; ++i) {
      t1[u(i - 1)] += wc * y[u(i - 1)];
      for (int j = 1; j <= i; ++j) t2[at(i, j)] += wc * (y[u(i - 1)] * y[u(j - 1)] - pm.inv[at(i, j)]);
    }
  }
}

EmStep::EmStep(int p)
    : p_(p), t1all_(u(p)), t2all_(u(p) * u(p + 1) / 2), t1_(u(p)), t2_(u(p) * u(p + 1) / 2) {}

void EmStep::start() {
  std::fill(t1all_.begin(), t1all_.end(), 0.0);
  std::fill(t2all_.begin(), t2all_.end(), 0.0);
  total_ = 0.0;
  minus2lnl_ = 0.0;
}

// For raw cases w has to equal the sum of weights, since em_augm scales by the weights while
// update divides by the total of the w values.
void EmStep::add(const PatternMoments& pm, bool summary, double w, std::span<const double> means,
                 std::span<const double> moments, std::span<const double> rows,
                 std::span<const double> weights) {
  total_ += w;
  em_augm(pm, summary, w, means, moments, rows, weights, t1_, t2_, minus2lnl_);
  const int po = pm.pobs();
  for (int i = 1; i <= po; ++i) {
    const int oi = pm.obs[u(i - 1)];
    t1all_[u(oi - 1)] += t1_[u(i - 1)];
    for (int j = 1; j <= i; ++j) t2all_[at(oi, pm.obs[u(j - 1)])] += t2_[at(i, j)];
  }
}

// Both products are finished before either estimate changes, as both need the old sigma. One
// variable with mu 0, sigma 1 and ten cases of mean 1 and variance 2 has sums 10 and 20, giving mu
// 1 and sigma 3; the next iteration then brings sigma to 2. The weight total must not be zero.
void EmStep::update(std::span<double> mu, std::span<double> sigma) const {
  std::vector<double> step(u(p_)), sts;
  matsvec(p_, sigma, t1all_, step);
  packedSandwich(sigma, t2all_, p_, sts);
  for (int i = 0; i < p_; ++i) mu[u(i)] += step[u(i)] / total_;
  for (size_t k = 0; k < sts.size(); ++k) sigma[k] += sts[k] / total_;
}

bool saturatedPoint(std::span<const PatternSummary> patterns, int p, std::span<const double> mu,
                    std::span<const double> sigma, double& loglik, std::vector<double>* gradient,
                    std::vector<double>* information) {
  const size_t q = u(p) * u(p + 1) / 2, np = u(p) + q;
  if (gradient != nullptr) gradient->assign(np, 0.0);
  if (information != nullptr) information->assign(np * np, 0.0);
  // position of sigma(a, b), a >= b (1-based), among the parameters
  auto sigmaAt = [&](int a, int b) { return u(p) + at(std::max(a, b), std::min(a, b)); };
  loglik = 0.0;
  std::vector<double> l, w, d, m;
  for (const PatternSummary& pt : patterns) {
    // Patterns without cases, and below those without an observed variable, add nothing to the
    // results.
    if (pt.n <= 0.0) continue;
    std::vector<int> obs;
    for (int i = 1; i <= p; ++i)
      if (pt.observed[u(i - 1)] != 0) obs.push_back(i);
    const int po = static_cast<int>(obs.size());
    if (po == 0) continue;
    const size_t n2 = u(po) * u(po);
    // Cholesky factor of the observed block, its inverse W and the log-determinant
    l.assign(n2, 0.0);
    double logdet = 0.0;
    for (int i = 0; i < po; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = sigma[at(obs[u(i)], obs[u(j)])];
        for (int k = 0; k < j; ++k) v -= l[u(i * po + k)] * l[u(j * po + k)];
        if (i == j) {
          // Written as a negation so that a NaN pivot also fails. On this return loglik, gradient
          // and information hold the sums of the patterns before this one.
          if (!(v > 0.0) || !std::isfinite(v)) return false;
          l[u(i * po + i)] = std::sqrt(v);
          // v is the squared diagonal element of L, so its logarithm enters once and not doubled.
          logdet += std::log(v);
        } else {
          l[u(i * po + j)] = v / l[u(j * po + j)];
        }
      }
    w.assign(n2, 0.0);
    for (int c = 0; c < po; ++c) {  // solve L L' w_c = e_c
      std::vector<double> y(u(po), 0.0);
      for (int i = 0; i < po; ++i) {
        double v = i == c ? 1.0 : 0.0;
        for (int k = 0; k < i; ++k) v -= l[u(i * po + k)] * y[u(k)];
        y[u(i)] = v / l[u(i * po + i)];
      }
      for (int i = po - 1; i >= 0; --i) {
        double v = y[u(i)];
        for (int k = i + 1; k < po; ++k) v -= l[u(k * po + i)] * w[u(k * po + c)];
        w[u(i * po + c)] = v / l[u(i * po + i)];
      }
    }
    // M = S + n d d' (S the sum of squares about the pattern's means), d = means - mu
    d.assign(u(po), 0.0);
    for (int i = 0; i < po; ++i) d[u(i)] = pt.means[u(i)] - mu[u(obs[u(i)] - 1)];
    m.assign(n2, 0.0);
    for (int i = 0; i < po; ++i)
      for (int j = 0; j < po; ++j)
        m[u(i * po + j)] = pt.n * (pt.moments[at(std::max(i, j) + 1, std::min(i, j) + 1)] + d[u(i)] * d[u(j)]);
    double trace = 0.0;
    // Since W and M are both symmetric, the sum of elementwise products equals the trace of W M.
    for (size_t k = 0; k < n2; ++k) trace += w[k] * m[k];
    loglik -= 0.5 * (pt.n * logdet + trace);
    if (gradient != nullptr) {
      // d/dmu = n W d; d/dsigma = G = (W M W - n W) / 2, twice for an off-diagonal element
      for (int i = 0; i < po; ++i) {
        double v = 0.0;
        for (int j = 0; j < po; ++j) v += w[u(i * po + j)] * d[u(j)];
        (*gradient)[u(obs[u(i)] - 1)] += pt.n * v;
      }
      std::vector<double> wm(n2, 0.0);
      for (int i = 0; i < po; ++i)
        for (int j = 0; j < po; ++j) {
          double v = 0.0;
          for (int k = 0; k < po; ++k) v += w[u(i * po + k)] * m[u(k * po + j)];
          wm[u(i * po + j)] = v;
        }
      for (int i = 0; i < po; ++i)
        for (int j = 0; j <= i; ++j) {
          double v = 0.0;
          for (int k = 0; k < po; ++k) v += wm[u(i * po + k)] * w[u(k * po + j)];
          const double g = 0.5 * (v - pt.n * w[u(i * po + j)]);
          (*gradient)[sigmaAt(obs[u(i)], obs[u(j)])] += i == j ? g : 2.0 * g;
        }
    }
    // The blocks linking means and covariances keep their zeros, their expected information being
    // zero under normality.
    if (information != nullptr) {
      std::vector<double>& info = *information;
      for (int i = 0; i < po; ++i)
        for (int j = 0; j < po; ++j)
          info[u(obs[u(i)] - 1) * np + u(obs[u(j)] - 1)] += pt.n * w[u(i * po + j)];
      // n/2 tr(W dS_ab W dS_cd): (W_ac W_bd + W_ad W_bc) n/2, doubled for each off-diagonal pair
      auto wv = [&](int i, int j) { return w[u(i * po + j)]; };
      for (int a = 0; a < po; ++a)
        for (int b = 0; b <= a; ++b)
          for (int c = 0; c < po; ++c)
            for (int e = 0; e <= c; ++e) {
              double v = 0.5 * pt.n * (wv(a, c) * wv(b, e) + wv(a, e) * wv(b, c));
              if (a == b) v *= 0.5;
              if (c == e) v *= 0.5;
              // The factor 2 with the two halvings gives n W²/2 for a variance with itself and n
              // (W_ac W_be + W_ae W_bc) for two covariances.
              info[sigmaAt(obs[u(a)], obs[u(b)]) * np + sigmaAt(obs[u(c)], obs[u(e)])] += 2.0 * v;
            }
    }
  }
  return std::isfinite(loglik);
}

}  // namespace engines
