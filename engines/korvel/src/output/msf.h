// Writing the model/moment system file (MSF) of a fitted model: the header block of the
// output phase, the model block and the tail (wrtmsf), the parameter solution block (wrtsol),
// and the rewrite of a file with new estimates (writemsf). The byte layout is msf_format's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "output/msf_format.h"
#include "state.h"

namespace korvel {

inline constexpr int kMsfUnit = 77;
inline constexpr int kEstimatedMsfUnit = 79;

// wrtmsf: mode 1 fills the model block of f from the run's state, any other mode the tail.
// The state itself is not changed: the pattern words of absent matrices (LY .. TE without
// rows) are -1, LUN is /LW/ word 2, /OUTP/ word 19 is 2 for a plain-language problem and
// NCON is negated with nonlinear constraints only in what is written.
//   ix         -->  data-file index of each observed variable (IP+IQ entries)
//   talmore    -->  1 when the problem came from the plain-language command language
// The tail lists every unit from 10 to the highest in use with the name of its file (empty
// for a unit without one).
void wrtmsf(const State& st, std::span<const int32_t> ix, int mode, int talmore, MsfFile& f);

// The common-metric scale vector of the solution block: one entry per variable, y, x, eta,
// ksi, pooled over the groups (reciprocal standard deviations of the observed variables,
// standard deviations of the latent ones, 1 for a variance that is not positive). Computes
// the implied moments of every group and returns to group 1.
std::vector<double> msfScales(State& st);

// wrtsol: the element records of every group.
//   descriptors -->  five integers per element (parameter number, 0, matrix code, row, column)
//   scales      -->  msfScales
//   mi, change  -->  modification index and expected change of every element (running counter
//                    over all groups); empty or short: 0
//   divisor     -->  sample-size divisor of the covariance matrix of the estimates
//   patterns    -->  the pattern words as the model block holds them (absent: negative)
//   io          -->  1: non-iterative estimates, the four doubles after the value are 0
std::vector<MsfElement> wrtsol(State& st, std::span<const int32_t> descriptors,
                               std::span<const double> scales, std::span<const double> mi,
                               std::span<const double> change, double divisor,
                               const std::array<int32_t, 24>& patterns, int io);

// The MSF of the output phase: header, model block, solution block and tail, on unit 77.
// Unless prev is set the file msfName (found regardless of case) is removed and written
// new; with prev set the file the driver left open on unit 77 is rewritten from its start
// (and cut at the end of the new contents).
void msfout(State& st, const std::string& msfName, const std::string& outputName,
            std::span<const int32_t> ix, std::span<const int32_t> descriptors, int talmore,
            int prev);

// writemsf: rewrites the MSF name with new element values through the copy "Estimated.msf"
// (unit 79), which does not remain; the file stays open on unit 77.
//   est  -->  na values per group, groups one after another
//   na   -->  element records per group
//   nb  <--   the number of groups, from the file
// A damaged file, or fewer estimates than elements, is an engines::IoError and leaves the
// file as it was.
void writemsf(State& st, const std::string& name, std::span<const double> est, int64_t na,
              int& nb);

}  // namespace korvel
