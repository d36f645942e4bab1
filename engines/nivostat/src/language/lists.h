// Name and value lists of the paragraphs.
#pragma once

#include <string>
#include <vector>

#include "shared/scan.h"
#include "state.h"

namespace nivostat {

// anames: the names of the paragraph whose keyword is word `start` and ";" word `end` (one-based
// positions in st.chnam), appended to names as 8-character entries. Numbered ranges (a1 : a9)
// and matrix lists (b : 2 * 3) are expanded, Greek prefixes replaced. present := 0 and the
// result "     *-*" when start equals end. Errors stop the run.
std::vector<std::string> anames(State& st, int start, int end, int& present);

// initvals: the values of the paragraph; mode 0 whole numbers (into ints), 1 finite reals (into
// reals). "a : b v" stores v b-a+1 times. Returns the count; present as for anames. A value that
// does not fit stops the run with the paragraph's keyword.
// The keyword of the messages is the paragraph's, or `keyword` when given.
int initvals(State& st, std::vector<double>& reals, std::vector<int>& ints, int mode, int start,
             int end, int& present, const std::string& keyword = "");

// vecnam: names base k1 .. base k2, the number written at the first blank of the base.
std::vector<std::string> vecnam(State& st, const std::string& base, int k1, int k2);

// matnam: the names of the elements of an r by c matrix, as in a matrix list (blanks of the base
// squeezed out). r or c above 99 stops the run.
std::vector<std::string> matnam(State& st, const std::string& base, int r, int c);

// mind: the integers of the paragraph appended to ints; "a : b" expands to a, a+1, .., b.
// Returns the count; present as for anames. A word that is no whole number stops the run.
int mind(State& st, std::vector<int>& ints, int start, int end, int& present);

// rdata: every content word of the paragraph read as one finite real and appended to reals.
// Returns end - start - 2; present as for anames.
int rdata(State& st, std::vector<double>& reals, int start, int end, int& present);

// The readers of the statements' values (engines/shared/scan.h).
using engines::finiteNumber;
using engines::number;
using engines::wholeNumber;
// realValue, wholeValue: as finiteNumber and wholeNumber, but false only for a word that is no
// number; a number that does not fit stops the run naming the keyword and the word.
bool realValue(State& st, const std::string& keyword, const std::string& word, double& x);
bool wholeValue(State& st, const std::string& keyword, const std::string& word, int& n);

}  // namespace nivostat
