/*
 * Shows a regression of the outcome on one level-1 predictor at a time, unit by unit, and the
 * correlations of the resulting coefficients. explore_univariate_regressions reads the unit
 * records from the MDM stream, fills the table with one row of coefficients per unit and prints
 * summary rows. explore_correlations does not read the stream again: it takes its level-1 columns
 * from that table, so the table must have been filled first, for the same outcome. Both keep
 * column 0 for the unit mean of the outcome and close the gap the outcome leaves among the
 * predictors. missing_value marks a coefficient that could not be estimated, and later sums leave
 * it out.
 */
#include "model/exploratory.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "base/fatal.h"

namespace trv {

namespace {

using std::size_t;

// The formats print it with %8.8s, so the trailing blanks are cut and "   MEANS" fills the column
// exactly.
constexpr const char* means_label = "   MEANS    ";
constexpr int panel_width = 6;

// One unit record of the MDM data stream, missing cases removed when the
// file leaves deletion to the analysis.
struct UnitRecord {
  int n = 0;
  std::vector<double> means;  // p unit means
  std::vector<double> cases;  // n x p
};

// Reads the next unit record (the stream stands at a group record).
void read_unit(Engine& e, int p, UnitRecord& unit) {
  ByteReader& in = *e.mdm_in;
  const std::int32_t n = in.read_i32();
  // The means and n cases of p doubles must lie within the file.
  const std::uint64_t row_bytes = 8u * static_cast<std::uint64_t>(std::max(p, 1));
  // The extra 1 stands for the row of means. Dividing the remaining bytes, not multiplying n,
  // cannot overflow, and it runs before any resize, so a damaged count cannot ask for huge memory.
  // With p = 3 a row takes 24 bytes; 240 bytes left admit n up to 9.
  if (n < 0 || static_cast<std::uint64_t>(n) + 1 > in.remaining() / row_bytes) {
    throw IoError(0, "The group records of " + in.name() + " are damaged.");
  }
  unit.n = n;
  unit.means.resize(static_cast<size_t>(p));
  for (double& m : unit.means) m = in.read_f64();
  unit.cases.resize(static_cast<size_t>(n) * static_cast<size_t>(p));
  for (double& v : unit.cases) v = in.read_f64();

  if (e.mdm.delete_now) return;
  size_t kept = 0;
  const size_t width = static_cast<size_t>(p);
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const double* row = &unit.cases[i * width];
    // One missing value in any column drops the whole case, even if that column is not used later.
    if (std::find(row, row + width, missing_value) != row + width) continue;
    // Kept rows slide down over dropped ones. Here kept < i, so source and target rows do not
    // overlap.
    if (kept != i) std::copy(row, row + width, &unit.cases[kept * width]);
    ++kept;
  }
  // Nothing was dropped, so the means read from the file still hold. Otherwise they are recomputed
  // below, because the deviations taken later must be from the means of the kept cases.
  if (kept == static_cast<size_t>(n)) return;
  unit.n = static_cast<int>(kept);
  unit.cases.resize(kept * width);
  for (size_t k = 0; k < width; ++k) {
    double sum = 0.0;
    for (size_t i = 0; i < kept; ++i) sum += unit.cases[i * width + k];
    unit.means[k] = kept > 0 ? sum / static_cast<double>(kept) : 0.0;
  }
}

// Saves the MDM stream position and restores it on leaving.
class StreamPositionGuard {
 public:
  explicit StreamPositionGuard(ByteReader& in) : in_(in), position_(in.position()) {}
  // Runs on an exception too, so a damaged record met halfway does not leave the stream in the
  // middle of the groups.
  ~StreamPositionGuard() { in_.seek(position_); }
  StreamPositionGuard(const StreamPositionGuard&) = delete;
  StreamPositionGuard& operator=(const StreamPositionGuard&) = delete;

