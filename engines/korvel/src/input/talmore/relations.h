// Relationships of the plain language: relationship and path lines (equ) and the Let, Set and
// Equal sentences rewritten into relationship form (linetr), stored as relationship records.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "input/talmore/problem.h"

namespace korvel {

struct State;

namespace talmore {

// Outcomes of equ.
enum : int { kEquNext = 0, kEquEnd = 1, kEquFatal = 2 };

// equ: stores the records of the current line (kind 5 relationship or path, 13 element,
// 14 equality, 20 and 27 lists, 30 equal variances) and of the relationship lines that
// follow it (lines of kinds 5, 13, 14 and 30; kind 30 lines go through linetr first).
//   labels      -->  the group's nlab names
//   line, pos, len <-->  the line; on return the sentence that ended the lines, classified
//   pb         <-->  the records, the record counter and the Let/Set value
//   unit        -->  the input unit
//   kind       <-->  the line's kind; on return the kind of that sentence
//   dunit      <--   its data unit
// Returns kEquNext (a sentence was met), kEquEnd (the input ended) or kEquFatal (a file named
// in a sentence could not be opened; reported).
int equ(State& st, std::span<const std::string> labels, int nlab, std::string& line, int& pos,
        int& len, Problem& pb, int unit, int& kind, int& dunit);

// linetr: rewrites a Let, Set or Equal sentence in line(pos:len) into relationship form
// (quoted names, "-" for ranges, "=" between the two sides), sets value (kNoValue when the
// sentence gives none) and kind (13 element, 14 equality, 5 path, 30 equal variances).
// A sentence that lists more names than its form relates gives each of them its element:
// each name's variance ("Set the error variances of X1 X2 free"), each pair of the names
// ("Let the errors of X1 X2 X3 correlate"), each path from the names before TO to those after
// it, or the variances listed equal to the first one; line holds the first element, more the
// others, in the same form and kind.
// Returns 0, or 1 after a counted syntax error for a range end that is not a defined name or
// a list the sentence's form cannot take (the sentence is then passed over).
int linetr(State& st, std::string& line, int& pos, int& len, std::span<const std::string> labels,
           int nlab, float& value, int& kind, std::vector<std::string>& more);

}  // namespace talmore
}  // namespace korvel
