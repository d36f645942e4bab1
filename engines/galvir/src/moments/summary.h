// Summaries of the continuous variables after the second pass of the moment computation: the
// table of means, standard deviations, skewness and kurtosis, the one-value check, the tests
// of univariate and multivariate normality and the ten-class histograms.
#pragma once

#include "state.h"

namespace galvir {

// Bias-corrected moments of one variable from its sums.
struct MomentSummary {
  double sd = 0.0;            // sqrt(ss / (n - 1))
  double skewness = 0.0;      // n m3 / ((n-1)(n-2) s^3)
  double kurtosis = 0.0;      // (n-1)/((n-2)(n-3)) ((n+1)(n m4/ss^2 - 3) + 6)
  bool hasSkewness = false;   // n > 2
  bool hasKurtosis = false;   // n > 3
};

// summom: the summary of one variable.
//   n   -->  total weight;  ss --> sum of w d^2;  m3 --> sum of w d^3;  m4 --> sum of w d^4
// Requires n > 1 and ss > 0.
MomentSummary summom(double n, double ss, double m3, double m4);

// contab: summaries of the continuous and fixed-x variables of st.mw after the second pass.
//   st.mw  <-->  reads kind, matrix (sums of squares and cross products of deviations;
//                diagonal = sum of squared deviations), moments (means 1..nvar), record
//                (slots 1, 2, 4, 6, 9, 10), cells/start (diagonal blocks: total weight at 1,
//                histogram classes at 6..15), names, lagged (1 = leave the variable out), ncont;
//                writes the standard deviations (moments nvar+1..2nvar)
//   ma     -->   requested matrix type (1 MM .. 10 RM)
//   errors <-->  error counter: grows by one for each one-value variable under KM and under
//                types 5 and above; when it is not 0 (or XU is set) no tests or histograms follow
// Sets st.lconst.index for a variable whose one value is 1. Tests and histograms are given to
// each continuous variable with n - 1 >= 50; Mardia's tests (stored, unweighted, listwise cases)
// cover the first ncont - reg.nres continuous variables. Under AM the last variable is the
// constant: standard deviation 0, no line, no test; at the end it becomes continuous (kind 0,
// counted in ncont) when it was not.
void contab(State& st, MomentWork& mw, int ma, int& errors);

}  // namespace galvir
