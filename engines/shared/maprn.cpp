/*
 * Turns a real matrix into the lines of a labelled table. The largest magnitude settles one number
 * format for the whole matrix, and its width settles how many columns stand side by side. The
 * columns then go out in blocks, each under its own heading and running down the rows. A line
 * budget that counts up towards zero is carried from block to block and decides where pages break.
 * FortranFormat renders the numbers; the lines are returned, not printed.
 */
#include "shared/maprn.h"

#include <algorithm>
#include <cmath>

#include "shared/fortran_format.h"

namespace engines {

namespace {
constexpr int kMaxDigits = 15;
}

std::string convrt(int n) {
  const std::string digits = std::to_string(std::clamp(n, 0, 25));
  return std::string(8 - digits.size(), ' ') + digits;
}

std::vector<std::string> maprn(std::span<const double> a, int ld, int nrow, int ncol, int ndec,
                               std::span<const std::string> rowlab, std::span<const std::string> collab) {
  auto at = [&](int i, int j) {
    // In packed form (2,3) and (3,2) both reach index 3 * 2 / 2 + 2 - 1 = 4.
    if (ld == 0) {
      const long long r = std::max(i, j), c = std::min(i, j);
      return a[static_cast<size_t>(r * (r - 1) / 2 + c - 1)];
    }
    return a[static_cast<size_t>(static_cast<long long>(j - 1) * ld + i - 1)];
  };
  // the format of the whole matrix
  const int d = std::clamp(ndec, -12, 7), dd = std::abs(d);
  double amax = 0.0;
  for (int i = 1; i <= nrow; ++i)
    for (int j = 1; j <= (ld == 0 ? i : ncol); ++j) amax = std::max(amax, std::fabs(at(i, j)));
  // The floor keeps log10 away from zero; an all-zero matrix gets k = -9 and so the G form.
  amax = std::max(amax, 1.0e-10);
  const double l = std::log10(amax);
  // k counts digits before the point, or as a negative the zeros after it: 123.4 gives 3, 0.5
  // gives 0, 0.05 gives -1. The 1.0e-8 keeps an exact 0.01 at -1.
  const int k = l + 1 >= 0 ? static_cast<int>(l + 1) : static_cast<int>(l + 1.0e-8);
  char letter = 'F';
  int p = 0, w = 0, q = 0;
  auto general = [&](int digits) {
    letter = 'G';
    p = digits;
    w = digits + 10;
    q = digits + 4;
  };
  if (k < -4) {
    general(dd);
  } else if (ndec < 0) {
    if (k > dd) {
      general(dd);
    } else {
      // Five significant digits for 123.4 (k = 3) give F9.2.
      p = dd - k;
      w = k >= 0 ? dd + 4 : dd - k + 5;
      q = p;
    }
  } else if (k > 7) {
    // as many digits as the integer part holds, up to what a double carries: a larger
    // value takes the exponent form in a field the format can hold (25 characters)
    general(std::min(k, kMaxDigits));
  } else if (-k >= dd) {
    // With 2 decimals, 0.005 (k = -2) would show hardly any digits in F form.
    general(dd);
  } else {
    p = dd;
    w = std::max(k, 0) + dd + 5;
    q = dd;
  }
  const bool colNames = collab.empty() || collab[0] != "********";
  const bool rowNames = rowlab.empty() || rowlab[0] != "********";
  if (colNames) w = std::max(w, 10);
  const int s = colNames ? 10 : std::max(10 - q, 0);
  // For w = 11 and s = 10 this is 69 / 11 = 6 columns; a wide field still gets one.
  const int n = std::max((79 - std::max(s, 10)) / w, 1);
  const int fw = std::stoi(convrt(w)), fp = std::stoi(convrt(p));
  const FortranFormat value = FortranFormat::compile("(" + std::string(1, letter) + std::to_string(fw) + "." +
                                                     std::to_string(fp) + ")");
  const FortranFormat number = FortranFormat::compile("(I" + std::to_string(fw) + ")");
  const FortranFormat label = FortranFormat::compile("(I8)");

  std::vector<std::string> out{""};
  auto heading = [&](int jb, int je) {
    std::string h = " " + std::string(static_cast<size_t>(std::stoi(convrt(s))), ' ');
    for (int j = jb; j <= je; ++j) {
      if (colNames) {
        std::string name = collab[static_cast<size_t>(j - 1)];
        name.resize(8, ' ');
        const size_t end = name.find_last_not_of(' ');
        name = end == std::string::npos ? std::string(8, ' ') : std::string(7 - end, ' ') + name.substr(0, end + 1);
        h += std::string(static_cast<size_t>(std::max(fw - 8, 0)), ' ') + name.substr(0, static_cast<size_t>(fw));
      } else {
        h += number.write({int64_t{j}})[0];
      }
    }
    out.push_back(h);
    out.emplace_back("");
  };
  int budget = -50;
  for (int jb = 1; jb <= ncol; jb += n) {
    const int je = std::min(ncol, jb + n - 1);
    heading(jb, je);
    const int first = ld == 0 ? jb : 1;
    for (int i = first; i <= nrow; ++i) {
      std::string row = " ";
      if (rowNames) {
        std::string name = rowlab[static_cast<size_t>(i - 1)];
        name.resize(8, ' ');
        row += name;
      } else {
        row += label.write({int64_t{i}})[0];
      }
      row += "  ";
      for (int j = jb; j <= (ld == 0 ? std::min(i, je) : je); ++j) row += value.write({at(i, j)})[0];
      out.push_back(row);
      if (++budget == 0) {
        budget = -500;
        if (i != nrow) {
          out.emplace_back("1");
          heading(jb, je);
        }
      }
    }
    if (je < ncol) {
      // The gap and next heading are charged first; a new page starts if the next block's rows
      // would then overrun the budget.
      budget += nrow <= 1 ? 5 : 8;
      const int next = ld == 0 ? nrow - je : nrow;
      if (budget + next > 0) {
        out.emplace_back("1");
        budget = -500;
      } else {
        for (int e = 0; e < (nrow > 1 ? 5 : 2); ++e) out.emplace_back("");
      }
    }
  }
  return out;
}

}  // namespace engines
