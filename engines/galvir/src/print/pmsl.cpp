#include "print/pmsl.h"

#include <algorithm>

#include "driver/messages.h"
#include "driver/words.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

using engines::FItem;

std::string label8(const std::vector<std::string>& labels, int i) {
  const std::string& l = labels.at(static_cast<size_t>(i - 1));
  return l.size() >= 8 ? l.substr(0, 8) : std::string(8 - l.size(), ' ') + l;
}

int decimals(const State& st) { return std::clamp(st.numbd.np, 0, 8); }

void writeRecords(State& st, const std::vector<std::string>& records) {
  for (const std::string& r : records) report(st, r);
}

// Column heading of a block: `lead` blanks, then 3 blanks and the label (or dashes) per column.
void blockHeading(State& st, const std::vector<std::string>& labels, int lead, int first, int last) {
  std::string names(static_cast<size_t>(lead), ' '), dashes = names;
  for (int j = first; j <= last; ++j) {
    names += "   " + label8(labels, j);
    dashes += "   --------";
  }
  report(st, names);
  report(st, dashes);
}

}  // namespace

void pmsl(State& st, int n, const std::vector<double>& a, const std::vector<float>& r,
          const std::string& title, const std::vector<std::string>& labels, int kind, size_t titleWidth) {
  const int k = kind % 10;
  std::string number;  // edit descriptor of one value
  switch (k) {
    case kPrintMissingPercent: number = "F11.2"; break;
    case kPrintSampleSizes: number = "I11"; break;
    case kPrintAcovVariances:
    case kPrintAcovCorrelations:
    case kPrintAcovMoments: number = kind >= 10 ? "G11.4" : "F11.5"; break;
    default: number = "F11." + std::to_string(decimals(st)); break;
  }
  const auto row = engines::FortranFormat::compile("(1H ,A8,10" + number + ")");

  if (k == kPrintMissingPercent || k == kPrintSampleSizes) {
    report(st, "");
    report(st, k == kPrintMissingPercent ? " Percentage of Missing Values" : " Effective Sample Sizes");
    report(st, "Univariate (in Diagonal) and Pairwise Bivariate (off Diagonal)");
  }
  const int width = 10 - 4 * st.para.wp;
  for (int first = 1; first <= n; first += width) {
    const int last = std::min(n, first + width - 1);
    if (k == kPrintMatrix) {
      report(st, "");
      report(st, " " + rtrim(title.substr(0, std::min(title.size(), titleWidth))));
    }
    report(st, " ");
    if (k >= kPrintAcovVariances && k <= kPrintAcovMoments) {
      static const char* const what[] = {"Variances and Covariances", "Correlations", "Moments"};
      report(st, "");
      report(st, std::string(" Asymptotic Covariance Matrix of ") + what[k - kPrintAcovVariances]);
      report(st, "");
    }
    blockHeading(st, labels, 9, first, last);
    for (int i = first; i <= n; ++i) {
      std::vector<FItem> items{label8(labels, i)};
      for (int j = first; j <= std::min(i, last); ++j) {
        const size_t p = static_cast<size_t>(i * (i - 1) / 2 + j - 1);
        if (k == kPrintSampleSizes) items.emplace_back(static_cast<int64_t>(r.at(p)));
        else items.emplace_back(a.at(p));
      }
      writeRecords(st, row.write(items));
    }
  }
}

void pmesd(State& st, const std::vector<std::string>& labels, int n, const std::vector<double>& x,
           int printWidth, int meansUnit, int sdUnit) {
  if (st.iregr.ireg != 0) {
    const auto row = engines::FortranFormat::compile("(1H ,8X,10F11." + std::to_string(decimals(st)) + ")");
    const int width = 10 - 4 * printWidth;
    for (int part = 0; part < 2; ++part) {
      for (int first = 1; first <= n; first += width) {
        const int last = std::min(n, first + width - 1);
        report(st, "");
        report(st, part == 0 ? " Means" : " Standard Deviations");
        report(st, "");
        blockHeading(st, labels, 9, first, last);
        std::vector<FItem> items;
        for (int j = first; j <= last; ++j) items.emplace_back(x.at(static_cast<size_t>(part * n + j - 1)));
        writeRecords(st, row.write(items));
      }
    }
  }
  const int units[2] = {meansUnit, sdUnit};
  for (int part = 0; part < 2; ++part) {
    if (units[part] == 0) continue;
    std::vector<FItem> items;
    for (int j = 0; j < n; ++j) items.emplace_back(x.at(static_cast<size_t>(part * n + j)));
    for (const std::string& line : engines::fwrite("(6G13.5)", items)) st.units.writeLine(units[part], line);
  }
}

}  // namespace galvir