 private:
  ByteReader& in_;
  std::uint64_t position_;
};

// Per-unit sums of one unit: Sxx, Sxy for every column other than the outcome.
struct UnitSums {
  int n = 0;
  double ybar = 0.0;
  double syy = 0.0;
  std::vector<double> sxx;  // index 0: n - 1
  std::vector<double> sxy;
  bool deleted = false;     // no outcome variance
};

// The label of row k: MEANS, then the level-1 names other than the outcome.
std::string row_label(const Engine& e, int outcome_var, int k) {
  if (k == 0) return means_label;
  // Names count from 1, and rows at or past the outcome's number skip over it. With outcome 2 of 4
  // variables, rows 1, 2, 3 take names 1, 3, 4.
  const int column = k < outcome_var ? k : k + 1;
  const size_t at = static_cast<size_t>(column);
  return at < e.mdm.l1_names.size() ? e.mdm.l1_names[at].str() : std::string();
}

}  // namespace

// Numbers are given out in order to the choices shown, so the same choice can have different
// numbers. With only correlations and specify on, they are 1 and 2 and exit is 3. The caller gets
// the number as typed and must read it with the same flags.
int exploratory_menu(Engine& e, int means, int correlations, int specify, int new_outcome) {
  con_printf(e, "\nDo you wish to:\n\n");
  int number = 0;
  if (means) con_printf(e, "   Examine means,variances,chi-squared, etc? Enter %1d \n", ++number);
  if (correlations) {
    con_printf(e, "   Examine correlations among univariate \n   coefficients and level-2 variables?       Enter %1d\n",
               ++number);
  }
  if (specify) con_printf(e, "   Specify an %s model?                     Enter %1d\n", e.params.name.c_str(), ++number);
  if (new_outcome) con_printf(e, "   Define a new outcome variable?            Enter %1d\n", ++number);
  const int exit_number = ++number;
  con_printf(e, "   Exit?                                     Enter %1d\n", exit_number);
  const int answer = static_cast<int>(ask_int(e, 1, 5, "What do you want to do?"));
  if (answer == exit_number) fatal_error(e, 0);
  return answer;
}

