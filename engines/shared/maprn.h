// Labelled printing of a real matrix with one numeric format computed from its largest element.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace engines {

// convrt: the digits of min(max(n, 0), 25), right-aligned in 8 characters.
std::string convrt(int n);

// maprn: the matrix as a labelled table, column blocks that fit an 80-character line and page
// breaks (a record "1"), as lines.
//   a      -->  ld = 0: packed lower triangle of order nrow (= ncol); ld > 0: by columns with
//               leading dimension ld
//   ndec   -->  decimals (negative: significant digits)
//   rowlab, collab --> 8-character names; a first entry "********" numbers the rows or columns
std::vector<std::string> maprn(std::span<const double> a, int ld, int nrow, int ncol, int ndec,
                               std::span<const std::string> rowlab, std::span<const std::string> collab);

}  // namespace engines
