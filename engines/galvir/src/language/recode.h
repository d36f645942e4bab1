// Missing values, recodes, case selection and imputation lists; the missing-value summary and
// the layout of the frequency tables.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// mitran: rewrites "MI <values> <variables>" as "<variables> OLD=<values>"; pos becomes 1.
void mitran(std::string& stmt, int& pos, int& len);

// instr: finds the first "<key>" (three characters compared in upper case, then "=") and
// reads its value or range.
//   low, high <--  the value (a range when "-" follows the first number)
//   after     <--  position behind the value
//   mode       --> 1 blanks the value's characters, 0 blanks the keyword and its value
//   status    <--  0, or 1 after a non-valid value
// Returns the keyword's position, 0 when absent (low, high unchanged).
int instr(State& st, std::string_view key, double& low, double& high, std::string& stmt, int& after,
          int len, int mode, int& status);

// Value groups of MI and RE: (low, high, new) triples, bounds widened.
//   pos     -->  start of the variable list
//   listEnd <--  last position of the variable list (before OLD= / NEW=)
//   groups  <--  3 values per group
// Returns the number of errors (106 for a missing OLD= or NEW=; then no groups).
int valueGroups(State& st, std::string& stmt, int pos, int len, int line, int& listEnd,
                std::vector<float>& groups);

// Widened bounds of a value group.
float widenLow(float low);
float widenHigh(float high);

// scanab: the condition of an SC or SD statement.
//   listEnd   <--  last position of the variable list
//   low, high <--  selection bounds (-1.0E+30, 1.0E+30 when not given)
// Returns 1 when the condition selects cases by number (CASE: memread.icase / ncase set, no
// instruction), 0 otherwise. errors <-- non-valid numbers reported.
int scanab(State& st, std::string& stmt, int pos, int len, int& listEnd, float& low, float& high,
           int& errors);

// implis: the two parenthesized lists of an IM statement.
//   decl   <-->  receives 26 and the signed variable numbers
//   count  <--   number of variables entered
//   status <--   0, or 1 after the parenthesis message (statement consumed)
// pos is left at the last closing parenthesis.
void implis(State& st, std::string& stmt, int& pos, int len, const std::vector<std::string>& labels,
            std::vector<float>& decl, int nvar, int& count, int& status);

// mistab: missing-value summary after the first data pass.
//   counts  <-->  packed lower triangle of pairwise missing counts followed by the
//                 distribution of missing values per case (ni + 1 values); the triangle is
//                 replaced by the pairs' effective sample sizes
//   percent <--   packed percentages of missing values
// Returns the effective sample size.
int mistab(State& st, int ni, int ncases, std::vector<double>& counts, std::vector<double>& percent);

// alltab: offsets of the univariate and bivariate tables.
//   types   --> per variable: -categories (ordinal) or 0 (continuous)
//   offsets <-- per pair (i, j), j <= i, in packed order: 1-based offset of its table
//   pos    <--> storage position (doubles), advanced past the tables
//   start   <-- the tables' first storage position
void alltab(int ni, const std::vector<int>& types, std::vector<int>& offsets, int& pos, int& start,
            int ma);

}  // namespace galvir
