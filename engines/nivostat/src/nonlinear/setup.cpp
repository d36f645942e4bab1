/*
 * Fits the growth curves unit by unit with regr_pars and pools the coefficients into starting
 * values for the later stages. With one component, the first round of fits gives the mean,
 * covariance and residual variance directly. With two, the components are first fitted on the
 * early and late points, then jointly; the better half of the units supplies common start values,
 * from which the units are fitted again. The rounds share fit.choice, which must describe the
 * model before each fit, and unit 9, which holds one row per unit in order.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/messages.h"
#include "matrix/packed.h"
#include "nonlinear/nonlinear.h"
#include "shared/fortran_format.h"

namespace nivostat {

namespace {

using engines::UnitTable;

constexpr int kPowerCurve = 4;

// Each curve is fitted first under its start code and then under the raised one: curve 1 starts as
// 2 and becomes 13, the logistic form; curve 4 starts as 8 and becomes 11, the power form. A code
// already raised stays as it is, so raising twice does no harm.
int startCode(int curve) {
  static constexpr int kStart[] = {0, 2, 3, 1, 8, 7};
  return curve >= 1 && curve <= 5 ? kStart[curve] : 0;
}

// the code of the second fit of a component
int raised(int code) { return code == 7 || code == 8 ? code + 3 : code >= 1 && code <= 3 ? code + 11 : code; }

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }

// One unit's points sorted by time, and the range of its responses.
struct Points {
  std::vector<double> t, y;
};

Points readUnit(CurveRecords& recs, int n) {
  Points pt;
  // Consumes exactly n records, so the pass stays aligned with the units even when the points are
  // not used afterwards.
  for (int k = 0; k < n; ++k) {
    const auto& rec = recs.next();
    pt.t.push_back(recs.time(rec));
    pt.y.push_back(recs.response(rec));
  }
  return pt;
}

void range(const std::vector<double>& y, size_t from, size_t to, double& ymax, double& ymin) {
  // The range covers from up to but not including to; an empty one leaves the two limits crossed.
  ymax = -1.0e50, ymin = 1.0e50;
  for (size_t k = from; k < to; ++k) ymax = std::max(ymax, y[k]), ymin = std::min(ymin, y[k]);
}

// Running mean and co-moments of the coefficient vectors taken so far (m of them).
void accumulate(CurveRun& run, const std::vector<double>& x, int m) {
  const int p = static_cast<int>(x.size());
  // The first vector becomes the mean and leaves tau untouched, so callers must zero tau
  // beforehand.
  if (m == 1) {
    run.beta = x;
    return;
  }
  for (int k = 1; k <= p; ++k) {
    const double d = x[static_cast<size_t>(k - 1)] - run.beta[static_cast<size_t>(k - 1)];
    run.beta[static_cast<size_t>(k - 1)] += d / m;
    // d uses the old mean of k, the other factor the new mean of l, which is already updated
    // because l <= k. That product is the exact update: 1 then 3 gives d = 2, mean 2 and a sum of
    // squares of 2 · (3 - 2) = 2.
    for (int l = 1; l <= k; ++l) run.tau[at(k, l)] += d * (x[static_cast<size_t>(l - 1)] - run.beta[static_cast<size_t>(l - 1)]);
  }
}

void writeCoefficients(State& st, const std::vector<double>& b) {
  for (const auto& l : coefficientLines(b)) st.units.writeLine(9, l);
}

void cannotFit(State& st, const CurveRecords& recs, CurveRun& run, int unit, int p) {
  out(st, " " + std::string(" can not fit curve to curve number ") + num(recs.original(unit), 12));
  // The row of -1.0 holds the unit's place in unit 9, which is read back by position. The message
  // shows the original number, while run.unfitted takes the number in the current view.
  writeCoefficients(st, std::vector<double>(static_cast<size_t>(p), -1.0));
  run.unfitted.push_back(unit);
}

// A unit's least-squares fit that the final-point test rejects is named before the estimates.
void noteTest(const CurveRecords& recs, const LsFit& fit, CurveRun& run, int unit) {
  // Reads the verdict left in fit, so it has to run before the next unit is fitted.
  if (!fit.verdict.passed())
    run.rejected.push_back("The least-squares fit of unit " + std::to_string(recs.original(unit)) + ": " +
                           engines::final_point_message(fit.verdict));
}

// The geometric mean of the positive times (1 where there is none).
double geometricMean(const std::vector<double>& t) {
  double sum = 0.0;
  int count = 0;
  for (double v : t)
    if (v > 0.0) sum += std::log(v), ++count;
  // Times 1, 4 and 16 give 4. Without a positive time the result is 1, which turns the caller's
  // scaling into no change.
  const double c = count > 0 ? std::exp(sum / count) : 1.0;
  return std::isfinite(c) && c > 0.0 ? c : 1.0;
}

}  // namespace

int curveCoefficients(int curve) { return curve >= 1 && curve <= 3 ? 3 : curve >= 4 && curve <= 5 ? 2 : 0; }

void nlinpars(State& st, LsFit& fit, CurveRecords& recs, CurveRun& run) {
  const int nUnits = recs.units();
  auto& ch = fit.choice;
  if (st.nonlinear.all == 1) st.units.openStaged(18, "NLINFIL.OBS", UnitTable::Form::Text);
  run.maxObs = 0;
  recs.rewind();
  for (int i = 1; i <= nUnits; ++i) {
    const int n = recs.count(i);
    run.maxObs = std::max(run.maxObs, n);
    for (int k = 1; k <= n; ++k) {
      const auto& rec = recs.next();
      // Without the listing the loop still has to run, since run.maxObs is taken over all units
      // here.
      if (!st.units.connected(18)) continue;
      std::vector<engines::FItem> items{int64_t{i}, int64_t{k}};
      items.insert(items.end(), rec.begin(), rec.end());
      for (const auto& l : engines::fwrite("(2I8,2X,10G15.5,60(/,18X,10G15.5))", items)) st.units.writeLine(18, l);
    }
  }
  st.units.close(18);
  run.sign2 = 0;
  run.sign1 = 1;
  run.unfitted.clear();
  run.rejected.clear();
  run.stages = st.nonlinear.method;
  st.units.openStaged(9, "theta.par", UnitTable::Form::Text);

  const int start1 = startCode(st.nlmodel[10]), start2 = startCode(st.nlmodel[12]);
  const int p1 = curveCoefficients(st.nlmodel[10]), p2 = curveCoefficients(st.nlmodel[12]);
  const int p = p1 + p2;
  ch.npar1 = p1;
  ch.npar2 = 0;
  run.beta.assign(static_cast<size_t>(p), 0.0);
  run.tau.assign(static_cast<size_t>(p * (p + 1) / 2), 0.0);
  run.sigma2 = 0.0;

  std::vector<double> keys(static_cast<size_t>(nUnits), 0.0);
  std::vector<char> fitted(static_cast<size_t>(nUnits), 0);
  std::vector<double> b(static_cast<size_t>(p), 0.0);
  recs.rewind();
  for (int i = 1; i <= nUnits; ++i) {
    const int n = recs.count(i);
    Points pt = readUnit(recs, n);
    // The split into early and late points below relies on this order.
    if (n >= 2) sort2(n, pt.t, pt.y);
    int s = 1;
    double ymax, ymin, rss = 0.0;
    // fits one component twice: its start stage, then its curve
    auto twice = [&](int np, size_t from, size_t to, std::span<double> coef, int& code, int& sign) {
      range(pt.y, from, to, ymax, ymin);
      const int nt = static_cast<int>(to - from);
      const std::span<const double> tt(pt.t.data() + from, static_cast<size_t>(nt));
      const std::span<const double> yy(pt.y.data() + from, static_cast<size_t>(nt));
      for (int pass = 0; pass < 2; ++pass) {
        if (!regr_pars(st, fit, np, nt, tt, yy, code, 0, coef, ymax, ymin, s, rss)) return false;
        sign = s;
        ch.sign1 = s;
        // The second pass uses the raised code, and since raising it again changes nothing, the
        // caller's code is left ready for the joint fit.
        code = raised(code);
      }
      return true;
    };
    int code1 = start1, code2 = start2;
    // Demands at least one residual degree of freedom: three coefficients need four points.
    bool ok = n >= p + 1;
    if (ok && p2 == 0 && start1 == startCode(kPowerCurve)) {
      // b1·t^b2 = (b1·c^b2)·(t/c)^b2: fitted on the times over their geometric mean c, the
      // two derivatives of the curve are as far from collinear in any unit of time
      const double c = geometricMean(pt.t);
      for (double& t : pt.t) t /= c;
      ok = twice(p1, 0, static_cast<size_t>(n), b, code1, run.sign1);
      for (double& t : pt.t) t *= c;
      // Turns b1 back to the original time unit: c = 4 and b2 = 0.5 multiply it by 0.5.
      b[0] *= std::pow(c, -b[1]);
    } else if (ok && p2 == 0) {
      ok = twice(p1, 0, static_cast<size_t>(n), b, code1, run.sign1);
    } else if (ok) {
      // The first component gets the first h points, the second the rest plus the shared point h -
      // 1. With p1 = 3, p2 = 2 and the minimum n = 6, h is 4 and the second gets 3 points, one
      // more than its coefficients.
      const int h = std::max(n / 2, p1 + 1);
      ok = twice(p1, 0, static_cast<size_t>(h), b, code1, run.sign1);
      // the second component alone is fitted as the only one, with its own sign
      ch.npar1 = p2;
      if (ok)
        ok = twice(p2, static_cast<size_t>(h - 1), static_cast<size_t>(n),
                   std::span<double>(b).subspan(static_cast<size_t>(p1)), code2, run.sign2);
      // Runs after a failure as well, because the choice was bent to the second component alone
      // and its sign was written to sign1. The next unit would otherwise start with the wrong
      // count.
      ch.npar1 = p1;
      ch.sign1 = run.sign1;
      ch.sign2 = run.sign2;
      ch.npar2 = p2;
      // The calls above left the limits of one part only; the joint fit covers all points.
      range(pt.y, 0, static_cast<size_t>(n), ymax, ymin);
      if (ok) ok = regr_pars(st, fit, p, n, pt.t, pt.y, code1, code2, b, ymax, ymin, s, rss);
    }
    // Units are first fitted one component at a time, so the second must be switched off again for
    // the next one.
    ch.npar2 = 0;
    if (!ok) {
      // too few points, or points that give no finite fit
      cannotFit(st, recs, run, i, p);
      continue;
    }
    ch.sign1 = run.sign1;
    // With two components these fits only lead to start values; the test is made on the refits
    // below.
    if (p2 == 0) noteTest(recs, fit, run, i);
    keys[static_cast<size_t>(i - 1)] = rss;
    fitted[static_cast<size_t>(i - 1)] = 1;
    writeCoefficients(st, b);
  }

  // starting values from the fitted units; with two components only the better half
  std::vector<char> taken = fitted;
  std::vector<double> sortedKeys;
  if (p2 > 0) {
    std::vector<double> numbers;
    for (int i = 1; i <= nUnits; ++i)
      if (fitted[static_cast<size_t>(i - 1)]) {
        sortedKeys.push_back(keys[static_cast<size_t>(i - 1)]);
        numbers.push_back(i);
      }
    const int nf = static_cast<int>(numbers.size());
    const int k = static_cast<int>(std::lround(0.5f * static_cast<float>(nf)));
    sort2(nf, sortedKeys, numbers);
    // Drops the k units with the largest residual sums. Halves round up: of 5 fitted units 3 are
    // dropped and 2 kept.
    for (int m = nf - k; m < nf; ++m) taken[static_cast<size_t>(numbers[static_cast<size_t>(m)] - 1)] = 0;
  }
  st.units.rewind(9);
  double df = 0.0;
  int m = 0;
  std::vector<double> x;
  for (int i = 1; i <= nUnits; ++i) {
    // The rows of units not taken are read as well, to keep row and unit in step.
    readValues(st, 9, x, static_cast<size_t>(p));
    if (!taken[static_cast<size_t>(i - 1)]) continue;
    ++m;
    // With two components the m-th smallest sum need not belong to unit i, but over the whole loop
    // exactly the sums of the kept units are added.
    run.sigma2 += p2 > 0 ? sortedKeys[static_cast<size_t>(m - 1)] : keys[static_cast<size_t>(i - 1)];
    df += recs.count(i) - p;
    accumulate(run, x, m);
  }
  auto finish = [&] {
    // Pools the residual sums over all degrees of freedom and turns co-moments into a covariance
    // with divisor m - 1. It captures df and m by reference, so the second call works on the
    // refits.
    if (df > 0.0) run.sigma2 /= df;
    if (m >= 2)
      for (double& v : run.tau) v *= 1.0 / (m - 1);
  };
  finish();
  if (p2 == 0) return;

  // two components: every unit refitted jointly from the common start values
  st.units.rewind(9);
  // Copied before run.beta is cleared, as that vector next collects the mean of the refits.
  const std::vector<double> common = run.beta;
  ch.code1 = raised(start1);
  ch.code2 = raised(start2);
  ch.npar2 = p2;
  std::fill(run.beta.begin(), run.beta.end(), 0.0);
  std::fill(run.tau.begin(), run.tau.end(), 0.0);
  run.sigma2 = 0.0;
  df = 0.0;
  m = 0;
  recs.rewind();
  for (int i = 1; i <= nUnits; ++i) {
    const int n = recs.count(i);
    Points pt = readUnit(recs, n);
    sort2(n, pt.t, pt.y);
    if (!fitted[static_cast<size_t>(i - 1)]) {
      // Already reported and listed in the first round, so only its row is written again; its
      // records were consumed above.
      writeCoefficients(st, std::vector<double>(static_cast<size_t>(p), -1.0));
      continue;
    }
    // Starting from the common values, not from the previous unit's result, keeps each refit
    // independent of the order of units.
    b = common;
    double ymax, ymin, rss = 0.0;
    int s = 1;
    range(pt.y, 0, static_cast<size_t>(n), ymax, ymin);
    if (!regr_pars(st, fit, p, n, pt.t, pt.y, raised(start1), raised(start2), b, ymax, ymin, s, rss)) {
      cannotFit(st, recs, run, i, p);
      continue;
    }
    noteTest(recs, fit, run, i);
    writeCoefficients(st, b);
    run.sigma2 += rss;
    df += n - p;
    accumulate(run, b, ++m);
  }
  finish();
}

}  // namespace nivostat