// Works in three steps: sums and slopes per unit, removal of slopes whose predictor barely varies,
// then one summary row per coefficient. outcome_var counts from 1. A table already allocated is
// reused and overwritten, so it must have been sized for the same units and variables.
std::vector<ExploreRow> explore_univariate_regressions(Engine& e, int outcome_var, ExploreTable& table) {
  if (!e.mdm_in) throw IoError(0, "No MDM file is open.");
  const int p = e.mdm.l1_var_count;
  const long units = e.mdm.group_count;
  const size_t width = static_cast<size_t>(p);
  const size_t outcome = static_cast<size_t>(outcome_var - 1);  // MDM column of the outcome
  if (!table.allocated()) {
    table.rows = static_cast<int>(units);
    table.columns = p;
    table.coefficients_by_unit.assign(static_cast<size_t>(units) * width, 0.0);
  }

  // Pass over the units: per-unit sums and slopes.
  std::vector<UnitSums> sums(static_cast<size_t>(units));
  {
    StreamPositionGuard guard(*e.mdm_in);
    e.mdm_in->seek(e.mdm.first_group_position);
    UnitRecord unit;
    for (size_t j = 0; j < sums.size(); ++j) {
      read_unit(e, p, unit);
      UnitSums& s = sums[j];
      s.n = unit.n;
      s.ybar = unit.means[outcome];
      s.sxx.assign(width, 0.0);
      s.sxy.assign(width, 0.0);
      for (size_t i = 0; i < static_cast<size_t>(unit.n); ++i) {
        const double* row = &unit.cases[i * width];
        const double dy = row[outcome] - s.ybar;
        s.syy += dy * dy;
        // k moves on only for predictors, so it stays in step with row_label. With p = 3 and the
        // outcome in column 1, columns 0 and 2 go to k = 1 and 2.
        for (size_t col = 0, k = 1; col < width; ++col) {
          if (col == outcome) continue;
          const double dx = row[col] - unit.means[col];
          s.sxx[k] += dx * dx;
          s.sxy[k] += dx * dy;
          ++k;
        }
      }
      s.sxx[0] = unit.n - 1.0;
      // A unit with no cases also ends here, as its sum stays 0. Units that pass therefore have n
      // > 0 and syy > 0, which the divisions by n and syy below rely on.
      s.deleted = s.syy == 0.0;
      double* coef = &table.coefficients_by_unit[j * width];
      if (s.deleted) {
        std::fill(coef, coef + width, missing_value);
        continue;
      }
      coef[0] = s.ybar;
      // Least-squares slope. For x = 1, 2, 3 and y = 2, 4, 6, sxx is 2 and sxy is 4, giving 2. A
      // constant predictor has no slope.
      for (size_t k = 1; k < width; ++k) coef[k] = s.sxx[k] == 0.0 ? missing_value : s.sxy[k] / s.sxx[k];
    }
  }

  // Relative variance check: a unit whose predictor hardly varies compared
  // with the average unit loses that coefficient.
  std::vector<double> mbar(width, 0.0);
  for (const UnitSums& s : sums) {
    if (s.deleted) continue;
    for (size_t k = 1; k < width; ++k) mbar[k] += s.sxx[k];
  }
  for (double& m : mbar) m /= static_cast<double>(std::max(units, 1L));
  for (size_t j = 0; j < sums.size(); ++j) {
    const UnitSums& s = sums[j];
    if (s.deleted) continue;
    for (size_t k = 1; k < width; ++k) {
      if (s.sxx[k] == 0.0) continue;  // already without a coefficient
      // The unit's own sxx is part of mbar[k], so the divisor is above zero. With sxx = 0.002, n =
      // 21 and mbar = 200, the ratio is 0.0001 / 200 = 5e-7 and the slope is dropped. A single
      // case counts as no variation, which also avoids dividing by n - 1 = 0.
      const double ratio = s.n < 2 ? 0.0 : (s.sxx[k] / (s.n - 1.0)) / mbar[k];
      if (ratio < 1e-6) table.coefficients_by_unit[j * width + k] = missing_value;
    }
  }

  // Sums over the units that keep a coefficient in each row.
  std::vector<ExploreRow> rows(width);
  long deleted_units = 0;
  for (const UnitSums& s : sums) deleted_units += s.deleted ? 1 : 0;
  for (size_t k = 0; k < width; ++k) {
    // s1 sums the coefficients weighted by cases and s2 unweighted, s5 their squares, s3 the
    // variation left within units, and s4 the reciprocals of their precisions.
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, cases = 0.0;
    long count = 0;
    for (size_t j = 0; j < sums.size(); ++j) {
      const UnitSums& s = sums[j];
      const double b = table.coefficients_by_unit[j * width + k];
      if (s.deleted || b == missing_value) continue;
      const double n = s.n;
      ++count;
      cases += n;
      s1 += n * b;
      s2 += b;
      s5 += b * b;
      if (k == 0) {
        s3 += s.syy;  // pooled within-unit variation of the outcome
        s4 += 1.0 / n;
      } else {
        const double r = s.sxy[k] / std::sqrt(s.sxx[k] * s.syy);
        // The share of syy the predictor leaves unexplained. With sxx = 2, sxy = 2 and syy = 4, r
        // squared is 0.5 and 2 is added.
        s3 += (1.0 - r * r) * s.syy;
        s4 += 1.0 / s.sxx[k];
      }
    }
    ExploreRow& row = rows[k];
    row.units = count;
    const double c = static_cast<double>(count);
    // The printed mean weights units by their cases, while m2 weights them equally for the
    // variance. Slopes 1 and 4 from 10 and 20 cases give 90 / 30 = 3 here, but m2 = 2.5.
    row.mean_coefficient = cases > 0.0 ? s1 / cases : 0.0;
    const double m2 = count > 0 ? s2 / c : 0.0;
    const double v = cases > c ? s3 / (cases - c) : 0.0;
    // Average sampling variance of a coefficient: the pooled within-unit variance v times the mean
    // reciprocal precision.
    const double u = count > 0 ? (s4 / c) * v : 0.0;
    // Observed variance of the coefficients less the part due to sampling. Coefficients 1, 2, 3
    // have variance (14 - 12) / 2 = 1; with u = 0.4 this leaves 0.6, and the reliability is 0.6 /
    // 1 = 0.6. The result can be negative and is stored so.
    row.variance = count > 1 ? (s5 - c * m2 * m2) / (c - 1.0) - u : 0.0 - u;
    row.reliability = row.variance + u != 0.0 ? row.variance / (row.variance + u) : 0.0;
    double chi = 0.0;
    for (size_t j = 0; j < sums.size(); ++j) {
      const UnitSums& s = sums[j];
      const double b = table.coefficients_by_unit[j * width + k];
      if (s.deleted || b == missing_value) continue;
      const double weight = k == 0 ? static_cast<double>(s.n) : s.sxx[k];  // precision of b, up to v
      chi += (b - row.mean_coefficient) * (b - row.mean_coefficient) * weight;
    }
    row.chi_squared = v > 0.0 ? chi / v : 0.0;
  }

  const std::string outcome_name = e.mdm.l1_names.at(static_cast<size_t>(outcome_var)).str();
  con_printf(e, "\nThe outcome variable is %8.8s\n\n", outcome_name.c_str());
  con_printf(e, "                           ANOVA\n");
  con_printf(e, "                 mean      estimate of\n");
  con_printf(e, "  potential   univariate   variance in\n");
  con_printf(e, "  level-1     regression   regression\n");
  con_printf(e, "  predictors  coefficient  coefficient    reliability   chi-squared    j\n");
  for (size_t k = 0; k < width; ++k) {
    const ExploreRow& row = rows[k];
    const std::string label = row_label(e, outcome_var, static_cast<int>(k));
    // A negative estimate has no meaningful reliability, so both columns give way to "est < 0".
    // The returned row still holds the negative number.
    if (row.variance >= 0.0) {
      con_printf(e, "  %8.8s    %11.5f  %11.5f     %7.5f     %11.5f     %ld\n", label.c_str(), row.mean_coefficient,
                 row.variance, row.reliability, row.chi_squared, row.units);
    } else {
      con_printf(e, "  %8.8s    %11.5f   est < 0                    %11.5f     %ld\n", label.c_str(),
                 row.mean_coefficient, row.chi_squared, row.units);
    }
  }
  if (deleted_units > 0) {
    con_printf(e, "\n  %d level-2 units were deleted because of no variance in %8.8s\n", static_cast<int>(deleted_units),
               outcome_name.c_str());
  }
  wait_for_return(e);
  return rows;
}

