// Parameter layout of a matrix-language model: the check of the MO line, the parameter
// matrices and scratch pieces in the work array, the pattern and value arrays of the
// parameter positions, the PA and MA readers, the numbering of the free parameters and
// the room for linear constraints.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/cards.h"
#include "input/matrix_names.h"
#include "state.h"

namespace korvel {

// The pattern array IPAT (32-bit integers over the piece at slot ILO) and the value array
// XVAL (doubles from slot ISOL) of the parameter positions p = 1..NPRG+NAP. The second
// half of IPAT (positions NPRG+NAP+1 onward) holds the equality-group numbers.
class Params {
public:
  Params(WorkArray& work, const Dim& dim) : work_(work), ilo_(dim.slot(slot::ILO)),
                                            isol_(dim.slot(slot::ISOL)) {}
  // Both arrays are placed inside the work array (false before the MO line has laid them
  // out, or when the partition does not fit); checked before any access.
  bool placed(int64_t positions) const;
  int32_t pat(int64_t p) const { return work_.getInt(ilo_, p); }
  void setPat(int64_t p, int32_t v) { work_.setInt(ilo_, p, v); }
  double& val(int64_t p) { return work_[isol_ + p - 1]; }
  double val(int64_t p) const { return static_cast<const WorkArray&>(work_)[isol_ + p - 1]; }

private:
  WorkArray& work_;
  int64_t ilo_;
  int64_t isol_;
};

// mochk: checks the MO line of the first group once its dimensions are known: matrices of
// diagonal form with unequal dimensions and matrices named with an undefined dimension are
// counted syntax errors.
//   line, len -->  the MO line, line(1:len)
// Returns 0 (1 only when the message routine asks to stop).
int mochk(State& st, const std::string& line, int len);

// init1: lays out the parameter matrices of the first group, the mean vectors, the
// parameter positions of all groups, the pattern piece and the scratch pieces I1..RES.
//   k     <-->  running offset (on entry ISOL, just past S); on return the next free offset,
//               above WorkArray::kMaxCount when an offset does not fit the 32-bit slots
//   nap    -->  number of additional parameters
//   means  -->  1 when means of the observed variables are part of the data
void init1(State& st, int64_t& k, int nap, int means);

// offsets: the offset table of the current group (/GROUP/ word 1) from the descriptors, NPAR
// and the mean vectors' offsets in /MEANS/.
void offsets(const State& st, OffsetTable& off);

// inpat: patterns and values of the parameter positions.
//   off  <-->  offset table of the current group (modes 0 and 1 set it)
//   mode  -->  0 defaults of the current group (/GROUP/ word 1), 1 the test of a PH meant as
//              a correlation matrix, 2 the numbering of the free parameters of all groups
//              (slot NOI); other values act as 0
//   nall  -->  NPRG + NAP
void inpat(State& st, OffsetTable& off, int mode, int nall);

// rps: reads the pattern (PA line, kind 1) or the values (MA line, kind 0) of matrix k of
// the current group from the statements that follow; the remaining arguments are fread's.
// Returns 0, or 1 when the matrix reader failed (it has reported why).
int rps(State& st, int k, const OffsetTable& off, int kind, int unit, std::string& line, int& pos,
        int& len, std::string& format, char& formLetter, ReadState& rs);

// setcon: opens room for the linear constraint code behind the pattern piece.
//   noi   <-->  number of free parameters; grows by ncon
//   ncon   -->  number of constraints
//   nth    -->  used length of the constraint code (single-precision numbers)
// /GROUP/ word 2 and every placed scratch slot I1..E move by nth/2 + 1 + M + N.
void setcon(State& st, int& noi, int ncon, int nth);

// plab: an 8-character default label: prefix (3 characters), a blank, then n, ending in
// column 8 ("   VAR 1", "  KSI 12").
std::string plab(int n, std::string_view prefix);

// The message for a model of observed variables that gives a variable two free intercepts
// only their sum enters (TY and AL of a y-variable that no other y-variable depends on; TX and
// KA of an x-variable whose effects the free intercepts of the y-variables it predicts can
// take up), naming the first such pair; "" when there is none. Called once the free
// parameters of all groups are numbered.
std::string twoIntercepts(State& st);

// nnfr: adds to count the positions i1..i2 that are not fixed and have the value 0.0.
void nnfr(const Params& par, int i1, int i2, int& count);

}  // namespace korvel
