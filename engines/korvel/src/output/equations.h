// Equation-form results of plain-language models: the measurement and structural equations
// with their standard errors and t-values (lprt), the error covariances as sentences (errcov),
// the plain-language names of parameters (pathvar), the suggested modifications (talmod), and
// the one-equation printer of regressions and reduced forms (lprtr).
//
// Equation lines are built with pck in three buffers (equation, standard errors, t-values) of
// 126 usable columns; every record is written as a blank and the line, so that line column k
// is record column k + 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/matrix_print.h"
#include "state.h"

namespace korvel {

// True when the solution is reported as equations (/TALMORE/ word 1).
bool equationForm(const State& st);

// One block of equations for lprt: n dependent variables on m explanatory variables.
struct EquationBlock {
  int n = 0, m = 0;
  int depFirst = 0;                    // label k of dependent i is depFirst + i
  int expFirst = 0;                    // label of explanatory k is expFirst + k
  std::span<const double> coef;        // n x m by rows; empty: the block is absent
  std::span<const int32_t> coefP;      // their free-parameter numbers
  std::span<const double> errors;      // packed error covariance matrix
  std::span<const int32_t> errorsP;
  int errorRow = 0;                    // dependent i's error variance is errors(errorRow + i)
  std::span<const double> intercepts;  // n values (empty: none)
  std::span<const int32_t> interceptsP;
  std::vector<double> variances;       // model-implied variance of each dependent variable
  bool structural = false;             // error term and R2 only with a free parameter
};

// lprt: prints the equations of one block; a negative error variance sets /ADMIS/ and is
// reported after its equation.
//   c  -->  packed covariance matrix of the estimates (empty: no standard errors)
//   d  -->  divisor of its diagonal
void lprt(State& st, const EquationBlock& b, const LabelList& labels, std::span<const double> c,
          double d);

// errcov: prints each non-zero off-diagonal element (i, j) of the packed n x n matrix e as
// "Error Covariance for <i> and <j> = value" with its standard error and t-value.
//   first  -->  label of variable i is first + i
void errcov(State& st, std::span<const double> e, int n, std::span<const int32_t> p,
            std::span<const double> c, const LabelList& labels, int first, double d);

// pathvar: the names (left-justified, 8 characters) of the row and column variables of
// element (i, j) of parameter matrix m (1..12, LY .. KA) from the matrix's variable-set codes
// (/KFIX/), and, with describe, its plain-language description (at most 46 characters,
// trimmed; the names are cut where the room ends). Returns the description ("" without
// describe or for another m).
std::string pathvar(const State& st, int m, int i, int j, const LabelList& labels,
                    std::string& rowName, std::string& colName, bool describe);

// talmod: prints the suggestion to free element (i, j) of matrix m, with its modification
// index and new estimate; the heading of the matrix kind comes before the first (count 0 on
// entry, incremented here).
void talmod(State& st, int i, int j, double index, double estimate, const LabelList& labels,
            int& count, int m, int group, int groups);

// lprtr: one equation or one error-variance line.
//   form 1: values * labels, then " + Error, R2 = rsq"
//   form 2: "Error Variance = rsq"
//   form 4: values * labels, then ", Errorvar.= errvar, R2 = rsq"
//   stderrs  -->  standard errors of the values (at most 1.0E-16: none)
//   index    -->  forms 1 and 2: item i is labelled labels[index[i]]; form 4: labels[i]
void lprtr(State& st, double errvar, std::span<const double> values,
           std::span<const double> stderrs, double rsq, std::string_view depLabel,
           const LabelList& labels, std::span<const int> index, int form, int ndec);

// The reduced form printed as equations: the heading "Reduced Form Equations", then for each
// eta i: T(i, 1..NK) * the ksis with their standard errors, the reduced-form error variance
// and R2 = (v - e) / v (v when v is not positive), v the eta's implied variance.
//   t, se  -->  NE x NK by rows
void reducedFormEquations(State& st, std::span<const double> t, std::span<const double> se);

// The reduced form of the structural model, T = (I - B)^-1 Gamma, with its standard errors by
// the delta method: printed (as equations in the equation form, else under "Reduced Form")
// when B is present and T differs from Gamma by more than 1.0E-10 somewhere.
//   c, d  -->  covariance matrix of the estimates and its divisor (empty c: no standard errors)
void reducedForm(State& st, std::span<const double> c, double d);

// psol's equation form of the current group's estimates: the measurement equations, the
// error covariances, the structural equations, the covariances of the independent variables,
// the latent covariances and the mean vectors.
//   c  -->  covariance matrix of the estimates (empty: estimates only)
void equationSolution(State& st, std::span<const double> c, double d);

}  // namespace korvel