namespace {

// The panels of one block of the correlation printout.
// rows/cols: indexes into the K columns; lower: print only j <= i (same index set).
void print_block(Engine& e, const std::vector<std::string>& labels, const std::vector<int>& row_set,
                 const std::vector<int>& column_set, bool lower, const std::vector<double>& result) {
  // Reads the packed lower triangle, where element (i, j) with j <= i sits at i(i + 1) / 2 + j.
  // (2, 1) is at 4, and the swap sends (1, 2) there too.
  auto at = [&](int i, int j) {
    if (j > i) std::swap(i, j);
    return result[static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 + static_cast<size_t>(j)];
  };
  const size_t columns = column_set.size();
  // An empty column set still gets one pass, so the heading line is ended and the pause takes
  // place.
  for (size_t start = 0; start < std::max<size_t>(columns, 1); start += panel_width) {
    const size_t end = std::min(columns, start + panel_width);
    for (size_t c = start; c < end; ++c) con_printf(e, "%8.8s   ", labels[static_cast<size_t>(column_set[c])].c_str());
    con_printf(e, "\n");
    // In a triangle, rows above the panel's first column would be empty. With 8 columns, the
    // second panel starts at row 6 and shows columns 6 and 7.
    for (size_t r = lower ? start : 0; r < row_set.size(); ++r) {
      con_printf(e, " %8.8s   ", labels[static_cast<size_t>(row_set[r])].c_str());
      for (size_t c = start; c < end && (!lower || c <= r); ++c) con_printf(e, "%10.4lf ", at(row_set[r], column_set[c]));
      con_printf(e, "\n");
    }
    wait_for_return(e);
  }
}

// Chosen variable numbers: 0 ends; refused choices are asked again.
std::vector<int> choose_variables(Engine& e, const char* prompt, long highest, size_t most, int outcome) {
  std::vector<int> chosen;
  while (chosen.size() < most) {
    const int v = static_cast<int>(ask_int(e, 0, highest, prompt));
    if (v == 0) break;
    if (v == outcome) {
      con_printf(e, "That is the outcome variable!\n");
    } else if (std::find(chosen.begin(), chosen.end(), v) != chosen.end()) {
      con_printf(e, "You have already chosen that variable!\n");
    } else {
      chosen.push_back(v);
    }
  }
  return chosen;
}

}  // namespace

