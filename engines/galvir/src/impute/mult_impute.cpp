/*
 * Fills the missing values of cases grouped by missing-data pattern and hands each completed data
 * set to the write sink. conditional turns the current means and covariance into a regression on
 * the observed variables, once per pattern, and mult_impute applies it to the cases of that
 * pattern. In mode 2 this alternates with drawing a new mean and covariance. estmeans and estcov
 * are therefore both input and state: a cycle starts from the moments of the previous cycle's
 * completed data, and a later set goes on where the one before stopped.
 */
#include "impute/mult_impute.h"

#include <algorithm>
#include <cmath>

#include "shared/em_core.h"
#include "shared/packed.h"

namespace galvir {

namespace {

size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }
size_t u(int64_t i) { return static_cast<size_t>(i); }

// The conditional distribution of a pattern's missing variables given its observed ones.
struct Conditional {
  std::vector<int> obs, mis;      // 1-based positions
  std::vector<double> mui;        // means of the observed variables
  std::vector<double> regression; // p × nobs: Σ(·,o)·Σ(o,o)^-1, row by row
  std::vector<double> sigmahat;   // packed nmis × nmis conditional covariance
};

void conditional(std::span<const int32_t> observed, int p, std::span<const double> mu,
                 std::span<const double> sigma, std::span<const double> sigmaInv, double logdet,
                 engines::PatternMoments& pm, Conditional& c) {
  engines::pattern_moments(observed, p, mu, sigma, sigmaInv, logdet, pm, engines::PivotLog::Floor);
  c.obs = pm.obs;
  c.mui = pm.mean;
  c.mis.clear();
  for (int i = 1; i <= p; ++i)
    if (observed[u(i - 1)] == 0) c.mis.push_back(i);
  const int no = pm.pobs();
  // Rows are built for all p variables, though mult_impute reads those of the missing ones. With
  // no observed variable the table is empty and sigmahat below stays the plain covariance.
  c.regression.assign(u(p) * u(no), 0.0);
  for (int j = 1; j <= p; ++j)
    for (int a = 1; a <= no; ++a) {
      double s = 0.0;
      for (int b = 1; b <= no; ++b) {
        const int ob = c.obs[u(b - 1)];
        s += sigma[at(std::max(j, ob), std::min(j, ob))] * pm.inv[at(std::max(a, b), std::min(a, b))];
      }
      c.regression[u((j - 1) * no + a - 1)] = s;
    }
  const int nm = static_cast<int>(c.mis.size());
  c.sigmahat.assign(u(nm) * u(nm + 1) / 2, 0.0);
  // Schur complement Σ(m,m) - Σ(m,o)·Σ(o,o)^-1·Σ(o,m). With variances 4 and 4 and covariance 2 the
  // coefficient is 0.5, and 4 - 0.5·2 = 3 is left.
  for (int a = 1; a <= nm; ++a)
    for (int b = 1; b <= a; ++b) {
      const int i = c.mis[u(a - 1)], j = c.mis[u(b - 1)];
      double s = sigma[at(i, j)];
      for (int k = 1; k <= no; ++k) {
        const int ok = c.obs[u(k - 1)];
        s -= c.regression[u((i - 1) * no + k - 1)] * sigma[at(std::max(j, ok), std::min(j, ok))];
      }
      c.sigmahat[at(a, b)] = s;
    }
}

}  // namespace

