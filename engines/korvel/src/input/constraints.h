// The constraint lines of the matrix language: CO (a parameter as a sum of products of powers
// of others) and IR (an interval for a parameter) append to the constraint code of /CONSTR/;
// CZ (a parameter as an arithmetic expression) is compiled into a program for a register
// machine whose entries go to the scratch file "constr.fil" (the constraints record of State).
#pragma once

#include <string>
#include <string_view>

#include "input/matrix_names.h"

namespace korvel {

struct State;

// cnstrd: one CO or IR line at line(pos:len).
//   kind  -->  lk::CO or lk::IR
//   off   -->  the matrix offset table of the current group
// The constraint code (single-precision cells from /CONSTR/ word 3) receives the record: the
// parameter position, then for CO its terms [count, coefficient, (position, exponent)...] and
// for IR [3, -, lower, upper, side], then 0; NTH becomes the position of that 0. A CO
// parameter (and every parameter equal to it) gets the pattern code of its constraint; a
// one-sided IR parameter the start value -5. The line is consumed. Returns 0, or 1 after a
// fatal message (a bound or exponent that is not a number, a parameter reference that is
// not valid, the end of the input inside a continuation).
int cnstrd(State& st, int kind, const OffsetTable& off, std::string& line, int& pos, int& len);

// intpcon: compiles one CZ line (upper case) into program entries on unit 56, which the
// caller has opened. The defined parameter's pattern code becomes 0. Errors are counted
// syntax errors; after one the program is unusable (nlcon.nrec = 1).
void intpcon(State& st, const OffsetTable& off, std::string_view line);

// storecomp: appends the entry (code, v1, v2) to the program on unit 56; echoed to the report
// with the DUMP switch.
void storecomp(State& st, std::string_view code, double v1, double v2);

// cmpindex: the parameter position of a reference to matrix k (1..14: LY LX BE GA PH PS TE TD
// TY TX AL KA AP TH) with the index text (one to three numbers between blanks, "(", "," and
// ")"); a first index of three (of two for TY TX AL KA) names the group. 0 when the
// reference does not lie inside its matrix.
int cmpindex(const State& st, const OffsetTable& off, int k, std::string_view indices);

// The names of cmpindex's matrix codes.
inline constexpr std::array<std::string_view, 14> kConstraintNames = {
    "LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TY", "TX", "AL", "KA", "AP", "TH"};

}  // namespace korvel
