#include "missing/em.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "missing/pattern_files.h"
#include "missing/patterns.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

constexpr double kLn2Pi = 1.8378770664093456;
constexpr double kSweepTolerance = 1e-11;
constexpr int kMaxIterations = 500;
constexpr double kStopPercent = 1e-5;

size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }

// Packed symmetric inverse with its log-determinant.
void invert(std::span<const double> a, int n, std::span<double> b, double& logdet) {
  int ndef = 0, nneg = 0;
  logdet = 0.0;
  engines::invhs(a, n, b, 1, logdet, ndef, nneg);
}

std::string fixed(double v, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  std::string s(buf);
  if (static_cast<int>(s.size()) > width) s.assign(static_cast<size_t>(width), '*');
  return s;
}

void reportStop(State& st, int iterations, double f) {
  const int rep = st.lunits.report;
  const std::string ten(10, ' '), seven(7, ' ');
  std::string r = std::to_string(iterations);
  if (r.size() < 5) r.insert(0, 5 - r.size(), ' ');
  st.units.writeLine(rep, ten + " Convergence of EM-algorithm in " + r + " iterations");
  st.units.writeLine(rep, ten + " -2 Ln(L) =" + fixed(f, 15, 5));
  st.units.writeLine(rep, ten + " Percentage missing values= " +
                              fixed(100.0 * (1.0 - st.missing.fractionObserved), 6, 2));
  st.units.writeLine(rep, "    ");
  st.units.writeLine(rep, std::string(5, ' ') + " Note: ");
  st.units.writeLine(rep, seven + " The Covariances and/or Means to be analyzed are estimated");
  st.units.writeLine(rep, seven + " by the EM procedure and are only used to obtain starting");
  st.units.writeLine(rep, seven + " values for the FIML procedure ");
  st.units.writeLine(rep, "    ");
}

}  // namespace

// c := a·b·a for packed symmetric a and b of order n (c packed).
void packedSandwich(std::span<const double> a, std::span<const double> b, int n, std::vector<double>& c) {
  std::vector<double> ab(static_cast<size_t>(n) * n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += a[at(i, k)] * b[at(k, j)];
      ab[static_cast<size_t>((i - 1) * n + j - 1)] = s;
    }
  c.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += ab[static_cast<size_t>((i - 1) * n + k - 1)] * a[at(k, j)];
      c[at(i, j)] = s;
    }
}

