// The partition of the work array and the defaults of the common areas before a problem.
#pragma once

#include <cstdint>

#include "state.h"

namespace korvel {

// Places a piece of n doubles at the running offset.
//   k      <-->  running offset; grows by n
//   n       -->  size; 0 leaves k and sets the slot to 0 (absent)
//   slotv  <--   the slot receiving the offset
void allsub(int& k, int n, int32_t& slotv);

// For each slot s = first..last holding a dimension code c >= 1, places a piece whose size is
// the value of slot 35 + c (allsub); slots holding 0 or a negative value are left alone.
void allcte(Dim& dim, int& k, int first, int last);

// The complete partition of a problem read from a model/moment system file, from IP, IQ, M,
// N, NG, NOI, the MPAT words, /LW/ word 1 and /CONSTR/ NCON, NTH, NAP.
//   k     <--  next free offset (one past the last piece); above WorkArray::kMaxCount when
//              an offset does not fit the 32-bit slots
//   kilo  <--  offset just past the pattern piece (slot ILO)
void allo(State& st, int64_t& k, int& kilo);

// Number of doubles a problem read from a model/moment system file needs, given the next
// free offset n0 that allo returned.
int64_t msfWorkCount(const Dim& dim, int64_t n0);

// The default descriptor of matrix m (mat::LY .. mat::TD): the dimension codes of its rows and
// columns and the six scratch-slot references (words 4-9).
struct DefaultDescriptor {
  int rows, cols;
  int refs[6];
};
const DefaultDescriptor& defaultDescriptor(int m);

// The default of /KFIX/ word k (1..24).
int kfixDefault(int k);

// Defaults of the common areas before a problem is read.
//   a..f   <--  0, 1, 0, 0, 0, 0
//   names  <--  ten label entries from firstName, set to blanks
void comini(State& st, int& a, int& b, int& c, int& d, int& e, int& f, LabelArray& names,
            int64_t firstName);

// z with Phi(z) = p (rational approximation, |z| <= 9).
double gauinv(double p);

}  // namespace korvel