void mult_impute(const PatternCases& cases, int64_t n, std::vector<double>& estmeans,
                 std::vector<double>& estcov, const ImputeSettings& settings, Variates& rng,
                 const ReportSink& report, const DataSetSink& write) {
  const int p = cases.p;
  const size_t q = u(p) * u(p + 1) / 2;
  const int df = static_cast<int>(n) + p;
  // ran2 restarts on a value <= 0, hence the negation; the first number is dropped.
  if (settings.seed != 0) {
    int32_t s = settings.seed < 0 ? settings.seed : -settings.seed;
    rng.ran2(s);
  }
  const bool mc = settings.mode == 2;
  const int sets = mc ? std::max(settings.sets, 1) : 1;
  // The first MC set runs 10 cycles from the EM estimates, later ones 2, as they continue the
  // chain.
  int cycles = mc ? 10 : 1;
  std::vector<double> rawdata(u(n) * u(p)), rawVec(u(p)), mean(u(p)), cp(q), muhat(u(p));
  std::vector<double> cholSigma(q), wishart(q), sigmaInv(q), draw(u(p)), cmean(u(p));
  std::vector<double> cholMis;
  engines::PatternMoments pm;
  Conditional cond;
  const auto cholFailed = [&](int nullity, int fault) {
    if (fault != 0)
      for (const std::string& l : cholMessage(nullity, fault)) report(l);
  };
  const double sqrtN = std::sqrt(static_cast<double>(n));
  for (int m = 1; m <= sets; ++m) {
    std::fill(rawdata.begin(), rawdata.end(), 0.0);
    if (m > 1) cycles = 2;
    // A filled-in value is the average of the cycles' draws, 0.1 of each for 10 cycles, which is
    // why rawdata has to start at zero.
    const double w = 1.0 / cycles;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      if (cycles > 1) {
        // P-step: a covariance from the inverted Wishart, then a mean around the last one
        cholSigma = estcov;
        muhat = estmeans;
        int nullity = 0;
        cholFailed(nullity, rng.inv_wishart(cholSigma, p, wishart, df, nullity));
        // wishart is built from the factor L of the old covariance, and n times it is the new
        // draw. cholSigma now holds L; divided by sqrt(n) it is the factor for the spread of a
        // mean. For n = 100, L is divided by 10.
        for (size_t k = 0; k < q; ++k) {
          estcov[k] = static_cast<double>(n) * wishart[k];
          cholSigma[k] /= sqrtN;
        }
        rng.mvarsim(1, p, cholSigma, muhat, 0, estmeans);
      }
      double logdet = 0.0;
      engines::invertPacked(estcov, p, sigmaInv, logdet);
      std::fill(mean.begin(), mean.end(), 0.0);
      std::fill(cp.begin(), cp.end(), 0.0);
      int64_t seen = 0;
      // next runs on over all patterns: values holds the cases pattern by pattern, p numbers each,
      // while offsets gives the place of each case's row in rawdata.
      size_t next = 0;
      for (size_t k = 0; k < cases.counts.size(); ++k) {
        const std::vector<int32_t>& observed = cases.observed[k];
        int nobs = 0;
        for (int32_t o : observed) nobs += o != 0;
        const bool partial = nobs < p;
        int nmis = 0;
        if (partial && cases.counts[k] > 0) {
          conditional(observed, p, estmeans, estcov, sigmaInv, logdet, pm, cond);
          nmis = static_cast<int>(cond.mis.size());
          if (cycles > 1) {
            cholMis.assign(cond.sigmahat.size(), 0.0);
            int nullity = 0;
            cholFailed(nullity, chol(cond.sigmahat, nmis, cholMis, nullity));
          }
        }
        for (int64_t c = 0; c < cases.counts[k]; ++c, ++next) {
          const int64_t offset = cases.offsets[next];
          std::copy_n(cases.values.begin() + static_cast<std::ptrdiff_t>(next * u(p)), p, rawVec.begin());
          double* row = rawdata.data() + offset;
          if (partial) {
            for (int a = 0; a < nmis; ++a) {
              const int i = cond.mis[u(a)];
              // Mean plus regression on the observed deviations: mean 10, coefficient 0.5 and an
              // observed value 3 above its mean give 11.5.
              double s = estmeans[u(i - 1)];
              for (int b = 0; b < nobs; ++b)
                s += cond.regression[u((i - 1) * nobs + b)] * (rawVec[u(cond.obs[u(b)] - 1)] - cond.mui[u(b)]);
              cmean[u(a)] = s;
            }
            if (cycles > 1) {
              rng.mvarsim(1, nmis, cholMis, cmean, 0, draw);
              for (int a = 0; a < nmis; ++a) rawVec[u(cond.mis[u(a)] - 1)] = draw[u(a)];
            } else {
              for (int a = 0; a < nmis; ++a) rawVec[u(cond.mis[u(a)] - 1)] = cmean[u(a)];
            }
            // observed values are copied, so that averaging the cycles leaves them exact
            for (int j = 0; j < p; ++j) row[j] = observed[u(j)] != 0 ? rawVec[u(j)] : row[j] + w * rawVec[u(j)];
          } else {
            std::copy(rawVec.begin(), rawVec.end(), row);
          }
          ++seen;
          if (seen == 1) {
            mean = rawVec;
          } else {
            // d uses the mean before this case, the other factor the mean after it, already
            // updated since l <= j. For 2 then 4: d = 2, the mean becomes 3 and cp grows by (4 -
            // 3)·2 = 2.
            for (int j = 1; j <= p; ++j) {
              const double d = rawVec[u(j - 1)] - mean[u(j - 1)];
              mean[u(j - 1)] += d / static_cast<double>(seen);
              for (int l = 1; l <= j; ++l) cp[at(j, l)] += (rawVec[u(l - 1)] - mean[u(l - 1)]) * d;
            }
          }
        }
      }
      estmeans = mean;
      for (size_t k = 0; k < q; ++k) estcov[k] = cp[k] / static_cast<double>(n);
    }
    // whole numbers inside the observed range for integer-valued variables
    for (int64_t c = 0; c < n; ++c)
      for (int j = 0; j < p; ++j) {
        if (settings.nonInteger[u(j)] != 0) continue;
        double& v = rawdata[u(c * p + j)];
        // Halves go away from zero: 2.5 becomes 3. Rounding touches rawdata alone; estmeans and
        // estcov keep the unrounded moments.
        v = std::round(v);
        if (v < settings.varMin[u(j)]) v = settings.varMin[u(j)];
        if (v > settings.varMax[u(j)]) v = settings.varMax[u(j)];
      }
    write(m, sets, estmeans, rawdata);
  }

}

}  // namespace galvir
