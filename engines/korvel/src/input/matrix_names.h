// Matrix names and element references of the matrix language ('LY(2,1)', 'PH 2 1', 'ALL',
// 'TD(1,1)-TD(3,3)') and the element lines that use them (EQ, FI, FR, ST, VA, NF, PL).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

struct State;

// The reference names; a name's matrix number is its position. LL stands for the word ALL.
inline constexpr std::array<std::string_view, 15> kMatrixNames = {
    "LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TY", "TX", "AL", "KA", "LL", "TH", "PA"};

// Reference numbers beyond the twelve parameter matrices (mat::LY .. mat::KA).
namespace refmat {
enum : int { ALL = 13, TH = 14, PA = 15 };
}

// The matrix offset table OFF(1..13) of the current group: OFF(k) is the parameter position
// just before matrix k's first element (k = LY .. KA), OFF(13) the position after KA's last.
struct OffsetTable {
  std::array<int32_t, 13> value{};
  int32_t& operator()(int k) { assert(k >= 1 && k <= 13); return value[k - 1]; }
  int32_t operator()(int k) const { assert(k >= 1 && k <= 13); return value[k - 1]; }
};

// The pattern code that an NF line puts on a fixed position: -(2 (NPRG + NAP) + 1).
int nfMark(const State& st);

// matrix, check mode: 0 when name (its first two characters, upper-cased) is a reference
// name, 1 otherwise.
int matrixCheck(std::string_view name);

// matrix, reading mode: the next matrix name of line(pos:len).
//   m    <--  0 when nothing is left, refmat::ALL for ALL, else 1..15
//   name <--  the name read
//   line, pos, len <-->  a word beginning with "C" continues on the next statement of the
//                        command input, which replaces line
// Returns 0, or 1 after the fatal message for an unknown name or at the end of the input.
int matrix(State& st, int& m, std::string& name, std::string& line, int& pos, int& len);

// indexx: one element reference: a matrix name and up to three numbers.
//   ipar  <--  the parameter position (0 when the reference was not valid)
//   m     <--  the matrix number (0 when the line is exhausted)
//   d     <--> the row of a diagonal-form reference of PH, PS, TE or TD (for ranges)
//   group -->  the current group
//   term  <--  the character that ended the reference
//   off   -->  the offset table of the current group
// Returns 0, or 1 after a fatal message or a non-numeric index (the line is abandoned).
int indexx(State& st, int& ipar, std::string& line, int& pos, int& len, int& m, int& d,
           int group, char& term, const OffsetTable& off);

// pltval: the range of a PL line ('FROM a TO b' or 'FR a b'): the two ends, with the range
// words blanked out of line; pos is left as it was.
void pltval(std::string& line, int pos, int len, double& lower, double& upper);

// Actions of the element lines, in the order of their line kinds (EQ .. PL).
namespace element {
enum : int { EQ = 1, FI, FR, ST, VA, NF, PL };
}

// An element line: applies action to every referenced position (or range) of line(pos:len)
// in the pattern (32-bit integers from slot ILO) and the values (doubles from slot ISOL).
// Returns 0, or 1 after a fatal message (the problem is abandoned).
int elementLine(State& st, int action, const OffsetTable& off, std::string& line, int& pos,
                int& len);

}  // namespace korvel
