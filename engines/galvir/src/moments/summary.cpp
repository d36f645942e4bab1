/*
 * Turns the sums gathered for each variable into printed output, working from marginal summaries
 * to multivariate checks. contab drives the work: its first loop calls summom, stores the standard
 * deviations in the upper half of mw.moments and counts one-value errors, and that count decides
 * whether the later stages run. The stages after it each loop over the variables again, print
 * their heading only once a variable qualifies, and may end the routine early. Column gives all
 * these loops the same read-only view of the packed storage, so the index arithmetic sits in one
 * place.
 */
#include "moments/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/words.h"
#include "moments/driver.h"
#include "moments/normality.h"
#include "print/pmsl.h"
#include "shared/cp437.h"
#include "shared/fortran_format.h"
#include "shared/packed.h"

namespace galvir {

namespace {

using engines::FItem;
using engines::fwrite;

constexpr int kHistogramClasses = 10;
constexpr int kFirstClass = 6;      // block position of the first histogram class
constexpr double kMinSample = 50.0; // n - 1 below this: no tests and no histograms

// Per-variable view of the moment work of one variable (1-based index j).
struct Column {
  const MomentWork& mw;
  int j;

  size_t k() const { return static_cast<size_t>(j - 1); }
  // start holds one-based offsets, hence the second subtraction. Only the first cell is
  // bounds-checked here; reads through the returned pointer are not, so a diagonal block must
  // extend at least to the last histogram class, cell 15.
  const float* block() const {
    const int p = engines::idx(j, j);
    return &mw.cells.at(static_cast<size_t>(mw.start.at(static_cast<size_t>(p - 1)) - 1));
  }
  double total() const { return block()[0]; }
  // Both c and kFirstClass are one-based: class 1 is block()[5] and class 10 is block()[14].
  float histogramClass(int c) const { return block()[kFirstClass - 1 + c - 1]; }
  double ss() const { return mw.matrix.at(static_cast<size_t>(engines::idx(j, j) - 1)); }
  double mean() const { return mw.moments.at(k()); }
  const StatRecord& rec() const { return mw.record.at(k()); }
  std::string name() const { return rjust(mw.names.at(k())); }
};

int64_t nearest(double x) { return static_cast<int64_t>(std::llround(x)); }

// Messages of a variable that takes one value.
void warnOneValue(State& st, const std::string& name) {
  report(st, "");
  report(st, " W_A_R_N_I_N_G: " + name + " has only one value. Error code 219.");
}

void fatalOneValue(State& st, const std::string& name) {
  report(st, "");
  report(st, "");
  report(st, " F_A_T_A_L  E_R_R_O_R: " + name + " HAS ONLY ONE VALUE. PROBLEM NOT COMPLETED.");
  report(st, std::string(23, ' ') + errorCode(304));
}

void summaryHeading(State& st) {
  report(st, " Univariate Summary Statistics for Continuous Variables");
  report(st, "");
  report(st, " Variable     Mean  St. Dev.   T-Value  Skewness  Kurtosis  Minimum Freq.  Maximum Freq.");
  report(st, " --------     ----  --------   -------  --------  --------  ------- -----  ------- -----");
}

// One line of the summary table; skewness and kurtosis are left blank when the sample is too
// small to define them.
void summaryLine(State& st, const Column& c, double n, const MomentSummary& s) {
  // The mean divided by its standard error: n = 100, mean 0.5 and sd 2 give 10 * 0.5 / 2 = 2.5.
  // The sd is a divisor, so contab calls this only after its one-value test has let the variable
  // through.
  const float t = static_cast<float>(std::sqrt(n) * c.mean() / s.sd);
  // Ten blanks match the width of the skewness and kurtosis fields, so the minimum and maximum
  // columns stay aligned when either value is undefined.
  const std::string blank(10, ' ');
  const StatRecord& r = c.rec();
  // a value too wide for its field keeps a blank before it (fewer decimals, else the exponent form)
  auto field = [](double v, int width) { return apartField(v, 'F', width, 3); };
  report(st, fwrite("(1X,A8,3A,2A10,4A)",
                    {c.name(), field(c.mean(), 9), field(s.sd, 10), field(static_cast<double>(t), 10),
                     s.hasSkewness ? field(s.skewness, 10) : blank, s.hasKurtosis ? field(s.kurtosis, 10) : blank,
                     field(r[kRecLow], 9), engines::countApart(nearest(r[kRecMinFreq]), 6), field(r[kRecHigh], 9),
                     engines::countApart(nearest(r[kRecMaxFreq]), 6)})
                 .front());
}

void testHeading(State& st) {
  report(st, " Test of Univariate Normality for Continuous Variables");
  report(st, "");
  report(st, std::string(14, ' ') + "Skewness         Kurtosis      Skewness and Kurtosis");
  report(st, "");
  report(st, " Variable Z-Score P-Value   Z-Score P-Value   Chi-Square P-Value");
  report(st, "");
}

void histogram(State& st, const Column& c, double n) {
  report(st, "");
  report(st, " " + c.name());
  report(st, " Frequency Percentage Lower Class Limit");
  const StatRecord& r = c.rec();
  // The class limits are built in single precision by adding the width repeatedly: a range of 0 to
  // 50 gives a width of 5 and lower limits 0, 5, ... 45.
  float lower = static_cast<float>(r[kRecLow]);
  const float width = static_cast<float>(r[kRecHigh] - r[kRecLow]) * 0.1f;
  float largest = 0.0f;
  for (int k = 1; k <= kHistogramClasses; ++k) largest = std::max(largest, c.histogramClass(k));
  // Bars show one character per case until the largest class reaches 38, then shrink together so
  // that the largest is about 38 long. With a largest class of 76 the scale is 0.5 and a class of
  // 30 gets 15 characters.
  const double scale = largest >= 38.0f ? 38.0 / static_cast<double>(largest) : 1.0;
  const auto bar = static_cast<unsigned char>(st.chrset.codes[1]);
  for (int k = 1; k <= kHistogramClasses; ++k) {
    const double f = c.histogramClass(k);
    const auto length = static_cast<size_t>(std::clamp(std::trunc(scale * f), 0.0, 100.0));
    report(st, fwrite("(A,F12.1,F13.3,8X,A)", {engines::countApart(static_cast<int64_t>(std::trunc(f)), 6, 0), f * 100.0 * (1.0 / n),
                                                  static_cast<double>(lower), engines::cp437Bar(bar, length)})
                   .front());
    // With no width every further class would have the same lower limit, so only the first class
    // is printed.
    if (width == 0.0f) break;
    lower += width;
  }
}

}  // namespace

MomentSummary summom(double n, double ss, double m3, double m4) {
  MomentSummary s;
  // ss / (n - 1) is the variance, and s2 * sd below is the cube of the standard deviation.
  // Deviations -1, -1, -1, 3 give ss = 12, m3 = 24 and m4 = 84, so sd = 2, skewness = 4 * 24 / (3
  // * 2 * 8) = 2 and kurtosis = 1.5 * (5 * (336 / 144 - 3) + 6) = 4.
  const double s2 = ss / (n - 1.0);
  s.sd = std::sqrt(s2);
  s.hasSkewness = n > 2.0;
  s.hasKurtosis = n > 3.0;
  if (s.hasSkewness) s.skewness = n * m3 / ((n - 1.0) * (n - 2.0) * s2 * s.sd);
  if (s.hasKurtosis)
    s.kurtosis = (n - 1.0) / ((n - 2.0) * (n - 3.0)) * ((n + 1.0) * (n * m4 / (ss * ss) - 3.0) + 6.0);
  return s;
}

void contab(State& st, MomentWork& mw, int ma, int& errors) {
  const int nvar = mw.nvar;
  const bool augmented = ma == kMaAM;
  auto sd = [&](int j) -> double& { return mw.moments.at(static_cast<size_t>(nvar + j - 1)); };
  auto kind = [&](int j) { return mw.kind.at(static_cast<size_t>(j - 1)); };
  // lagged may be shorter than the list of variables; a variable past its end counts as not
  // lagged.
  auto skipped = [&](int j) {
    return static_cast<size_t>(j) <= mw.lagged.size() && mw.lagged[static_cast<size_t>(j - 1)] == 1;
  };
  auto isConstant = [&](int j) { return augmented && j == nvar; };
  // Continuous variables that the tests and histograms cover.
  auto tested = [&](int j) { return kind(j) == 0 && !skipped(j) && !isConstant(j); };
  const bool tablesOff = st.tech.xu != 0;

  // Summary table and one-value check.
  bool headed = false;
  for (int j = 1; j <= nvar; ++j) {
    if (isConstant(j)) {
      sd(j) = 0.0;
      continue;
    }
    // A negative kind marks an ordinal variable, whose moments are left untouched here. A positive
    // kind still gets its standard deviation below, but no table line.
    if (kind(j) < 0 || skipped(j)) continue;
    const Column c{mw, j};
    const double n = c.total();
    if (kind(j) == 0 && !tablesOff && !headed) {
      summaryHeading(st);
      headed = true;
    }
    if (n <= 0.0) {  // no values at all
      sd(j) = 0.0;
      continue;
    }
    // The first test is a variance below 1e-10. The second is needed for n = 1, where both sides
    // of the first are 0 and it would not hold.
    if (c.ss() < (n - 1.0) * 1.0e-10 || n <= 1.0) {
      sd(j) = 0.0;
      // A variable fixed at 1 can serve as an intercept, so it gets a warning under any matrix
      // type and is not counted as an error. If several qualify, the last one keeps the index.
      if (std::fabs(c.mean() - 1.0) < 1.0e-6) {
        st.lconst.index = j;
        warnOneValue(st, c.name());
      } else {
        if (ma == kMaMM || ma == kMaCM || ma == kMaAM || ma == kMaPA) warnOneValue(st, c.name());
        else fatalOneValue(st, c.name());
        // The message and the count are chosen by separate tests on ma, so a change to one does
        // not carry over to the other.
        if (ma == kMaKM || ma >= kMaPM) ++errors;
      }
      continue;
    }
    if (c.ss() / (n - 1.0) < 1.0e-10) continue;
    const MomentSummary s = summom(n, c.ss(), c.rec()[kRecCube], c.rec()[kRecFourth]);
    sd(j) = s.sd;
    if (kind(j) == 0 && !tablesOff) summaryLine(st, c, n, s);
  }
  if (tablesOff || errors != 0) return;

  // D'Agostino's tests, for each variable of more than fifty cases.
  bool anyLarge = false, testHeaded = false;
  for (int j = 1; j <= nvar; ++j) {
    if (!tested(j)) continue;
    const Column c{mw, j};
    const double n = c.total();
    if (n - 1.0 < kMinSample) continue;
    // Set before the variance test below, so a variable that is too narrow for the tests still
    // lets the later stages run and still gets its histogram.
    anyLarge = true;
    if (c.ss() / n < 1.0e-6) continue;
    if (!testHeaded) {
      testHeading(st);
      testHeaded = true;
    }
    const UnivariateNormality t = dagost(n, c.ss(), c.rec()[kRecCube], c.rec()[kRecFourth]);
    report(st, fwrite("(1X,A8,2F8.3,2X,2F8.3,2X,F11.3,F8.3)",
                      {c.name(), t.zSkew, t.pSkew, t.zKurt, t.pKurt, t.chi2, t.pChi2})
                   .front());
  }
  if (!anyLarge) return;

  // Mardia's tests over the stored cases (listwise, unweighted, held in memory).
  const bool constantCounted = augmented && nvar >= 1 && kind(nvar) == 0;
  // A constant that is already continuous is part of mw.ncont and would otherwise count as a
  // variable to be tested.
  const int ncont = mw.ncont - (constantCounted ? 1 : 0);
  const Pass& pass = st.pass;
  if (ncont >= 2 && st.memread.memFlag == 0 && !pass.full && st.para.tr == 1 && st.tech.xm == 0 &&
      st.para.iwe == 0) {
    // A copy, so that the constant can be hidden from mulnor without changing mw.kind. Using
    // back() relies on kind having exactly nvar entries.
    std::vector<int> flags(mw.kind.begin(), mw.kind.end());
    if (constantCounted) flags.back() = 1;
    const int p = ncont - st.reg.nres;
    if (p >= 1) {
      // Packed triangle of a p by p matrix: p = 3 needs 6 values.
      std::vector<double> sinv(static_cast<size_t>(p) * static_cast<size_t>(p + 1) / 2);
      mulnor(st, p, flags, pass.stored, pass.width, pass.store, sinv,
             std::span<const double>(mw.moments.data(), static_cast<size_t>(nvar)));
    }
  }

  if (st.reg.nspec > 0) return;
  // tested() still excludes the constant through isConstant, so its new kind does not bring it a
  // histogram.
  if (augmented && nvar >= 1 && kind(nvar) != 0) {
    mw.kind[static_cast<size_t>(nvar - 1)] = 0;
    ++mw.ncont;
  }

  // Ten-class histograms.
  bool histHeaded = false;
  for (int j = 1; j <= nvar; ++j) {
    if (!tested(j)) continue;
    const Column c{mw, j};
    const double n = c.total();
    if (n - 1.0 < kMinSample) continue;
    if (!histHeaded) {
      report(st, " Histograms for Continuous Variables");
      histHeaded = true;
    }
    histogram(st, c, n);
  }
}

}  // namespace galvir
