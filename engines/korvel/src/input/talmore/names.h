// Variable names of the plain language: name lists (lbread), one variable term of a sentence
// (labrng), and the checks of the declared names (chkvlab, chkvname).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace korvel {

struct State;

namespace talmore {

// The reserved words of the Let and Set sentences, 8 characters, right-adjusted.
inline constexpr std::string_view kReservedWords[12] = {
    "    PATH", "     AND", "   EQUAL", "    ZERO", "     ONE", "UNCORREL",
    "COVARIAN", "    FROM", "CORRELAT", "   ERROR", "VARIANCE", "      TO"};

// Outcome of lbread.
enum : int { kListDone = 0, kListFatal = 1 };

// lbread: reads names into labels after the count names already there (the vector grows as
// needed) and adds the number read to count. Names go on over the following lines until
// "/" or a line that is a sentence; such a line is handed back classified.
//   unit          -->  the input unit
//   line, pos, len <-->  the sentence; on return the line that ended the list (when next is
//                        set) or a used-up line
//   next         <--   kind of the sentence that ended the list, -1 when "/" ended it
//   dunit        <--   the data unit of that sentence
//   limit         -->  the most names the problem can hold
// Returns kListDone, or kListFatal after a fatal message (a name range that would give more
// names than the problem can hold, the input ended before the list, a file not opened).
int lbread(State& st, int unit, std::vector<std::string>& labels, std::string& line, int& pos,
           int& len, int& count, int& next, int& dunit, int limit);

// Outcomes of labrng.
enum : int { kTermRead = 0, kTermUndefined = 1, kTermNone = 2, kTermBadValue = 3 };

// labrng: one variable term of line(pos:last): a name, a range A - B, or a pair joined by
// ">" (given as its two ends in reverse), with an optional coefficient 0.5*X or (0.5)X.
//   first, last <--  the variable numbers (0 "CONST"); equal for a single name
//   value      <-->  the coefficient; kNoValue for kind 5 without one, 0 for kinds 20 and 27,
//                    unchanged for other kinds
//   labels      -->  the nlab names the terms refer to
//   kind        -->  the sentence kind (14: a blank also joins two names)
//   paren      <--   1 when the term began with "("
//   coefficient <--  when given: the coefficient's text when it is no number a 4-byte real
//                    holds ("nan", "abc", "1e400"); the term is then read as kTermBadValue
// Returns kTermRead, kTermUndefined (neither end is a defined name), kTermNone or
// kTermBadValue (only with coefficient given).
int labrng(State& st, const std::string& line, int& pos, int last, int& first, int& lastVar,
           float& value, int nlab, std::span<const std::string> labels, int kind, int& paren,
           std::string* coefficient = nullptr);

// chkvlab: the names that are reserved words are counted syntax errors.
void chkvlab(State& st, std::span<const std::string> names);

// chkvname: names that occur twice are listed; returns 1 after the fatal message when there
// were any, else 0.
int chkvname(State& st, std::span<const std::string> names);

}  // namespace talmore
}  // namespace korvel