// Builds one data row per unit: the outcome mean, the chosen slopes, then the chosen level-2
// values. Table rows and l2_data must therefore list the units in the same order.
void explore_correlations(Engine& e, int outcome_var, const ExploreTable& table) {
  const int p = e.mdm.l1_var_count;
  const int q = e.mdm.l2_var_count;
  print_choices(e, p, e.mdm.l1_names, outcome_var, "Please enter the level-1 univariate slopes you wish to estimate");
  const std::vector<int> level1 = choose_variables(e, " level-1 predictor? (Enter 0 to end) ", p,
                                                   static_cast<size_t>(std::max(p - 1, 0)), outcome_var);
  print_choices(e, q, e.mdm.l2_names, 0, "Please enter the level-2 predictors you wish to estimate");
  const std::vector<int> level2 =
      choose_variables(e, " level-2 predictor? (Enter 0 to end) ", q, static_cast<size_t>(q), -1);

  const size_t k = 1 + level1.size() + level2.size();
  const size_t units = static_cast<size_t>(table.rows);
  const size_t width = static_cast<size_t>(table.columns);
  std::vector<double> data(units * k);
  std::vector<std::string> labels{means_label};
  for (int v : level1) labels.push_back(e.mdm.l1_names[static_cast<size_t>(v)].str());
  for (int v : level2) labels.push_back(e.mdm.l2_names[static_cast<size_t>(v)].str());
  for (size_t j = 0; j < units; ++j) {
    double* row = &data[j * k];
    const double* coef = &table.coefficients_by_unit[j * width];
    row[0] = coef[0];
    size_t c = 1;
    // The reverse of the mapping in row_label: numbers past the outcome move down by one. With
    // outcome 2, variable 3 is read from coefficient 2.
    for (int v : level1) row[c++] = coef[static_cast<size_t>(v < outcome_var ? v : v - 1)];
    for (int v : level2) {
      row[c++] = e.mdm.l2_data[j * static_cast<size_t>(q) + static_cast<size_t>(v - 1)];
    }
  }

  const size_t packed = k * (k + 1) / 2;
  std::vector<double> means(k), result(packed), work(packed);
  std::vector<long> counts(packed);
  const int ki = static_cast<int>(k);
  const int ji = static_cast<int>(units);
  const int status =
      pairwise_correlations(data.data(), ki, -1.0, {ki, ji, ji, 1, 1, -1}, means.data(), result.data(), counts.data(),
                            work.data());
  // The run goes on: entries that could not be computed hold huge_value and are printed with the
  // rest.
  if (status == 33 || status == 34) con_printf(e, "\nSome correlations not computible\n");

  std::vector<int> l1_set, l2_set;
  // The <= is deliberate: index 0 is the MEANS column, so the set has one more entry than the
  // chosen slopes.
  for (size_t c = 0; c <= level1.size(); ++c) l1_set.push_back(static_cast<int>(c));
  for (size_t c = 0; c < level2.size(); ++c) l2_set.push_back(static_cast<int>(1 + level1.size() + c));

  con_printf(e, "\nThe correlation matrix among level-1 univariate coefficients\n");
  con_printf(e, "(Diagonal elements are standard deviations)\nPredictors    ");
  print_block(e, labels, l1_set, l1_set, true, result);
  con_printf(e, "\nThe correlation matrix among level-2 predictors\n");
  con_printf(e, "(Diagonal elements are standard deviations)\nPredictors    ");
  print_block(e, labels, l2_set, l2_set, true, result);
  con_printf(e, "\nCorrelations between level-2 predictors and level-1 univariate coefficients\n\n");
  con_printf(e, "Level-2          Level-1 univariate coefficients\nPredictors    ");
  print_block(e, labels, l2_set, l1_set, false, result);
}

