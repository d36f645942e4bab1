/*
 * Cuts a matrix into panels of up to four columns and returns them as print records. Each panel
 * starts with its column labels and then has one record per row, both built by FortranFormat from
 * labels cut or padded to 12 characters. One line counter runs through all panels and decides
 * where the record "1" ejects the page.
 */
#include "matrix/prin12.h"

#include <algorithm>

#include "shared/fortran_format.h"

namespace nivostat {

namespace {

// a label as 12 characters with its trailing blanks moved to the front
std::string rightJustified(const std::string& label) {
  std::string l = label.substr(0, std::min<size_t>(label.size(), 12));
  l.resize(12, ' ');
  const size_t end = l.find_last_not_of(' ');
  if (end == std::string::npos) return l;
  // "AGE" has its last non-blank at 2, so 9 blanks go in front of it; an all-blank label has
  // already been returned as 12 blanks.
  return std::string(11 - end, ' ') + l.substr(0, end + 1);
}

std::string label12(const std::string& label) {
  std::string l = label.substr(0, std::min<size_t>(label.size(), 12));
  l.resize(12, ' ');
  return l;
}

}  // namespace

std::vector<std::string> prin12(const std::vector<double>& a, int lda, int nr, int nc, int ndec,
                                const std::vector<std::string>& rlab, const std::vector<std::string>& clab) {
  static const engines::FortranFormat header = engines::FortranFormat::compile("(15X,T16,A15,T31,A15,T46,A15,T61,A15)");
  const int d = std::clamp(ndec, 1, 8);
  const engines::FortranFormat row =
      engines::FortranFormat::compile("(1X,A12,2X,T16,4F15." + std::to_string(d) + ")");
  const bool packed = lda == 0;
  const int allowance = nr <= 1 ? 7 : 12;
  std::vector<std::string> out{" "};
  auto put = [&](const std::vector<std::string>& lines) { out.insert(out.end(), lines.begin(), lines.end()); };
  // Minus the number of rows still allowed on the page; it is set to -500 after an eject.
  int counter = -50;
  for (int c1 = 1; c1 <= nc; c1 += 4) {
    const int c2 = std::min(c1 + 3, nc);
    auto writeHeader = [&] {
      std::vector<engines::FItem> labels;
      for (int k = c1; k <= c2; ++k) labels.emplace_back(rightJustified(clab[static_cast<size_t>(k - 1)]));
      put(header.write(labels));
      out.push_back(" ");
    };
    writeHeader();
    // Rows above c1 have no packed elements in this panel: columns 5 to 8 start at row 5.
    for (int r = packed ? c1 : 1; r <= nr; ++r) {
      std::vector<engines::FItem> items{label12(rlab[static_cast<size_t>(r - 1)])};
      const int last = packed ? std::min(c2, r) : c2;
      for (int c = c1; c <= last; ++c) {
        const size_t at = packed ? static_cast<size_t>(r * (r - 1) / 2 + c - 1) : static_cast<size_t>((c - 1) * lda + r - 1);
        items.emplace_back(a[at]);
      }
      put(row.write(items));
      if (++counter == 0) {
        counter = -500;
        if (r != nr) {
          out.push_back("1");
          writeHeader();
        }
      }
    }
    counter += allowance;
    if (c2 < nc) {
      // Thirty rows of a general matrix leave -50 + 30 + 12 = -8; thirty more would give 22, so
      // the next panel starts on a new page.
      const int next = packed ? nr - c2 : nr;
      if (counter + next > 0) {
        out.push_back("1");
        counter = -500;
      } else {
        out.push_back("     ");
        out.push_back("     ");
      }
    }
  }
  return out;
}

}  // namespace nivostat