void pattern_moments(std::span<const int32_t> observed, int p, std::span<const double> mu,
                     std::span<const double> sigma, std::span<const double> sigmaInv,
                     double logdetSigma, PatternMoments& out) {
  out.obs.clear();
  for (int i = 1; i <= p; ++i)
    if (observed[static_cast<size_t>(i - 1)] != 0) out.obs.push_back(i);
  const int po = out.pobs();
  const size_t q = static_cast<size_t>(p) * (p + 1) / 2;
  if (po == p) {
    out.mean.assign(mu.begin(), mu.begin() + p);
    out.cov.assign(sigma.begin(), sigma.begin() + static_cast<std::ptrdiff_t>(q));
    out.inv.assign(sigmaInv.begin(), sigmaInv.begin() + static_cast<std::ptrdiff_t>(q));
    out.logdet = logdetSigma;
    return;
  }
  const size_t qo = static_cast<size_t>(po) * (po + 1) / 2;
  out.mean.resize(static_cast<size_t>(po));
  out.cov.assign(qo, 0.0);
  for (int a = 1; a <= po; ++a) {
    out.mean[static_cast<size_t>(a - 1)] = mu[static_cast<size_t>(out.obs[static_cast<size_t>(a - 1)] - 1)];
    for (int b = 1; b <= a; ++b)
      out.cov[at(a, b)] = sigma[at(out.obs[static_cast<size_t>(a - 1)], out.obs[static_cast<size_t>(b - 1)])];
  }
  out.inv.assign(qo, 0.0);
  if (static_cast<double>(po) / p < kSweepShare) {
    invert(out.cov, po, out.inv, out.logdet);
    return;
  }
  // sweep the missing variables out of the full inverse, one at a time
  std::vector<double> m(sigmaInv.begin(), sigmaInv.begin() + static_cast<std::ptrdiff_t>(q));
  std::vector<int> list(static_cast<size_t>(p));
  for (int i = 0; i < p; ++i) list[static_cast<size_t>(i)] = i + 1;
  double logdet = logdetSigma;
  for (;;) {
    const int n = static_cast<int>(list.size());
    int k = 0;
    for (int i = 1; i <= n && k == 0; ++i)
      if (observed[static_cast<size_t>(list[static_cast<size_t>(i - 1)] - 1)] == 0) k = i;
    if (k == 0) break;
    std::vector<int> sign(static_cast<size_t>(n), 1);
    engines::swphs(m, n, k, sign, kSweepTolerance);
    const double d = m[at(k, k)];
    if (d > 0.0) logdet -= std::log(d);
    std::vector<double> reduced;
    reduced.reserve(static_cast<size_t>(n - 1) * n / 2);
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

std::vector<double> patternBlocks(const PatternMoments& pm, int p, int blocks,
                                  std::span<const double> in) {
  const int po = pm.pobs();
  const size_t q = static_cast<size_t>(p) * (p + 1) / 2;
  const size_t length = q + static_cast<size_t>(p);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(blocks) * (static_cast<size_t>(po) * (po + 1) / 2 + po));
  for (int b = 0; b < blocks; ++b) {
    const std::span<const double> block = in.subspan(static_cast<size_t>(b) * length, length);
    if (po == p) {
      out.insert(out.end(), block.begin(), block.end());
      continue;
    }
    for (int i = 1; i <= po; ++i)
      for (int j = 1; j <= i; ++j)
        out.push_back(block[at(pm.obs[static_cast<size_t>(i - 1)], pm.obs[static_cast<size_t>(j - 1)])]);
    for (int i : pm.obs) out.push_back(block[q + static_cast<size_t>(i - 1)]);
  }
  return out;
}

void em_augm(const PatternMoments& pm, bool summary, double w, std::span<const double> means,
             std::span<const double> moments, std::span<const double> rows,
             std::span<const double> weights, std::span<double> t1, std::span<double> t2,
             double& minus2lnl) {
  const int po = pm.pobs();
  const size_t qo = static_cast<size_t>(po) * (po + 1) / 2;
  std::fill(t1.begin(), t1.begin() + po, 0.0);
  std::fill(t2.begin(), t2.begin() + static_cast<std::ptrdiff_t>(qo), 0.0);
  std::vector<double> d(static_cast<size_t>(po)), y(static_cast<size_t>(po));
  if (summary) {
    std::vector<double> m(qo), r(qo);
    for (int i = 0; i < po; ++i) d[static_cast<size_t>(i)] = means[static_cast<size_t>(i)] - pm.mean[static_cast<size_t>(i)];
    for (int i = 1; i <= po; ++i)
      for (int j = 1; j <= i; ++j) {
        m[at(i, j)] = moments[at(i, j)] + d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)];
        r[at(i, j)] = m[at(i, j)] - pm.cov[at(i, j)];
      }
    minus2lnl += w * (po * kLn2Pi + engines::trace(pm.inv, m, po) + pm.logdet);
    engines::matsvec(po, pm.inv, d, y);
    for (int i = 0; i < po; ++i) t1[static_cast<size_t>(i)] = w * y[static_cast<size_t>(i)];
    std::vector<double> srs;
    packedSandwich(pm.inv, r, po, srs);
    for (size_t k = 0; k < qo; ++k) t2[k] = w * srs[k];
    return;
  }
  const size_t cases = weights.size();
  for (size_t c = 0; c < cases; ++c) {
    const double wc = weights[c];
    for (int i = 0; i < po; ++i)
      d[static_cast<size_t>(i)] = rows[c * static_cast<size_t>(po) + static_cast<size_t>(i)] - pm.mean[static_cast<size_t>(i)];
    engines::matsvec(po, pm.inv, d, y);
    double quad = 0.0;
    for (int i = 0; i < po; ++i) quad += d[static_cast<size_t>(i)] * y[static_cast<size_t>(i)];
    minus2lnl += wc * (po * kLn2Pi + quad + pm.logdet);
    for (int i = 1; i <= po; ++i) {
      t1[static_cast<size_t>(i - 1)] += wc * y[static_cast<size_t>(i - 1)];
      for (int j = 1; j <= i; ++j)
        t2[at(i, j)] += wc * (y[static_cast<size_t>(i - 1)] * y[static_cast<size_t>(j - 1)] - pm.inv[at(i, j)]);
    }
  }
}

