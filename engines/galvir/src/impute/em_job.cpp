/*
 * Estimates means and covariances from cases with missing values. em_miss drops wholly missing
 * cases, sorts the rest by missing-value pattern, scales extreme variables and takes one of two
 * routes: direct moments when nothing is missing, otherwise EM iterations followed by
 * settleSaturated. Both routes work in scaled units and must end with scaleBack, while -2 ln L is
 * corrected through lnScale. Pattern 0 is reserved for the complete cases even when there are
 * none, so the loops over patterns have to allow for a count of zero.
 */
#include "impute/em_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "shared/em_core.h"
#include "shared/final_point.h"
#include "shared/settle.h"
#include "shared/packed.h"

namespace galvir {

namespace {

// The packed index is one-based, as are the arguments, hence the subtraction.
size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }
size_t u(int64_t i) { return static_cast<size_t>(i); }

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Pattern holding at least 2p cases or all of them: entered through its means and moments.
bool summaryPattern(int64_t count, int64_t n, int p) { return count >= 2 * static_cast<int64_t>(p) || count == n; }

// The means and the moments about them (divisor n) of a pattern's observed values.
void patternSummary(std::span<const double> rows, int64_t n, int po, std::vector<double>& mean,
                    std::vector<double>& moments) {
  // Divides by n, so callers must pass at least one case.
  mean.assign(u(po), 0.0);
  moments.assign(u(po) * u(po + 1) / 2, 0.0);
  for (int64_t c = 0; c < n; ++c)
    for (int a = 0; a < po; ++a) mean[u(a)] += rows[u(c * po + a)];
  for (double& m : mean) m /= static_cast<double>(n);
  // A second pass over the rows, because the deviations need the finished means.
  for (int64_t c = 0; c < n; ++c)
    for (int a = 0; a < po; ++a) {
      const double da = rows[u(c * po + a)] - mean[u(a)];
      for (int b = 0; b <= a; ++b) moments[at(a + 1, b + 1)] += da * (rows[u(c * po + b)] - mean[u(b)]);
    }
  for (double& m : moments) m /= static_cast<double>(n);
}

// The finishing steps of EM: Newton steps of the saturated model's expected information from the
// point EM reached, halved while ln L falls, then the test of the final point. mu and sigma <-->
// the estimates (in the units of the iterations). Returns "" when the point is the solution,
// else the reason.
std::string settleSaturated(const std::vector<engines::PatternSummary>& patterns, int p,
                            std::span<const std::string> names, std::vector<double>& mu, std::vector<double>& sigma) {
  const size_t q = u(p) * u(p + 1) / 2;
  std::vector<std::string> labels;
  // Variables beyond the end of names get a numbered label, so a short or empty list is allowed.
  auto name = [&](int i) { return u(i - 1) < names.size() ? names[u(i - 1)] : "variable " + std::to_string(i); };
  for (int i = 1; i <= p; ++i) labels.push_back("the mean of " + name(i));
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j)
      labels.push_back(i == j ? "the variance of " + name(i) : "the covariance of " + name(i) + " and " + name(j));
  std::vector<double> values(mu);
  values.insert(values.end(), sigma.begin(), sigma.end());
  // Splits a parameter vector into p means followed by q packed covariances, the same order as
  // labels and fp.values.
  const auto split = [&](const std::vector<double>& v) {
    std::copy_n(v.begin(), p, mu.begin());
    std::copy_n(v.begin() + p, q, sigma.begin());
  };
  // Takes no parameter vector: it evaluates wherever the last move left mu and sigma, which all
  // these lambdas share by reference.
  const auto point = [&](engines::FinalPoint& fp, double& objective, std::string& why) {
    fp = engines::FinalPoint{};
    if (!engines::saturatedPoint(patterns, p, mu, sigma, objective, &fp.gradient, &fp.information)) {
      why = "the covariance matrix is not positive definite";
      return false;
    }
    fp.names = labels;
    fp.values = mu;
    fp.values.insert(fp.values.end(), sigma.begin(), sigma.end());
    engines::FinalPointMatrix m{"the covariance matrix", p, std::vector<double>(u(p) * u(p), 0.0)};
    // Mirrors the packed lower triangle into a full symmetric matrix.
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j) m.values[u((i - 1) * p + j - 1)] = sigma[at(std::max(i, j), std::min(i, j))];
    fp.psd.push_back(std::move(m));
    fp.printed_digit = 0.5e-5;  // -2 ln L is printed with five decimals
    return true;
  };
  engines::SettleFit fit;
  fit.point = point;
  fit.move = [&](const std::vector<double>& v, double& objective) {
    split(v);
    return engines::saturatedPoint(patterns, p, mu, sigma, objective);
  };
  const engines::SettleResult settled = engines::settle(fit);
  engines::FinalPoint fp;
  double objective = 0.0;
  std::string why;
  // The point is evaluated again after settling. A covariance matrix that is not positive definite
  // is reported first, then a failed test of the point, and the reason given by settle last.
  if (!point(fp, objective, why)) return "The final point is not a solution: " + why + ".";
  const engines::FinalPointVerdict verdict = engines::test_final_point(fp);
  if (!verdict.passed()) return engines::final_point_message(verdict);
  if (!settled.settled) return "The final point could not be settled: " + settled.reason + ".";
  return "";
}

}  // namespace

