// A labelled matrix as tables of at most four value columns per panel, with 12-character labels,
// a fixed number of decimals and page ejects.
#pragma once

#include <string>
#include <vector>

namespace nivostat {

// The records of matrix a: packed symmetric (lower triangle by rows) when lda is 0, else general
// column-major storage with leading dimension lda. ndec above 8 prints with 8 decimals.
std::vector<std::string> prin12(const std::vector<double>& a, int lda, int nr, int nc, int ndec,
                                const std::vector<std::string>& rlab, const std::vector<std::string>& clab);

}  // namespace nivostat
