// GVD output of a problem: the cases after the data pass, written as a GVD data file and/or
// as lines of the raw-data output file; and the descriptor carry-over file "gvd_info.tmp".
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

inline constexpr int kGvdUnit = 88;
inline constexpr int kCarryUnit = 188;

// What the problem hands to the writer.
struct GvdCases {
  int ni = 0;                                  // variables of the problem
  int iwe = 0;                                 // frequency-weight variable (0: none)
  int no = 0;                                  // case limit of the problem (0: none)
  std::vector<std::string> names;              // ni labels
  std::vector<std::vector<std::string>> catLabels;  // per variable, 4-character labels
  std::vector<int> catInt;                     // per variable: -k ordinal with k categories, >= 0 continuous
  std::vector<std::vector<float>> catValues;   // per variable, the category values
  std::vector<double> cases;                   // rows of ni values (ni + 1 with a weight column last)
  double xmiss = -999999.0;
  std::string rawFormat;                       // format of the raw-data output lines
  int rawUnit = 0;                             // raw-data output unit (0: none)
  int nd = 3;                                  // decimals: > 0 doubles, else rounded integers
  int write = 0;                               // write the GVD file on `unit`
  int carry = 0;                               // descriptors carried over from "gvd_info.tmp"
  int deviation = 0;                           // > 0: values are deviations from `means`
  std::vector<double> means;
};

// Writes the GVD file on `unit` (opened by the caller as a byte stream; truncated after the
// last row) and the raw-data output lines. The header's case count is the number of rows
// written. Returns the number of rows written.
int wrtgvd(State& st, int unit, const GvdCases& in);

// The carry-over file: design variables, reserved integers, the two last header fields and
// the descriptors (without their reserved doubles).
void writeCarry(State& st, int unit, const GvdHeld& held);
void readCarry(State& st, int unit, GvdHeld& held);

}  // namespace galvir
