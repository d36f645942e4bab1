// Asymptotic covariance and variance matrices of the sample moments, for WLS and DWLS: the
// file readers (wread for the AC and AV lines of a command file, wwread for a problem read
// from a model/moment system file) and the weight matrix of a group (wsel).
//
// The file's elements are ordered by the moments of its n variables, (1,1), (2,1), (2,2),
// (3,1), …, without the diagonal moments for a correlation matrix (MA = 3): covariances are
// the lower triangle by rows over those moments, variances one value per moment. A group's
// weight matrix is the same over the moments of the model's variables; for covariances the
// variances follow it from /LW/ word 2 on.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvel {

struct State;

// wread: reads count elements of the asymptotic matrix (covariances when /LW/ word 2 is set,
// else variances) from the file open on unit into the work array from destination. The file
// is either binary (the marker, a check value, the number of values it holds and the code of
// its matrix kind, then the values) or text (a format line beginning with "(" and the values
// under it). ma is the problem's matrix kind (slot MA), checked against the file's code.
// Returns 0, or 1 after a fatal message.
int wread(State& st, int64_t count, int ma, int unit, int64_t destination);

// wsel: checks that WLS has asymptotic covariances and DWLS asymptotic variances, and makes
// the group's weight matrix at wplace from the stored matrix: the elements of the selected
// variables, the diagonal moments weighted by /NOINV/; under WLS the (generalized) inverse.
//   acSize    --> elements of the stored matrix (0: none)
//   wplace    --> work-array element of the group's weight matrix (below 2: none)
//   stored    --> work-array element of the stored matrix, over the nv input variables
//   selection --> selection(i), i = 1..ippq: the input variable of model variable i (others
//                 are not selected)
//   acKind    --> 1 covariances, -1 variances
//   ma, ime   --> matrix kind and method code
// Sets /LW/ word 2 to the offset of the variances (covariances). Returns 0, or 1 after a
// fatal message.
int wsel(State& st, int64_t acSize, int64_t wplace, int64_t stored, int nv,
         std::span<const int32_t> selection, int ippq, int acKind, int ma, int ime, int group);

// wwread: reads the asymptotic matrix file name over the nfile variables of a system data
// file and makes the weight matrix of the model's ippq variables at wplace, as wsel does;
// position(v), v = 1..nfile, is the model variable of file variable v (0: not selected).
// Covariances when /LW/ word 2 is set on entry. Returns 0, or 1 after a fatal message.
int wwread(State& st, const std::string& name, int nfile, std::span<const int32_t> position,
           int ippq, int64_t wplace, int ma, int ime);

}  // namespace korvel
