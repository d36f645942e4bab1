/*
 * Fills missing values in place, each from the cases nearest to it on the matching variables. The
 * setup splits the list into variables to impute and to match on, and impusub then takes sums,
 * missing counts and distance weights once over the whole matrix. For each missing value, dist
 * scores every other case, the nearest ones are averaged, and a variance ratio decides whether the
 * mean is used. A filled value counts as observed from then on, so the order of list entries and
 * cases affects later results. The missing counts kept along the way feed the closing table.
 */
#include "impute/impu.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "driver/messages.h"
#include "driver/statements.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

using engines::FItem;

// The distance must be strictly below this, so a case whose donors are all at 1e10 or beyond finds
// none and is passed over without a message.
constexpr double kFarAway = 10000000000.0;  // distance that any donor must reach

std::string nameOf(const std::vector<std::string>& names, int v) {
  const auto i = static_cast<size_t>(v - 1);
  return i < names.size() ? names[i] : defaultLabel(v);
}

void line(State& st, std::string_view format, const std::vector<FItem>& items) {
  for (const std::string& l : engines::fwrite(format, items)) report(st, l);
}

// Single precision of a double outside the float range: the infinity of its sign.
float single(double v) {
  // Casting a double outside the float range is undefined in C++, so both ends are tested before
  // the cast.
  constexpr double top = std::numeric_limits<float>::max();
  if (v > top) return std::numeric_limits<float>::infinity();
  if (v < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Distance weight of a variable from its observed values (n of them).
double weightOf(double sum, double squares, int n) {
  // One value has no variance, and weight 0 takes the variable out of the distance.
  if (n < 2) return 0.0;
  // Values 1, 2, 3 give sum 6, squares 14 and variance (14 - 36/3) / 2 = 1. A constant variable
  // gives 0, which is returned as the weight rather than divided by.
  const double variance = (squares - sum * sum / n) / (n - 1);
  return variance > 0.0 ? 1.0 / variance : variance;
}

// The closing table: missing values per variable in blocks of 8 (12 with wide print).
void missingTable(State& st, const ImputeWork& work, int nvar, const std::vector<std::string>& names) {
  report(st, "");
  report(st, " Number of Missing Values per Variable After Imputation");
  report(st, "");
  const int block = st.para.wp == 1 ? 8 : 12;
  for (int first = 1; first <= nvar; first += block) {
    const int last = std::min(nvar, first + block - 1);
    std::string labels, dashes;
    std::vector<FItem> counts;
    for (int v = first; v <= last; ++v) {
      // Two blanks and an 8-character label fill 10 columns, matching the dashes and the I10
      // counts beneath them.
      labels += "  " + nameOf(names, v);
      dashes += "  --------";
      counts.emplace_back(static_cast<int64_t>(work.missing[static_cast<size_t>(v - 1)]));
    }
    report(st, labels);
    report(st, dashes);
    // The repeat count follows the block: 10 variables in blocks of 8 print with 8I10 and then
    // 2I10.
    line(st, "(" + std::to_string(last - first + 1) + "I10)", counts);
  }
}

}  // namespace

int dist(double& d, const double* donor, const double* recipient, double xmiss, const std::vector<double>& weight,
         const std::vector<int>& match, int v) {
  d = 0.0;
  // All missing-value tests come before the summing, so a rejected donor leaves d at 0 and no
  // missing code enters a difference.
  if (donor[v - 1] == xmiss) return 1;
  for (int m : match)
    if (donor[m - 1] == xmiss) return 1;
  for (int m : match) {
    // v may itself be listed for matching, but the recipient has no value of it to compare.
    if (m == v) continue;
    const double diff = donor[m - 1] - recipient[m - 1];
    // The recipient's matching values are not tested here; impusub must skip incomplete recipients
    // first. A difference of 2 with weight 0.25 adds 1.
    d += weight[static_cast<size_t>(m - 1)] * diff * diff;
  }
  return 0;
}

int impusub(State& st, CaseMatrix& cases, ImputeWork& work, const std::vector<int>& impute,
            const std::vector<int>& match, const std::vector<int>& ncat, const std::vector<std::string>& names) {
  const double xmiss = st.para.xmiss;
  const int ncases = cases.ncases;
  const int nvar = cases.nvar;
  const auto nv = static_cast<size_t>(nvar);
  const bool noList = st.memread.xl != 0;
  const bool noSkipped = noList || st.memread.xn != 0;

  scp(st, "");
  work.sum.assign(nv, 0.0);
  work.squares.assign(nv, 0.0);
  work.missing.assign(nv, 0);
  work.weight.assign(nv, 0.0);
  // Every variable is summed, not just those to impute, because the matching variables need
  // weights too.
  for (int c = 0; c < ncases; ++c)
    for (int v = 1; v <= nvar; ++v) {
      const double x = cases.at(c, v);
      const auto i = static_cast<size_t>(v - 1);
      if (x == xmiss) {
        ++work.missing[i];
      } else {
        work.sum[i] += x;
        work.squares[i] += x * x;
      }
    }
  for (size_t i = 0; i < nv; ++i)
    work.weight[i] = weightOf(work.sum[i], work.squares[i], ncases - work.missing[i]);

  for (int v : impute) {
    const auto iv = static_cast<size_t>(v - 1);
    if (work.missing[iv] == 0) continue;
    const std::string name = nameOf(names, v);
    scp(st, "Imputing variable " + name);
    if (!noList) {
      report(st, "");
      report(st, " Imputations for " + name);
      report(st, "");
    }
    for (int c = 0; c < ncases; ++c) {
      if (cases.at(c, v) != xmiss) continue;
      const FItem caseNo = engines::countApart(static_cast<int64_t>(c + 1), 5);
      bool incomplete = false;
      // Without a full set of matching values no distance can be formed. The case stays missing
      // and remains in the closing count; v itself is exempt, being missing by definition here.
      for (int m : match)
        if (m != v && cases.at(c, m) == xmiss) incomplete = true;
      if (incomplete) {
        if (!noSkipped)
          line(st, "(' Case',A,' not imputed because of missing values for matching variables')", {caseNo});
        continue;
      }

      // Donors: the cases nearest to case c; their values of v summed in single precision.
      double best = kFarAway;
      int nm = 0;
      float sum = 0.0f, squares = 0.0f;
      const double* recipient = &cases.at(c, 1);
      for (int d = 0; d < ncases; ++d) {
        if (d == c) continue;
        double distance = 0.0;
        if (dist(distance, &cases.at(d, 1), recipient, xmiss, work.weight, match, v) != 0) continue;
        const float x = single(cases.at(d, v));
        // A strictly nearer donor discards the tally so far, while an exact tie joins it:
        // distances 4, 1, 1 end with nm = 2. With no matching variables every distance is 0, so
        // all cases observed on v become donors.
        if (distance < best) {
          best = distance;
          nm = 1;
          sum = x;
          squares = x * x;
        } else if (distance == best) {
          ++nm;
          sum += x;
          squares += x * x;
        }
      }
      if (nm == 0) continue;

      const float mean = sum / static_cast<float>(nm);
      // Variance of the donor values relative to that of the variable. Donors 2 and 4 have mean 3
      // and variance (20 - 18) / 1 = 2; with weight 0.25 the ratio is 0.5. A single donor has no
      // spread and gets 0.
      const float ratio = nm < 2 ? 0.0f
                                 : (squares - mean * mean * static_cast<float>(nm)) * single(work.weight[iv]) /
                                       static_cast<float>(nm - 1);
      float value = mean;
      if (iv < ncat.size() && ncat[iv] < 0) {
        // Ordinal: the observed value nearest to the mean, scanning from the last case.
        double nearest = std::numeric_limits<double>::infinity();
        for (int k = ncases - 1; k >= 0; --k) {
          const double x = cases.at(k, v);
          if (x == xmiss) continue;
          const double gap = (x - mean) * (x - mean);
          // The strict test keeps the first value found, so on a tie the highest-numbered case
          // wins: with mean 2.5, a 2 in case 4 and a 3 in case 9 give 3. The ratio still describes
          // the donors.
          if (gap < nearest) {
            nearest = gap;
            value = single(x);
            if (gap == 0.0) break;
          }
        }
      }
      if (ratio > st.para.vr) {
        if (!noSkipped)
          line(st, "(' Case',A,' not imputed because of Variance Ratio =',F6.3,' (NM=',I5,')')",
               {caseNo, FItem(static_cast<double>(ratio)), FItem(static_cast<int64_t>(nm))});
        continue;
      }

      if (!noList) {
        const double whole = std::trunc(static_cast<double>(value));
        // Only the printed form depends on this: 3.0004 prints as 3 but is stored unrounded, while
        // 2.9995 truncates to 2 and takes the decimal format.
        if (std::fabs(static_cast<double>(value) - whole) < 0.001 && std::fabs(whole) < 1.0e9)
          line(st, "(' Case',A,' imputed with value ',I5,' (Variance Ratio =',F6.3,'), NM=',I5)",
               {caseNo, FItem(static_cast<int64_t>(whole)), FItem(static_cast<double>(ratio)),
                FItem(static_cast<int64_t>(nm))});
        else
          line(st, "(' Case',A,' imputed  with value ',F8.3,' (Variance Ratio =',F6.3,'), NM=',I5)",
               {caseNo, FItem(static_cast<double>(value)), FItem(static_cast<double>(ratio)),
                FItem(static_cast<int64_t>(nm))});
      }
      const double x = value;
      cases.at(c, v) = x;
      // The count drops before n is taken, so n includes the new value. Observed 1 and 3 plus an
      // imputed 2 give n = 3, spread 14 - 36/3 = 2 and weight 1. The new weight serves the ratio
      // of later cases of v, and the distances of later variables if v is also a matching
      // variable.
      --work.missing[iv];
      work.sum[iv] += x;
      work.squares[iv] += x * x;
      const int n = ncases - work.missing[iv];
      const double spread = work.squares[iv] - work.sum[iv] * work.sum[iv] / n;
      work.weight[iv] = spread == 0.0 ? 0.0 : (n - 1) / spread;
    }
  }
  return 0;
}

int impu(State& st, CaseMatrix& cases, const std::vector<int>& list, const std::vector<int>& ncat,
         const std::vector<std::string>& names) {
  if (cases.stride < cases.nvar) cases.stride = cases.nvar;
  // The loops pass raw row pointers to dist, so the storage must cover all rows before they start.
  if (cases.ncases < 0 || cases.nvar < 0 ||
      cases.values.size() < static_cast<size_t>(cases.ncases) * static_cast<size_t>(cases.stride))
    throw std::logic_error("impu: the case matrix is smaller than its dimensions");
  std::vector<int> impute, match;
  // With 5 variables, the list 3, -1, -2, 99 imputes variable 3, matches on 1 and 2 and drops 99.
  for (int e : list) {
    const int v = e < 0 ? -e : e;
    if (v < 1 || v > cases.nvar) continue;  // not a variable of the problem
    (e > 0 ? impute : match).push_back(v);
  }
  ImputeWork work;
  impusub(st, cases, work, impute, match, ncat, names);
  missingTable(st, work, cases.nvar, names);
  return 0;
}

}  // namespace galvir