void optimem(State& st, int p, std::span<double> means, std::span<double> cov,
             double& minus2lnl, int& incomplete, bool fromData) {
  using namespace patfile;
  const size_t q = static_cast<size_t>(p) * (p + 1) / 2;
  st.units.rewind(kCounts);
  engines::ByteReader& counts = st.units.reader(kCounts);
  const int npat = counts.i32();
  const int64_t n = counts.i32();
  std::vector<int64_t> count(static_cast<size_t>(std::max(npat, 0)));
  for (int64_t& c : count) c = counts.i32();
  const bool design = st.weighting.w(1) != 0 || st.weighting.w(2) != 0 || st.weighting.w(3) != 0;

  if (npat == 1 && count[0] == n && !design) {
    // complete data: the moments of the single pattern
    incomplete = 0;
    st.units.rewind(kBlocks);
    engines::ByteReader& in = st.units.reader(kBlocks);
    for (int i = 0; i < p; ++i) means[static_cast<size_t>(i)] = in.f64();
    std::vector<double> ml(q), inverse(q);
    for (double& v : ml) v = in.f64();
    double logdet = 0.0;
    invert(ml, p, inverse, logdet);
    minus2lnl = static_cast<double>(n) * (p * kLn2Pi + logdet + p);
    const double f = static_cast<double>(n) / static_cast<double>(n - 1);
    for (size_t k = 0; k < q; ++k) cov[k] = ml[k] * f;
    return;
  }
  incomplete = 1;
  std::vector<double> mu(static_cast<size_t>(p), 0.0), sigma(q, 0.0), sigmaInv(q, 0.0);
  std::vector<double> t1all(static_cast<size_t>(p)), t2all(q), t1(static_cast<size_t>(p)), t2(q);
  std::vector<int32_t> observed(static_cast<size_t>(p));
  std::vector<double> pmeans, pmoments, rows, weights;
  PatternMoments pm;
  double logdet = 0.0, previous = 0.0, total = 0.0;
  for (int r = 1; r <= kMaxIterations; ++r) {
    minus2lnl = 0.0;
    for (int u : {kBlocks, kIndicators, kRowWeights, kWeightSums}) st.units.rewind(u);
    std::fill(t1all.begin(), t1all.end(), 0.0);
    std::fill(t2all.begin(), t2all.end(), 0.0);
    total = 0.0;
    bool first = true;
    for (int k = 0; k < npat; ++k) {
      engines::ByteReader& ind = st.units.reader(kIndicators);
      for (int32_t& o : observed) o = ind.i32();
      const int64_t nk = count[static_cast<size_t>(k)];
      if (nk == 0) continue;
      const double w = st.units.reader(kWeightSums).f64();
      total += w;
      int po = 0;
      for (int32_t o : observed) po += o != 0;
      const bool summary = summaryPattern(nk, n, p);
      engines::ByteReader& blocks = st.units.reader(kBlocks);
      if (summary) {
        pmeans.resize(static_cast<size_t>(po));
        pmoments.resize(static_cast<size_t>(po) * (po + 1) / 2);
        for (double& v : pmeans) v = blocks.f64();
        for (double& v : pmoments) v = blocks.f64();
      } else {
        rows.resize(static_cast<size_t>(nk * po));
        for (double& v : rows) v = blocks.f64();
        weights.resize(static_cast<size_t>(nk));
        engines::ByteReader& rw = st.units.reader(kRowWeights);
        for (double& v : weights) v = rw.f64();
      }
      if (first) {
        first = false;
        if (r == 1) {
          if (!fromData) {
            std::copy_n(means.begin(), p, mu.begin());
            std::copy_n(cov.begin(), q, sigma.begin());
          } else if (summary && k == 0 && count[0] > 3 * static_cast<int64_t>(p)) {
            mu = pmeans;
            sigma = pmoments;
          } else {
            std::fill(mu.begin(), mu.end(), 0.0);
            std::fill(sigma.begin(), sigma.end(), 0.0);
            for (int i = 1; i <= p; ++i) sigma[at(i, i)] = 1.0;
          }
        }
        invert(sigma, p, sigmaInv, logdet);
      }
      pattern_moments(observed, p, mu, sigma, sigmaInv, logdet, pm);
      em_augm(pm, summary, w, pmeans, pmoments, rows, weights, t1, t2, minus2lnl);
      for (int i = 1; i <= po; ++i) {
        const int oi = pm.obs[static_cast<size_t>(i - 1)];
        t1all[static_cast<size_t>(oi - 1)] += t1[static_cast<size_t>(i - 1)];
        for (int j = 1; j <= i; ++j) t2all[at(oi, pm.obs[static_cast<size_t>(j - 1)])] += t2[at(i, j)];
      }
    }
    // the update from the estimates of this iteration's -2 ln L
    std::vector<double> u(static_cast<size_t>(p)), sts;
    engines::matsvec(p, sigma, t1all, u);
    packedSandwich(sigma, t2all, p, sts);
    for (int i = 0; i < p; ++i) mu[static_cast<size_t>(i)] += u[static_cast<size_t>(i)] / total;
    for (size_t k = 0; k < q; ++k) sigma[k] += sts[k] / total;
    if (npat > 1) {
      const double f = minus2lnl;
      if (r == kMaxIterations || 100.0 * std::fabs((f - previous) / f) <= kStopPercent) {
        reportStop(st, r, f);
        break;
      }
      previous = f;
    }
  }
  std::copy(mu.begin(), mu.end(), means.begin());
  const double f = total / (total - 1.0);
  for (size_t k = 0; k < q; ++k) cov[k] = f * sigma[k];
}

}  // namespace korvel
