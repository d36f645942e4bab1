/*
 * Places the category boundaries of ordinal variables on a standard normal scale and then aligns
 * the variables that must share them. thcmp first derives boundaries for all ordinal variables
 * from their counts, because the group steps afterwards fit those values to a common set. That fit
 * is setvarm, a straight-line regression whose intercept and slope become a variable's mean and
 * standard deviation; eqt uses it within a group and then recentres the whole group. Read failures
 * and unsupported settings end thcmp at once, while unequal category counts and disordered
 * thresholds are remembered so that further messages can still appear.
 */
#include "moments/thresholds.h"

#include <cmath>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "moments/frequencies.h"
#include "shared/characters.h"
#include "shared/distributions.h"
#include "shared/io_error.h"
#include "shared/list_input.h"

namespace galvir {

namespace {

std::string name8(const MomentWork& mw, int v) {
  // A variable without an entry in names gets an empty name instead of an out-of-range read.
  const size_t i = static_cast<size_t>(v - 1);
  return engines::fitCharacters(i < mw.names.size() ? mw.names[i] : std::string(), 8);
}

// Thresholds tau_1 .. tau_n of variable v (one-based) in the threshold block.
std::span<float> inner(MomentWork& mw, int v, int n) {
  // Slot 0 of each variable's stretch holds the lower end value and is skipped. With maxcat = 5, v
  // = 2 and n = 3 the span covers elements 7 to 9. It is a view, so writes through it change
  // mw.thresholds.
  const size_t stride = static_cast<size_t>(mw.maxcat + 1);
  return std::span<float>(mw.thresholds).subspan(static_cast<size_t>(v - 1) * stride + 1, static_cast<size_t>(n));
}

double& meanOf(MomentWork& mw, int v) { return mw.moments[static_cast<size_t>(v - 1)]; }
double& sdOf(MomentWork& mw, int v) { return mw.moments[static_cast<size_t>(mw.nvar + v - 1)]; }

int categories(const MomentWork& mw, int v) {
  const int kind = mw.kind[static_cast<size_t>(v - 1)];
  return kind < 0 ? -kind : 0;
}

// Failure of a read of the thresholds file: the message in the report and on the console.
void readFailure(State& st, const std::string& text) {
  report(st, "");
  report(st, "");
  report(st, text);
  scp(st, text);
}

}  // namespace

// Least squares of target on own: the slope is sd and the intercept is mean. Own -1, 0, 1 and
// target 1, 3, 5 give sab = 4 and sbb = 2, so sd = 2 and mean = 3. n is a divisor and must be at
// least 1.
void setvarm(std::span<const float> target, std::span<const float> own, int n, double& mean, double& sd) {
  double sa = 0.0, sb = 0.0, sab = 0.0, sbb = 0.0;
  for (int k = 0; k < n; ++k) {
    const double a = target[static_cast<size_t>(k)], b = own[static_cast<size_t>(k)];
    sa += a;
    sb += b;
    sab += a * b;
    sbb += b * b;
  }
  const double dn = n;
  sbb -= sb * sb / dn;
  sab -= sa * sb / dn;
  // One threshold, or thresholds that are all equal, cannot fix a slope. It is then 1 and the mean
  // alone carries the shift: own 0.2 and target 0.5 give mean 0.3.
  sd = sbb <= 0.0 ? 1.0 : sab / sbb;
  mean = (sa - sb * sd) / dn;
}

void eqt(State& st, MomentWork& mw, int km1, int leader, int groupSize) {
  const int nvar = mw.nvar;
  int first = 0;
  for (int v = 1; v <= nvar && first == 0; ++v)
    if (mw.group[static_cast<size_t>(v - 1)] == leader) first = v;
  if (first == 0 || groupSize < 1) return;
  // The first member is the reference scale that the others are fitted to. Its variance of 1 is
  // why sumVar starts at 1, while its mean adds nothing to sumMean.
  meanOf(mw, first) = 0.0;
  sdOf(mw, first) = 1.0;
  double sumMean = 0.0, sumVar = 1.0;
  for (int v = first + 1; v <= nvar; ++v) {
    if (mw.group[static_cast<size_t>(v - 1)] != leader) continue;
    setvarm(inner(mw, first, km1), inner(mw, v, km1), km1, meanOf(mw, v), sdOf(mw, v));
    sumMean += meanOf(mw, v);
    sumVar += sdOf(mw, v) * sdOf(mw, v);
  }
  // After rescaling, the group's means average 0 and its variances average 1. For two members
  // where the second has mean 2 and sd 7, m = 1 and s = sqrt(50 / 2) = 5; the means become -0.2
  // and 0.2 and the sds 0.2 and 1.4, whose squares sum to 2. groupSize must therefore equal the
  // true number of members.
  const double m = sumMean / groupSize;
  const double s = km1 == 1 ? 1.0 : std::sqrt(sumVar / groupSize);
  // The reference thresholds have to be rescaled before the loop below copies them to the other
  // members.
  if (st.cp.icp == 1)
    for (float& t : inner(mw, first, km1)) t = static_cast<float>((t - m) / s);
  for (int v = first; v <= nvar; ++v) {
    if (mw.group[static_cast<size_t>(v - 1)] != leader) continue;
    sdOf(mw, v) /= s;
    meanOf(mw, v) = (meanOf(mw, v) - m) / s;
    if (st.cp.icp == 1 && v != first) {
      const auto from = inner(mw, first, km1);
      std::copy(from.begin(), from.end(), inner(mw, v, km1).begin());
    }
  }
}

int thcmp(State& st, MomentWork& mw, int thresholdUnit, int check, int& changed) {
  const int nvar = mw.nvar;
  const size_t stride = static_cast<size_t>(mw.maxcat + 1);
  auto groupOf = [&](int v) -> int& { return mw.group[static_cast<size_t>(v - 1)]; };
  bool failed = false;
  changed = 0;

  // Thresholds from the marginal frequencies.
  for (int v = 1; v <= nvar; ++v) {
    const int k = categories(mw, v);
    if (k == 0) continue;
    // Members of a group are left out here because their moments are set by the group steps
    // further down.
    if (groupOf(v) == 0 || groupOf(v) > nvar) {
      meanOf(mw, v) = 0.0;
      sdOf(mw, v) = 1.0;
    }
    // v(v+1)/2 is the packed position of the diagonal pair (v, v), for example 6 for v = 3.
    const auto freq = pairBlock(mw, v * (v + 1) / 2).first(static_cast<size_t>(k));
    const auto block = std::span<float>(mw.thresholds).subspan(static_cast<size_t>(v - 1) * stride, stride);
    block[0] = -9.0f;
    block[static_cast<size_t>(k)] = 9.0f;
    double total = 0.0;
    for (float f : freq) total += f;
    // Without any cases there are no proportions to invert, so the inner thresholds keep their
    // present values.
    if (total <= 0.0) continue;
    double cum = 0.0;
    // K categories give K - 1 thresholds: counts 20, 30, 50 give cumulative shares 0.2 and 0.5, so
    // about -0.84 and 0.
    for (int c = 1; c < k; ++c) {
      cum += freq[static_cast<size_t>(c - 1)];
      block[static_cast<size_t>(c)] = static_cast<float>(engines::gauinv(cum / total));
    }
  }

  // Groups read from the thresholds file, and equal-threshold groups.
  for (int u = 1; u <= nvar; ++u) {
    const int g = groupOf(u);
    if (g == 0 || g > nvar) continue;
    if (g < 0) {
      int same = 0;
      // The count is 1 only at the first member of a read group, so each group consumes one set of
      // values and the sets must stand in the file in the order of those first members.
      for (int v = 1; v <= u; ++v)
        if (groupOf(v) == g) ++same;
      if (same == 1) {
        changed = 1;
        const int n = categories(mw, u) - 1;
        std::vector<double> values(static_cast<size_t>(std::max(n, 0)), 0.0);
        std::vector<float> read(values.size());
        try {
          if (thresholdUnit == 0 || !st.units.connected(thresholdUnit)) throw engines::IoError("no thresholds file");
          engines::ListReader in([&](std::string& line) { return st.units.readLine(thresholdUnit, line); });
          if (n > 0 && in.readReals(values.data(), values.size()) < values.size())
            throw engines::IoError("thresholds cut short");
        } catch (const engines::EndOfInput&) {
          readFailure(st, "F_A_T_A_L  E_R_R_O_R: END OF FILE ENCOUNTERED WHEN READING THRESHOLDS");
          return 1;
        } catch (const std::exception&) {
          readFailure(st, "F_A_T_A_L  E_R_R_O_R: ERROR OCCURED WHEN READING THRESHOLDS");
          return 1;
        }
        for (size_t q = 0; q < values.size(); ++q) read[q] = static_cast<float>(values[q]);
        for (int j = 1; j <= nvar; ++j) {
          if (groupOf(j) != g) continue;
          // The fit needs the variable's own marginal thresholds, so it must come before they are
          // overwritten.
          setvarm(read, inner(mw, j, n), n, meanOf(mw, j), sdOf(mw, j));
          if (st.cp.icp == 1) std::copy(read.begin(), read.end(), inner(mw, j, n).begin());
        }
      }
    }

    // This part treats u as a possible leader and gathers the variables whose group word is u.
    int members = 0, first = 0;
    bool mismatch = false;
    for (int w = 1; w <= nvar; ++w) {
      if (groupOf(w) != u) continue;
      ++members;
      // The restrictions apply only once a second member shows up; a group of one passes without
      // them.
      if (members >= 2) {
        st.cp.groups = 1;
        if (mw.nfixed > 0) {
          report(st, "");
          report(st, " F_A_T_A_L  E_R_R_O_R: Equal Thresholds cannot be used with Probit Regression");
          report(st, "");
          return 1;
        }
        if (st.para.tr != 1) {
          report(st, " F_A_T_A_L  E_R_R_O_R: Equal Thresholds not Available under Pairwise Deletion.");
          report(st, std::string(23, ' ') + errorCode(310));
          return 1;
        }
      }
      if (categories(mw, u) == 0) {
        report(st, " W_A_R_N_I_N_G: The ET Command Can Only be Applied to Ordinal Variables");
        report(st, std::string(23, ' ') + errorCode(221));
        // With a leader that is not ordinal the group is dissolved member by member. first then
        // stays 0, which keeps eqt from being called.
        groupOf(w) = 0;
        continue;
      }
      if (first == 0) first = w;
      changed = 1;
      if (categories(mw, w) != categories(mw, first)) {
        report(st, " F_A_T_A_L  E_R_R_O_R: Equal Thresholds not Possible for " + name8(mw, first) + " and " +
                       name8(mw, w));
        report(st, std::string(23, ' ') + "Number of Categories are not Equal. " + errorCode(311));
        // Only this group is skipped; the remaining groups are still handled before the failure is
        // returned.
        mismatch = true;
        failed = true;
      }
    }
    if (members > 0 && !mismatch && first != 0) eqt(st, mw, categories(mw, first) - 1, u, members);
  }

  // Puts the file back at its start, so that a later call reads the same values again.
  if (thresholdUnit != 0 && st.units.connected(thresholdUnit)) st.units.rewind(thresholdUnit);

  if (check != 1)
    for (int v = 1; v <= nvar; ++v) {
      const int k = categories(mw, v);
      // The lower limit of 0 matters for variables that are not ordinal, where k - 1 is negative
      // and would turn into a huge length.
      const auto t = inner(mw, v, std::max(k - 1, 0));
      for (int c = 1; c + 1 < k; ++c)
        if (t[static_cast<size_t>(c)] < t[static_cast<size_t>(c - 1)]) {
          report(st, " F_A_T_A_L  E_R_R_O_R: THRESHOLDS FOR " + name8(mw, v) + " ARE NOT SRICTLY INCREASING.");
          report(st, std::string(23, ' ') + errorCode(312));
          failed = true;
        }
    }
  return failed ? 1 : 0;
}

}  // namespace galvir
