// Labels of parameters: the 8-character label ("LY 1,2", "  TY 3") of a parameter given by
// its number or its position, and the matrix, row and column where it lies.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvel {

struct Dim;
struct Means;
struct State;

// parl: the label of parameter k.
//   dim, means, nap -->  descriptors (rows, columns: 0 symmetric), the mean-vector offsets
//                        (/MEANS/ words 2-6) and the number of additional parameters
//   pattern  -->  the pattern of all positions (position p is pattern[p - 1])
//   k        -->  mode 1: a parameter number (the first element carrying it); mode 0: a
//                 position counted over all matrices and groups
//   ny       -->  NY: TE elements below it are labelled TH or TD
//   matrix, row, col <--  where the element lies (matrix 13: an additional parameter); the
//                 name is "EE" and the three are 0 when no element matches
std::string parl(const Dim& dim, const Means& means, int nap, std::span<const int32_t> pattern,
                 int k, int ny, int& matrix, int& row, int& col, int mode);

// The same with the pattern taken from the work array (slot ILO) of the run.
std::string parl(const State& st, int k, int ny, int& matrix, int& row, int& col, int mode);

// The label parl gives element (row, col) of matrix 1..13 (col 0 for a vector), ny as there.
std::string elementLabel(int matrix, int row, int col, int ny);

}  // namespace korvel
