// Report writers for symmetric matrices, means and standard deviations.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Kinds of `pmsl` (kind mod 10; 10 and above print kinds 3 to 5 in the general form).
inline constexpr int kPrintMatrix = 0;
inline constexpr int kPrintMissingPercent = 1;
inline constexpr int kPrintSampleSizes = 2;
inline constexpr int kPrintAcovVariances = 3;
inline constexpr int kPrintAcovCorrelations = 4;
inline constexpr int kPrintAcovMoments = 5;

// Formats of the matrix, means and standard-deviation files: three values to a line, each with
// the 17 significant digits that read back as the same double.
inline constexpr const char* kFullDigitsD = "(3D25.17)";
inline constexpr const char* kFullDigitsG = "(3G25.17)";

// One printed value in `width` characters of the Fortran form `form` ('F' or 'G') with `d`
// decimals (significant digits for 'G'), always with a blank in front so that neighbours stay
// apart: a value too wide for the field takes fewer decimals, then the exponent form.
//   apartField(83416.666667, 'F', 11, 5) == " 83416.6667"
std::string apartField(double v, char form, int width, int d);

// Prints the n-by-n packed lower triangle with labels as row and column headings.
//   a     -->  double triangle (all kinds but 2)
//   r     -->  single-precision triangle (kind 2); may be empty otherwise
//   title -->  matrix title (kind 0), printed up to `titleWidth` characters
void pmsl(State& st, int n, const std::vector<double>& a, const std::vector<float>& r,
          const std::string& title, const std::vector<std::string>& labels, int kind, size_t titleWidth = 36);

// Prints means and standard deviations (when the regression kind `iregr.ireg` is set) and
// writes them to the ME and SD units (0: none) in full (kFullDigitsG).
//   x          -->  n means followed by n standard deviations
//   printWidth -->  1 narrow (6 columns per block), 0 wide (10)
//   printed    -->  (optional) the values printed in place of x, titled "Means" and "Standard
//                   Deviations" followed by `of` (" of the Last Bootstrap Sample")
void pmesd(State& st, const std::vector<std::string>& labels, int n, const std::vector<double>& x,
           int printWidth, int meansUnit, int sdUnit, const std::vector<double>* printed = nullptr,
           const std::string& of = {});

}  // namespace galvir