// Returns -9 only when no case has an observed value. Missing convergence or a rejected final
// point still returns 0, with the reason in out.failure and the estimates filled in, so callers
// must look at both.
int em_miss(std::span<const double> data, int64_t ncases, int nvar, std::span<const int> select,
            double code, double cc, int it, const ReportSink& report, EmResult& out,
            std::span<const std::string> names) {
  const int p = static_cast<int>(select.size());
  const size_t q = u(p) * u(p + 1) / 2;
  PatternCases& pc = out.cases;
  pc = PatternCases{};
  pc.p = p;

  // the used cases: the complete ones, and the incomplete ones keyed by pattern and place
  std::vector<double> used;
  std::vector<int64_t> complete;
  std::vector<std::string> keyed;
  std::vector<double> vec(u(p));
  int64_t n = 0, missingValues = 0;
  for (int64_t c = 0; c < ncases; ++c) {
    int missing = 0;
    for (int k = 0; k < p; ++k) {
      // The numbers in select are one-based columns of data.
      vec[u(k)] = data[u(c * nvar + select[u(k)] - 1)];
      missing += engines::isMissingValue(vec[u(k)], code);
    }
    missingValues += missing;
    // The case is dropped after its values were counted, so fractionObserved refers to all ncases:
    // 10 cases of 4 variables with 8 missing values give 1 - 8 / 40 = 0.8.
    if (p > 0 && missing == p) continue;
    if (p == 0) continue;
    used.insert(used.end(), vec.begin(), vec.end());
    if (missing == 0) {
      complete.push_back(n);
    } else {
      char place[24];
      // Padding the place with zeros to 20 digits makes text order equal numeric order, so sorting
      // keeps the cases of a pattern in input order; without it, 10 would sort before 9. The width
      // is the 20 in the key length p + 20 below.
      std::snprintf(place, sizeof place, "%020lld", static_cast<long long>(n));
      keyed.push_back(engines::patternString(vec.data(), p, code) + place);
    }
    ++n;
  }
  out.n = n;
  if (n == 0) {
    report(" All data values are missing ");
    report(" Unable to continue ");
    return -9;
  }
  out.fractionObserved = 1.0 - static_cast<double>(missingValues) / (static_cast<double>(ncases) * p);

  const std::vector<int64_t> runs = engines::sortPatterns(keyed, p, p + 20);
  // Since pattern 0 is always present, npat == 1 means that no used case is incomplete.
  pc.counts.assign(1, static_cast<int64_t>(complete.size()));
  pc.counts.insert(pc.counts.end(), runs.begin(), runs.end());
  const size_t npat = pc.counts.size();
  pc.observed.assign(npat, std::vector<int32_t>(u(p), 1));
  std::vector<int64_t> order(complete);
  size_t next = 0;
  for (size_t k = 1; k < npat; ++k) {
    // The first p characters of a key are the pattern, with '0' for an observed value; the rest is
    // the place, read back below.
    for (int j = 0; j < p; ++j) pc.observed[k][u(j)] = keyed[next][u(j)] == '0' ? 1 : 0;
    for (int64_t c = 0; c < pc.counts[k]; ++c, ++next)
      order.push_back(std::stoll(keyed[next].substr(u(p))));
  }
  pc.offsets.reserve(order.size());
  pc.values.reserve(order.size() * u(p));
  for (int64_t k : order) {
    // Offsets count within the used cases, not within data, because the places were numbered after
    // the wholly missing cases were dropped.
    pc.offsets.push_back(k * p);
    pc.values.insert(pc.values.end(), used.begin() + static_cast<std::ptrdiff_t>(k * p),
                     used.begin() + static_cast<std::ptrdiff_t>((k + 1) * p));
  }
  if (npat > 1) {
    char count[32];
    std::snprintf(count, sizeof count, "%8zu", npat);
    report(std::string(10, ' ') + " Number of different missing-value patterns= " + count);
  }

  // each pattern's observed values, and its means and moments where it enters through them
  struct Pattern {
    std::vector<double> rows, means, moments, weights;
    bool summary = false;
  };
  // A variable far from the unit scale (beyond 2^20 or below 2^-20) is divided by a power of
  // two for the iterations, whose sweeps take pivots below an absolute tolerance as zero; the
  // results are multiplied back exactly, and -2 ln L is that of the values as they are.
  std::vector<int> shift(u(p), 0);
  double lnScale = 0.0;  // the sum of ln(scale) over the observed values
  {
    std::vector<double> largest(u(p), 0.0);
    std::vector<int64_t> observed(u(p), 0);
    size_t c = 0;
    for (size_t k = 0; k < npat; ++k)
      for (int64_t i = 0; i < pc.counts[k]; ++i, ++c)
        for (int j = 0; j < p; ++j)
          if (pc.observed[k][u(j)] != 0) {
            largest[u(j)] = std::max(largest[u(j)], std::fabs(pc.values[c * u(p) + u(j)]));
            ++observed[u(j)];
          }
    for (int j = 0; j < p; ++j) {
      int e = 0;
      // The exponent e puts the largest absolute value between 2^(e-1) and 2^e. For 3,000,000 it
      // is 22, so the variable is scaled to at most about 0.715; for 1,000,000 it is 20 and
      // nothing changes. A largest value that is zero or not finite leaves e at 0.
      if (largest[u(j)] > 0.0 && std::isfinite(largest[u(j)])) std::frexp(largest[u(j)], &e);
      if (std::abs(e) > 20) shift[u(j)] = e;
      // Dividing a value by 2^shift raises its log density by shift times ln 2, so twice this sum
      // is added back to -2 ln L. Ten observed values with a shift of 22 contribute 220 * 0.693,
      // about 152.5.
      lnScale += static_cast<double>(observed[u(j)]) * shift[u(j)] * std::numbers::ln2;
    }
  }
  std::vector<Pattern> pats(npat);
  size_t first = 0;
  for (size_t k = 0; k < npat; ++k) {
    Pattern& pt = pats[k];
    const int64_t nk = pc.counts[k];
    int po = 0;
    for (int32_t o : pc.observed[k]) po += o != 0;
    // Only the observed values are stored, po per case and without gaps, which is the layout
    // patternSummary reads. The cases of a pattern are contiguous in pc.values, and first marks
    // where they start.
    for (int64_t c = 0; c < nk; ++c)
      for (int j = 0; j < p; ++j)
        if (pc.observed[k][u(j)] != 0)
          pt.rows.push_back(std::ldexp(pc.values[(first + u(c)) * u(p) + u(j)], -shift[u(j)]));
    first += u(nk);
    // With p = 5, ten cases are enough. A pattern holding all the cases qualifies at any size,
    // which the complete-data branch relies on when it reads means and moments.
    pt.summary = nk > 0 && summaryPattern(nk, n, p);
    pt.weights.assign(u(nk), 1.0);
    if (pt.summary) patternSummary(pt.rows, nk, po, pt.means, pt.moments);
  }

  out.means.assign(u(p), 0.0);
  out.cov.assign(q, 0.0);
  // A mean is multiplied back by one scale and a covariance by two: with a shift of 22, the
  // variance is multiplied by 2^44.
  const auto scaleBack = [&] {
    for (int i = 1; i <= p; ++i) {
      out.means[u(i - 1)] = std::ldexp(out.means[u(i - 1)], shift[u(i - 1)]);
      for (int j = 1; j <= i; ++j) out.cov[at(i, j)] = std::ldexp(out.cov[at(i, j)], shift[u(i - 1)] + shift[u(j - 1)]);
    }
  };
  if (npat == 1) {
    // complete data: the moments of the single pattern
    out.flag = 0;
    out.means = pats[0].means;
    std::vector<double> inverse(q);
    double logdet = 0.0;
    engines::invertPacked(pats[0].moments, p, inverse, logdet);
    // At the maximum the trace term equals p for each case, which gives the last p. The moments
    // with divisor n are needed here, so the change to n - 1 follows only afterwards.
    out.minus2lnl = static_cast<double>(n) * (p * engines::kLn2Pi + logdet + p) + 2.0 * lnScale;
    const double f = static_cast<double>(n) / static_cast<double>(n - 1);
    for (size_t k = 0; k < q; ++k) out.cov[k] = pats[0].moments[k] * f;
    scaleBack();
    return 0;
  }
  out.flag = 1;
  std::vector<double> mu(u(p), 0.0), sigma(q, 0.0), sigmaInv(q, 0.0);
  // Enough complete cases give the starting values: with p = 4, at least 13. Otherwise the
  // iterations start from zero means and an identity matrix.
  if (pats[0].summary && pc.counts[0] > 3 * static_cast<int64_t>(p)) {
    mu = pats[0].means;
    sigma = pats[0].moments;
  } else {
    for (int i = 1; i <= p; ++i) sigma[at(i, i)] = 1.0;
  }
  engines::EmStep step(p);
  engines::PatternMoments pm;
  double previous = 0.0, f = 0.0;
  int r = 1;
  bool converged = false;
  for (;; ++r) {
    step.start();
    double logdet = 0.0;
    // One inverse and log determinant of the current sigma serve all the patterns of the pass, so
    // sigma must not change until every pattern has been added.
    engines::invertPacked(sigma, p, sigmaInv, logdet);
    for (size_t k = 0; k < npat; ++k) {
      if (pc.counts[k] == 0) continue;
      const Pattern& pt = pats[k];
      engines::pattern_moments(pc.observed[k], p, mu, sigma, sigmaInv, logdet, pm, engines::PivotLog::Floor);
      step.add(pm, pt.summary, static_cast<double>(pc.counts[k]), pt.means, pt.moments, pt.rows, pt.weights);
    }
    step.update(mu, sigma);
    f = step.minus2lnl() + 2.0 * lnScale;
    // The change is a percentage of f: from 1000.5 to 1000 it is 0.05. On the first pass previous
    // is 0 and the change is 100, so a smaller cc always needs a second pass.
    converged = 100.0 * std::fabs((f - previous) / f) <= cc;
    // Leaving before the increment keeps r equal to the number of passes made. The test comes
    // after the update, so at least one pass runs even when it is below 1.
    if (converged || r >= it) break;
    previous = f;
  }
  // The criterion says when the point is tested: the finishing steps take it to the maximum, and
  // the test says whether that is the solution.
  std::vector<engines::PatternSummary> summaries(npat);
  // Every pattern with cases is summarised here, including those that entered the iterations row
  // by row, because the finishing steps take only means and moments. An empty pattern keeps n = 0
  // and so adds nothing to the count of values.
  for (size_t k = 0; k < npat; ++k) {
    summaries[k].observed = pc.observed[k];
    summaries[k].n = static_cast<double>(pc.counts[k]);
    if (pc.counts[k] == 0) continue;
    int po = 0;
    for (int32_t o : pc.observed[k]) po += o != 0;
    patternSummary(pats[k].rows, pc.counts[k], po, summaries[k].means, summaries[k].moments);
  }
  double loglik = 0.0, values = 0.0;  // values: the observed values, each with its ln 2 pi
  for (const engines::PatternSummary& sm : summaries)
    for (int32_t o : sm.observed) values += o != 0 ? sm.n : 0.0;
  if (!converged) {
    char count[16];
    std::snprintf(count, sizeof count, "%d", r);
    out.failure = std::string("The EM algorithm did not converge in ") + count + " iterations.";
  } else {
    // Only a converged run is settled and tested; otherwise mu and sigma stay as the last pass
    // left them.
    out.failure = settleSaturated(summaries, p, names, mu, sigma);
  }
  // Replaces f by the value at the final estimates, adding the ln 2 pi terms and the scale
  // correction. If the point cannot be evaluated, f from the last pass remains.
  if (engines::saturatedPoint(summaries, p, mu, sigma, loglik))
    f = -2.0 * loglik + values * engines::kLn2Pi + 2.0 * lnScale;
  char iterations[16];
  std::snprintf(iterations, sizeof iterations, "%5d", r);
  if (out.failure.empty()) report(std::string(10, ' ') + " Convergence of EM-algorithm in " + iterations + " iterations");
  else report(" W_A_R_N_I_N_G: " + out.failure);
  std::string value = fmt("%15.5f", f);
  // A number too wide for its 15 columns is printed as asterisks, as a Fortran field would be.
  if (value.size() > 15) value.assign(15, '*');
  report(std::string(10, ' ') + " -2 Ln(L) =" + value);
  report("");
  report("");
  out.minus2lnl = f;
  out.means = mu;
  const double total = step.total();
  // The correction touches only out.cov, after -2 ln L is fixed, so the likelihood belongs to the
  // uncorrected sigma. A total of 50 gives a factor of 50 / 49, about 1.0204.
  for (size_t k = 0; k < q; ++k) out.cov[k] = sigma[k] * total / (total - 1.0);
  scaleBack();
  return 0;
}

}  // namespace galvir