// Builds sums of squares and cross-products in one pass, using for each pair the rows where both
// values are present. result, counts and work each need k(k + 1) / 2 elements and means needs k.
// Returns 129 to 131 for refused arguments before writing anything, 34 if a column has fewer than
// two values, 33 if some entry could not be computed, else 0.
int pairwise_correlations(const double* data, int k, double d, const std::array<int, 6>& control, double* means,
                          double* result, long* counts, double* work) {
  if (k < 1 || control[0] != k) return 129;
  if (control[1] < 0 || control[2] != control[1]) return 130;
  if (control[3] != 1 || control[4] != 1 || !(d < 0.0)) return 131;
  const size_t n = static_cast<size_t>(k);
  const size_t packed = n * (n + 1) / 2;
  auto idx = [](size_t i, size_t j) { return i * (i + 1) / 2 + j; };
  double* s = work;  // sums of squares and cross-products
  std::fill(s, s + packed, 0.0);
  std::fill(counts, counts + packed, 0L);
  std::fill(means, means + n, 0.0);
  std::vector<double> dev(n);
  for (size_t r = 0; r < static_cast<size_t>(control[1]); ++r) {
    const double* x = data + r * n;
    for (size_t i = 0; i < n; ++i) {
      if (x[i] == missing_value) continue;
      dev[i] = x[i] - means[i];
      for (size_t j = 0; j <= i; ++j) {
        // Also keeps out dev[j] left over from an earlier row, since dev is set only where the
        // value is present.
        if (x[j] == missing_value) continue;
        const size_t at = idx(i, j);
        counts[at] += 1;
        // Uses deviations from the means before this row, so means[i] may change only after the
        // inner loop. For the values 1 and 3 the steps add 1 - 1 = 0 and 4 - 4 / 2 = 2, the sum of
        // squares about the mean 2.
        s[at] += dev[i] * dev[j] - dev[i] * dev[j] / static_cast<double>(counts[at]);
      }
      means[i] += dev[i] / static_cast<double>(counts[idx(i, i)]);
    }
  }
  int status = 0;
  bool short_column = false;
  for (size_t i = 0; i < n; ++i) {
    const size_t ii = idx(i, i);
    if (counts[ii] < 2) short_column = true;
    if (s[ii] == 0.0) status = 33;
    result[ii] = counts[ii] > 1 ? std::sqrt(s[ii] / static_cast<double>(counts[ii] - 1)) : huge_value;
    for (size_t j = 0; j < i; ++j) {
      const size_t ij = idx(i, j);
      const size_t jj = idx(j, j);
      if (s[ii] == 0.0 || s[jj] == 0.0 || counts[ij] < 2) {
        result[ij] = huge_value;
        status = 33;
        continue;
      }
      // Covariance over the pair's own rows, divided by standard deviations over each column's
      // rows. Without missing values the counts cancel: 1, 2, 3 against 2, 4, 6 gives 2 * 4 / (2 *
      // 4) = 1.
      const double r = std::sqrt(static_cast<double>(counts[ii] - 1) * static_cast<double>(counts[jj] - 1)) * s[ij] /
                       (static_cast<double>(counts[ij] - 1) * std::sqrt(s[ii] * s[jj]));
      // The covariance and the deviations may come from different rows, so the ratio can pass 1 by
      // more than rounding.
      result[ij] = std::clamp(r, -1.0, 1.0);
    }
  }
  // A short column has a zero sum of squares and sets 33 as well; 34 takes precedence.
  return short_column ? 34 : status;
}

}  // namespace trv
