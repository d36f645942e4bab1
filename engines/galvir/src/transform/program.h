// The transformation program of a problem: its instructions, the compiler of NE, LG, DI and
// RES= (newvar) and the evaluation of one case.
//
// The program is a list of single-precision values; an instruction is code, length L (the
// next instruction starts L values on), operands. Integer operands are read back truncated.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

enum Op : int {
  kOpRecode = 1,   // first, last, n, n x (low, high, new)
  kOpPower = 2,    // first, last, AL, GA, BE
  kOpLog = 3,      // first, last, AL, GA, BE
  kOpSelect = 4,   // first, last, low, high
  kOpNew = 5,      // target, terms, per term: f, f x (coefficient, variable, exponent)
  kOpLag = 6,      // new variable, source, lag
  kOpResidual = 7, // residual variable
  kOpDiff = 8,     // source, first new variable, order
};

// Variable codes of NE factors besides 1..nvar.
inline constexpr int kVarConst = 0;
inline constexpr int kVarTime = -96;
inline constexpr int kVarCrand = -97;
inline constexpr int kVarUrand = -98;
inline constexpr int kVarNrand = -99;

// Instruction writers (append to `program`).
void putRecode(std::vector<float>& program, int first, int last, const std::vector<float>& groups);
void putTransform(std::vector<float>& program, int code, int first, int last, float al, float ga, float be);
void putSelect(std::vector<float>& program, int first, int last, float low, float high);
void putResidual(std::vector<float>& program, int var);

// Compile modes of newvar.
inline constexpr int kModeNE = 0;
inline constexpr int kModeLG = -1;
inline constexpr int kModeDI = -3;
// a positive mode is the RES= option of a regression statement

// newvar: compiles an NE, LG or DI statement (or resolves the variable named by RES=).
//   pos   <-->  behind the line name (RES=: behind "RES="); set to end + 1
//   end    -->  last position of the text to compile
//   error <--   0, or non-zero after a message (the statement is counted as erroneous)
//   mode   -->  kModeNE, kModeLG, kModeDI or positive (RES=)
// New variables raise para.ni and get their name in st.prob.labels. Returns the number of the
// target (NE, RES=), new (LG) or source (DI) variable, 0 when none was found.
int newvar(State& st, const std::string& stmt, int& pos, int end, int& error, int mode);

// Evaluates the program for one case.
//   x        <-->  case vector, x[0] holding variable 1
//   caseNo    -->  ordinal number of the record in this pass (TIME)
//   warnings <-->  decreased by one per warning written
// Random numbers come from the seed st.memread.ix. Returns true when the case is accepted,
// false when a selection rejected it.
bool trans(State& st, std::vector<double>& x, int caseNo, int& warnings);

// chiinv: the chi-square value whose upper-tail probability is p (single precision).
float chiinv(int n, double p);

}  // namespace galvir
