// Accumulation of the pair tables of the moment computation, the printed univariate and
// bivariate tables of ordinal variables, and the margins of a two-way table.
// The cell store and its block layout are described with MomentWork (state.h).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Number of cells of the block of pair (i, j) by the kinds of i and j (diagonal: i = j).
int cellBlockSize(int kindI, int kindJ, bool diagonal);

// Lays out the blocks of every packed pair of the variables of `kind` into mw.start (one-based
// starts, npair + 1 entries) and sizes mw.cells (zeroed); sets mw.nvar and mw.npair.
void layoutCells(MomentWork& mw);

// The block of packed pair p (one-based) of the cell store.
std::span<float> pairBlock(MomentWork& mw, int p);
std::span<const float> pairBlock(const MomentWork& mw, int p);

// Category number of a value: truncated toward zero; 0 when outside 1..k.
int category(double x, int k);

// tab: adds one case with weight w to a pair's block.
//   block     <-->  the pair's block of the cell store
//   xi, xj    -->   values of i and j (category numbers of ordinal variables; deviations
//                   from the means of non-ordinal ones)
//   kindI/J   -->   kinds of i and j
//   crossprod <-->  cross-product accumulator of a continuous pair (sum of w xi xj)
//   pair      -->   0 when i = j (the variable's own block), else 1
// tab's sums for two non-ordinal variables (a block of 5 cells: weight, sums and sums of
// squares of x_i and x_j) and for one (xi alone, pair 0: a block of 15 cells, the histogram
// classes in cells 6-15 from its lower limit and width in cells 4 and 5).
inline void tabContinuousPair(float* block, double xi, double xj, double& crossprod, double w) {
  crossprod += xi * xj * w;
  block[0] = static_cast<float>(block[0] + w);
  block[1] = static_cast<float>(block[1] + w * xi);
  block[2] = static_cast<float>(block[2] + w * xi * xi);
  block[3] = static_cast<float>(block[3] + w * xj);
  block[4] = static_cast<float>(block[4] + w * xj * xj);
}

inline void tabContinuous(float* block, double xi, double& crossprod, double w) {
  crossprod += xi * xi * w;
  block[0] = static_cast<float>(block[0] + w);
  block[1] = static_cast<float>(block[1] + w * xi);
  block[2] = static_cast<float>(block[2] + w * xi * xi);
  const double lower = block[3], width = block[4];
  int c = 1;
  if (width != 0.0) {
    const double t = (xi - lower) / width + 6.0;
    c = !(t > 5.0) ? 5 : (t >= 16.0 ? 16 : static_cast<int>(t));  // truncated, then clamped
  }
  c = c < 6 ? 6 : (c > 15 ? 15 : c);
  block[c - 1] = static_cast<float>(block[c - 1] + w);
}

void tab(std::span<float> block, double xi, double xj, int kindI, int kindJ, double& crossprod, double w,
         int pair);

// unitab: prints the univariate distributions of the ordinal variables (printflag > 0) and
// checks the variables that take one value only; marks the constant-one variable in
// st.lconst. Returns at once when maxcat < 1.
//   labels   -->  category labels per variable (4 characters), labels[v-1][k-1]
//   skip     -->  per variable, 1 = not printed (may be empty)
//   fatal    <--  1 when the problem must stop (ERROR CODE 304)
void unitab(State& st, const MomentWork& mw, int maxcat, int printflag, int matrixtype,
            const std::vector<std::vector<std::string>>& labels, const std::vector<int>& skip, int& fatal);

// ordtab: prints the bivariate tables of all pairs of ordinal variables, frequencies and then
// percentages of ncases.
//   narrow  -->  1 = 72-character tables, else 120
void ordtab(State& st, const MomentWork& mw, double ncases, int narrow,
            const std::vector<std::vector<std::string>>& labels);

// margs: row and column totals of an nr x nc table stored row by row (cell (i, j) at
// (i-1)nc + j), summed in double precision and stored in single precision.
void margs(int nr, int nc, std::span<const float> table, std::span<float> rowTotals, std::span<float> colTotals);

}  // namespace galvir
