// Descriptive reports of the moment computation: the correlogram of a series, the
// ordinal-by-continuous summaries, the tests of marginal homogeneity (Stuart's test) and the
// normal scores of ordinal categories.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// meanstd: mean and standard deviation (divisor m) of x(1..m).
void meanstd(std::span<const double> x, double& mean, double& sd);

// crgram: autocorrelations of the non-missing values of a column (stride values apart) at lags
// 1..n/4 with t-values and the Box-Pierce and Ljung-Box statistics, on the report.
void crgram(State& st, int ncases, int stride, std::span<const double> column, const std::string& name);

// bivtab: within-category means and standard deviations of every ordinal-by-continuous pair
// (printed with BT and the tests on); categories with one case or no spread get n = 0 in the
// cell store.
void bivtab(State& st, MomentWork& mw, const std::vector<std::vector<std::string>>& labels);

// csht: Stuart's statistic of a k x k table (row by row); ierr <-- 0, or the failed pivot.
double csht(int k, std::span<const float> table, int& ierr);

// homtab: the homogeneity tests of the pairs that the HT ranges form (analysed positions, the
// first range of a group with its first entry negated).
void homtab(State& st, const MomentWork& mw, const std::vector<std::pair<int, int>>& ranges);

// testscr: raw normal scores of k categories from their frequencies.
void testscr(int k, std::span<const float> freq, std::span<double> scores);

// cmpnsc: standardized normal scores of the categories of every ordinal variable into
// mw.scores (category k of variable i at (i-1) + nvar(k-1)).
void cmpnsc(MomentWork& mw);

}  // namespace galvir
