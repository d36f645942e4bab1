/*
 * Finds maximum likelihood means and covariances from cases grouped by the variables they have
 * observed. One unweighted pattern holding all cases is solved in closed form; otherwise starting
 * moments are chosen and EM iterations run, each reading the scratch files again pattern by
 * pattern, so that memory holds the data of one pattern at a time. The files are read strictly in
 * sequence: a value skipped or read twice shifts whatever follows. The iterations work with
 * covariances of divisor N, and the result goes back to the caller with divisor N - 1.
 */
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

constexpr int kMaxIterations = 500;
// the change of -2 ln L per case and variable that ends the iterations: tight enough for the
// saturated -2 ln L to be the maximum to the printed digits. Changes of -2 ln L do not depend
// on the units of the data (its value does, through the log-determinant).
constexpr double kStopChange = 1e-12;

size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }

using engines::kLn2Pi;

// A value too wide for its field becomes asterisks, which keeps the report's columns in place:
// with width 6 and 2 decimals, 12.5 fits after one blank, while 1234.56 needs seven characters and
// gives ******.
std::string fixed(double v, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  std::string s(buf);
  if (static_cast<int>(s.size()) > width) s.assign(static_cast<size_t>(width), '*');
  return s;
}

// Reached only with two or more patterns, at convergence or at the last iteration. It reads
// st.missing.fractionObserved, which estimate() sets before it calls optimem.
void reportStop(State& st, int iterations, double f, bool converged) {
  const int rep = st.lunits.report;
  const std::string ten(10, ' '), seven(7, ' ');
  std::string r = std::to_string(iterations);
  if (r.size() < 5) r.insert(0, 5 - r.size(), ' ');
  if (converged)
    st.units.writeLine(rep, ten + " Convergence of EM-algorithm in " + r + " iterations");
  else
    st.units.writeLine(rep, " W_A_R_N_I_N_G: The EM algorithm did not converge in " + r + " iterations");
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

bool optimem(State& st, int p, std::span<double> means, std::span<double> cov,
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

  // estimate() in em_miss.cpp turns away a variable without observed values, so a single pattern
  // holding all n cases has every variable observed. Weighted data take the iterations even then,
  // because the closed form counts each case once.
  if (npat == 1 && count[0] == n && !design) {
    // complete data: the moments of the single pattern
    incomplete = 0;
    st.units.rewind(kBlocks);
    engines::ByteReader& in = st.units.reader(kBlocks);
    for (int i = 0; i < p; ++i) means[static_cast<size_t>(i)] = in.f64();
    std::vector<double> ml(q);
    for (double& v : ml) v = in.f64();
    ScaledMoments sm;
    sm.set(p, ml);
    // The trace term of the likelihood is just p, since the moments are compared with themselves:
    // n = 100, p = 2 and an identity matrix give 100 * (3.6758 + 0 + 2) = 567.58.
    minus2lnl = static_cast<double>(n) * (p * kLn2Pi + sm.logdet() + p);
    const double f = static_cast<double>(n) / static_cast<double>(n - 1);
    for (size_t k = 0; k < q; ++k) cov[k] = ml[k] * f;
    return true;
  }
  incomplete = 1;
  std::vector<double> mu(static_cast<size_t>(p), 0.0), sigma(q, 0.0);
  std::vector<int32_t> observed(static_cast<size_t>(p));
  std::vector<double> pmeans, pmoments, rows, weights;
  // one pass over the patterns with cases: use(k, summary, w, po) with the pattern's data in
  // observed, pmeans and pmoments (summary) or rows and weights
  const auto pass = [&](auto&& use) {
    for (int u : {kBlocks, kIndicators, kRowWeights, kWeightSums}) st.units.rewind(u);
    for (int k = 0; k < npat; ++k) {
      engines::ByteReader& ind = st.units.reader(kIndicators);
      for (int32_t& o : observed) o = ind.i32();
      const int64_t nk = count[static_cast<size_t>(k)];
      // The indicators of an empty pattern had to be consumed before this skip; its weight sum and
      // data are not read at all.
      if (nk == 0) continue;
      const double w = st.units.reader(kWeightSums).f64();
      int po = 0;
      for (int32_t o : observed) po += o != 0;
      // The answer fixes how many values are read: with 3 variables observed, a summary takes 3 +
      // 6 numbers, ten separate cases take 30 and ten row weights.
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
      use(k, summary, w, po);
    }
  };

  // Starting covariances are used as they come, with divisor N, so a caller feeding back estimates
  // returned with N - 1 must rescale them first, as startValues() in fiml.cpp does.
  if (!fromData) {
    std::copy_n(means.begin(), p, mu.begin());
    std::copy_n(cov.begin(), q, sigma.begin());
  } else {
    // the moments of a large complete pattern, else each variable's observed mean and
    // variance (in the variables' own units, whatever they are)
    const bool complete = npat > 0 && count[0] > 3 * static_cast<int64_t>(p);
    std::vector<double> sw(static_cast<size_t>(p), 0.0), sx(sw), sxx(sw);
    pass([&](int k, bool summary, double w, int po) {
      if (complete) {
        if (k == 0 && summary) {
          mu = pmeans;
          sigma = pmoments;
        }
        return;
      }
      // i runs over all variables, a over the observed ones only, which is how the pattern's data
      // are packed: with variables 1 and 3 observed, variable 3 is found at a = 1.
      for (int a = 0, i = 0; i < p; ++i) {
        if (observed[static_cast<size_t>(i)] == 0) continue;
        const size_t v = static_cast<size_t>(i);
        if (summary) {
          const double m = pmeans[static_cast<size_t>(a)];
          sw[v] += w;
          sx[v] += w * m;
          // Variance plus squared mean is the raw second moment, which adds up across patterns
          // with different means. Weight 10, mean 2 and variance 1 add 20 to sx and 50 to sxx;
          // 50/10 - 2*2 gives back the variance 1.
          sxx[v] += w * (pmoments[at(a + 1, a + 1)] + m * m);
        } else {
          for (size_t c = 0; c < weights.size(); ++c) {
            const double x = rows[c * static_cast<size_t>(po) + static_cast<size_t>(a)];
            sw[v] += weights[c];
            sx[v] += weights[c] * x;
            sxx[v] += weights[c] * x * x;
          }
        }
        ++a;
      }
    });
    if (!complete)
      for (int i = 1; i <= p; ++i) {
        const size_t v = static_cast<size_t>(i - 1);
        const double m = sw[v] > 0.0 ? sx[v] / sw[v] : 0.0;
        const double var = sw[v] > 0.0 ? sxx[v] / sw[v] - m * m : 0.0;
        mu[v] = m;
        // A constant variable would make the starting matrix singular, so it starts with variance
        // 1; the covariances start at zero.
        sigma[at(i, i)] = var > 0.0 && std::isfinite(var) ? var : 1.0;
      }
  }

  ScaledMoments sm;
  engines::EmStep step(p);
  PatternMoments pm;
  double previous = 0.0;
  bool converged = npat <= 1;
  for (int r = 1; r <= kMaxIterations; ++r) {
    step.start();
    sm.set(p, sigma);
    pass([&](int, bool summary, double w, int) {
      sm.pattern(observed, mu, pm);
      // Only the buffers that summary selects belong to this pattern; the other pair can still
      // hold an earlier pattern's numbers.
      step.add(pm, summary, w, pmeans, pmoments, rows, weights);
    });
    // the update from the estimates of this iteration's -2 ln L
    step.update(mu, sigma);
    minus2lnl = step.minus2lnl();
    if (npat > 1) {
      const double f = minus2lnl;
      // The limit grows with the total and the number of variables: 200 and p = 5 give 1e-12 * 200
      // * 5 = 1e-9. In the first iteration previous is still 0, so convergence is judged from the
      // second on.
      const double limit = kStopChange * std::max(step.total(), 1.0) * p;
      converged = r > 1 && std::fabs(f - previous) <= limit;
      if (converged || r == kMaxIterations) {
        reportStop(st, r, f, converged);
        break;
      }
      previous = f;
    }
  }
  std::copy(mu.begin(), mu.end(), means.begin());
  const double total = step.total();
  // Takes the covariances from divisor N to N - 1, with the step's total as N: 101 gives the
  // factor 1.01.
  const double f = total / (total - 1.0);
  for (size_t k = 0; k < q; ++k) cov[k] = f * sigma[k];
  return converged;
}

}  // namespace korvel
