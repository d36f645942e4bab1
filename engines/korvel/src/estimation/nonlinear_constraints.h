// Evaluation of the programs compiled from CZ lines: loading them and linking them to the
// parameters (setdelta), computing the defined parameters (cmpcnstr) and their derivatives
// with respect to the free parameters by forward differences (cmpdelta). The program and its
// tables live in the constraints record State::nlcon.
#pragma once

#include <cstdint>
#include <span>

#include "state.h"

namespace korvel {

// Unit of the scratch file "constr.fil" that the compiler writes.
inline constexpr int kConstraintUnit = 56;

// setdelta: reads the nlcon.nrec entries of the program and ties them to the parameters.
//   unit  -->  kConstraintUnit: the compiler's file, rewound first, closed and deleted after;
//              any other unit (an MSF file): the entries are read from its current position
//   noi   -->  free parameters before the defined ones (for a model read back from an MSF
//              file, whose numbering holds the defined ones already: NOI - NCON);
//              nlcon.nrec and nlcon.nnlc must hold the numbers of entries and constraints
// The defined parameter of constraint k gets the pattern code noi + k (pattern integers from
// slot ILO); each constraint's dependencies are the parameters with a code 1..noi that its
// program reads. With the DUMP switch the dependencies are listed in the report. The
// temporaries are counted over every entry that names one. IoError when the entries cannot
// be read.
void setdelta(State& st, int unit, int noi);

// cmpcnstr: runs the program over par (par[k - 1] is parameter position k): each defined
// parameter receives its value. Positions and temporaries outside their ranges are skipped.
void cmpcnstr(const Nlcon& nl, std::span<double> par);

// cmpdelta: the derivative table nlcon.cdelt by forward differences of step 0.01 in each
// dependency; par must hold the constrained values and holds them again on return.
//   nt  -->  number of pattern codes in use (free parameters and the defined ones); the
//            derivatives of constraint k start (k - 1)(nt - nnlc) entries into the table
void cmpdelta(State& st, std::span<double> par, int nt);

// The defined parameters and their derivatives at the current parameter values (slot ISOL),
// when a program is loaded; unpck calls it after scattering the free parameters.
void applyNonlinear(State& st);

}  // namespace korvel
