#include "input/matrix_names.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "input/cards.h"
#include "input/scanning.h"
#include "output/messages.h"
#include "shared/packed.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

char charAt(std::string_view line, int col, int len) {
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<size_t>(col - 1)];
}

void skipBlanks(std::string_view line, int& pos, int len) {
  while (pos <= len && charAt(line, pos, len) == ' ') ++pos;
}

std::string trimmed(std::string s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// line(from:to), blank outside the string.
std::string columns(std::string_view line, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c)
    out += (c >= 1 && c <= static_cast<int>(line.size())) ? line[static_cast<size_t>(c - 1)] : ' ';
  return out;
}

bool isDiagonalPacked(int m) { return m == mat::PH || m == mat::PS || m == mat::TE || m == mat::TD; }
bool isFullMatrix(int m) { return m >= mat::LY && m <= mat::GA; }
bool isVector(int m) { return m >= mat::TY && m <= mat::KA; }

// The offset-table entry that ends matrix k's positions (TE holds TD: it ends at OFF(9)).
int endOf(int k) { return k == mat::TE ? 9 : k + 1; }

// The pattern and value arrays of the parameter positions, checked against the work array.
class Positions {
public:
  explicit Positions(State& st)
      : work_(st.work),
        ilo_(st.dim.slot(slot::ILO)),
        isol_(st.dim.slot(slot::ISOL)),
        count_(static_cast<int64_t>(st.dim.slot(slot::NPRG)) + st.constr.nap()) {}

  // Both arrays lie inside the work array.
  bool placed() const {
    if (ilo_ < 1 || isol_ < 1 || count_ < 1 || !work_.allocated()) return false;
    return isol_ + count_ - 1 <= work_.size() && (ilo_ - 1) * 8 + count_ * 4 <= work_.size() * 8;
  }
  bool valid(int64_t p) const { return p >= 1 && p <= count_; }
  int32_t pat(int64_t p) const { return work_.getInt(ilo_, p); }
  void setPat(int64_t p, int32_t v) { work_.setInt(ilo_, p, v); }
  void setVal(int64_t p, double v) { work_[isol_ + p - 1] = v; }

private:
  WorkArray& work_;
  int64_t ilo_;
  int64_t isol_;
  int64_t count_;
};

// Reports an element reference that does not lie in its matrix.
void notValid(State& st, std::string_view line, int start, int pos) {
  std::string text = trimmed(columns(line, start, pos - 1));
  er(st, 2, 10, text + " is not valid.");
}

}  // namespace

int nfMark(const State& st) {
  return -(2 * (st.dim.slot(slot::NPRG) + st.constr.w(4)) + 1);
}

int matrixCheck(std::string_view name) {
  std::string two(name.substr(0, std::min<size_t>(name.size(), 2)));
  two.resize(2, ' ');
  for (char& c : two)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return std::find(kMatrixNames.begin(), kMatrixNames.end(), two) != kMatrixNames.end() ? 0 : 1;
}

int matrix(State& st, int& m, std::string& name, std::string& line, int& pos, int& len) {
  m = 0;
  for (;;) {
    if (pos > len) return 0;
    char term = ' ';
    engines::nxtwd(line, pos, len, name, 3, "( ", term);
    upcase(st, name, name, 3);
    int length = 0;
    engines::justl(name, 3, length);
    if (name == "ALL") {
      m = refmat::ALL;
      return 0;
    }
    if (name[0] == 'C') {
      // the references go on in the next statement
      pos = len + 1;
      if (readc(st, pos, line, len, st.lunits.command) != 0) return 1;
      continue;
    }
    const std::string two = name.substr(0, 2);
    for (size_t i = 0; i < kMatrixNames.size(); ++i) {
      if (kMatrixNames[i] == two) {
        m = static_cast<int>(i) + 1;
        return 0;
      }
    }
    return er(st, 2, 1, two + " is not a valid matrix name.");
  }
}

int indexx(State& st, int& ipar, std::string& line, int& pos, int& len, int& m, int& d,
           int group, char& term, const OffsetTable& off) {
  ipar = 0;
  term = ' ';
  skipBlanks(line, pos, len);
  const int start = pos;
  std::string name;
  if (matrix(st, m, name, line, pos, len) != 0) return 1;
  if (m == refmat::ALL || m == 0) return 0;

  const Dim& dim = st.dim;
  const int ny = dim.slot(slot::IP);
  const int ng = dim.slot(slot::NG);
  const int64_t npar = dim.slot(slot::NPAR);
  int v = 0;  // the column word
  if (m <= mat::TD)
    v = dim.desc(m, 2);
  else if (isVector(m))
    v = -1;
  else if (m == refmat::TH)
    v = ny;

  // up to three numbers
  std::array<int, 3> ind{};
  int t = 0;
  if (pos <= len) {
    while (t < 3 && pos <= len) {
      skipBlanks(line, pos, len);
      if (pos > len) break;
      const int wordStart = pos;
      std::string word;
      engines::nxtwd(line, pos, len, word, 8, ",+-)*=^Cc ", term);
      double x = 0.0;
      if (!engines::rconv(word, 8, x)) {
        if (matrixCheck(trimmed(word)) == 0) {
          pos = wordStart;  // the next reference begins here
          term = ' ';
          break;
        }
        er(st, 2, 10, "The index value " + trimmed(word) + " is not valid.");
        return 1;
      }
      ind[static_cast<size_t>(t++)] = engines::itrunc(x);
      if (term == 'C' || term == 'c') {
        // a continuation mark: left for the next reference to read
        pos = std::min(pos, len);
        while (pos > 1 && charAt(line, pos, len) != term) --pos;
        break;
      }
      if (std::string_view("+-)*=^").find(term) != std::string_view::npos) break;
    }
  }
  if (m == refmat::PA) {
    if (t < 1) {
      notValid(st, line, start, pos);
      return 0;
    }
    const int64_t q = ind[0] + npar * ng;
    if (ind[0] < 1 || q > std::numeric_limits<int32_t>::max()) {
      notValid(st, line, start, pos);
      return 0;
    }
    ipar = static_cast<int>(q);
    return 0;
  }

  // group, row and column; offsets are formed in 64 bits and tested before use
  int64_t h = 0, r = 0, c = 0;
  const auto packed = [](int64_t i, int64_t j) {
    return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i;
  };
  bool ok = t >= 1;
  if (isVector(m)) {
    if (t == 1) r = ind[0];
    else if (t == 2) { h = ind[0]; r = ind[1]; }
    else ok = false;
  } else if (t == 1) {
    r = ind[0];
  } else if (t >= 2) {
    if (t == 3) h = ind[0];
    r = ind[static_cast<size_t>(t - 2)];
    c = ind[static_cast<size_t>(t - 1)];
    if (v < 0 && m <= mat::TD) {
      // diagonal form: row and column must agree and count as one number
      if (r != c) ok = false;
      c = 0;
    }
  }
  const bool one = ok && c == 0;
  if (ok && (r < 1 || (!one && c < 1))) ok = false;

  int64_t p = 0;
  int low = m, high = m + 1;  // the reference must lie after OFF(low) and not beyond OFF(high)
  if (ok) {
    if (isVector(m)) {
      p = off(m) + r;
    } else if (one) {
      if (m <= mat::TD) high = m + 2;
      if (isFullMatrix(m) && v < 0) {
        p = off(m) + r + static_cast<int64_t>(dim.desc(m, 1)) * (r - 1);
      } else if (isDiagonalPacked(m) && v < 0) {
        const int64_t i = m == mat::TD ? r + ny : r;
        p = off(m == mat::TD ? mat::TE : m) + i * (i + 1) / 2;
        d = static_cast<int>(r);
      } else if (m == mat::TD || m == refmat::TH) {
        // the r-th element of TD or TH, counted over TE's storage from row NY+1 on
        const int ippq = dim.slot(slot::IPPQ);
        int count = 0;
        for (int row = ny + 1; row <= ippq && p == 0; ++row) {
          for (int col = 1; col <= row; ++col) {
            if ((m == mat::TD) != (col > ny)) continue;
            if (++count == r) {
              p = off(mat::TE) + engines::idx(row, col);
              break;
            }
          }
        }
        if (p == 0) ok = false;
      } else {
        p = off(m) + r;
      }
      if (m == mat::TD || m == refmat::TH) {
        low = mat::TE;
        high = 9;
      }
    } else {
      if (v > 0 && c > v) ok = false;
      if (m == mat::PH || m == mat::PS || m == mat::TE) {
        p = off(m) + packed(r, c);
      } else if (m == mat::TD || m == refmat::TH) {
        const int64_t row = r + ny;
        const int64_t col = m == mat::TD ? c + ny : c;
        p = off(mat::TE) + packed(row, col);
        low = mat::TE;
        high = 9;
      } else {
        p = off(m) + c + static_cast<int64_t>(v) * (r - 1);
      }
    }
  }
  if (ok && !(p > off(low) && p <= off(high))) ok = false;
  if (ok && h != 0) {
    if (h < 1 || h > ng) ok = false;
    else p += npar * (h - group);
  }
  if (!ok) {
    notValid(st, line, start, pos);
    ipar = 0;
    return 0;
  }
  ipar = static_cast<int>(p);
  return 0;
}

void pltval(std::string& line, int pos, int len, double& lower, double& upper) {
  lower = upper = 0.0;
  int p = pos;
  int from = 0;
  std::string word;
  char term = ' ';
  while (p <= len) {
    skipBlanks(line, p, len);
    if (p > len) break;
    const int wordStart = p;
    engines::nxtwd(line, p, len, word, 2, ", ", term);
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (word == "FR") {
      from = wordStart;
      break;
    }
  }
  if (from == 0) return;
  double* ends[2] = {&lower, &upper};
  for (double* e : ends) {
    while (p <= len) {
      engines::nxtwd(line, p, len, word, 16, " ", term);
      double x = 0.0;
      if (engines::rconv(word, 16, x)) {
        *e = x;
        break;
      }
    }
  }
  for (int c = from; c < p && c <= static_cast<int>(line.size()); ++c)
    line[static_cast<size_t>(c - 1)] = ' ';
}

int elementLine(State& st, int action, const OffsetTable& off, std::string& line, int& pos,
                int& len) {
  Positions par(st);
  if (!par.placed()) return er(st, 2, 1, "MO line missing or out of order");

  const Dim& dim = st.dim;
  const int group = st.group.w(1);
  const int64_t npar = dim.slot(slot::NPAR);
  const int64_t nprg = dim.slot(slot::NPRG);
  const int nap = st.constr.nap();
  double value = 0.0, lower = 0.0, upper = 0.0;
  if (action == element::PL) pltval(line, pos, len, lower, upper);
  if (action == element::ST || action == element::VA) value = fnumb(st, line, pos, len);

  // the end of matrix k of the group that holds position p
  const auto bound = [&](int k, int64_t shift) { return static_cast<int64_t>(off(k)) + shift; };

  int64_t p0 = 0;
  bool rangeFromBase = false;  // EQ: the first reference ended with "-"
  int d = 0, d2 = 0;
  char term = ' ';
  int m = 0;
  if (action == element::EQ) {
    int ipar = 0;
    if (indexx(st, ipar, line, pos, len, m, d, group, term, off) != 0) return 1;
    if (m == 0) return 0;
    p0 = ipar;
    rangeFromBase = term == '-' && ipar != 0;
  }

  for (;;) {
    int ipar = 0;
    int64_t first = 0;
    if (rangeFromBase) {
      rangeFromBase = false;
      first = p0 + 1;
      if (d != 0) first += d++;
    } else {
      d = 0;
      if (indexx(st, ipar, line, pos, len, m, d, group, term, off) != 0) return 1;
      if (m == 0) return 0;
      first = ipar;
      if (m == refmat::ALL) first = off(1) + 1;
    }
    if (action == element::EQ && par.valid(p0) && par.pat(p0) == 0) {
      st.units.writeLine(st.lunits.report, "");
      st.units.writeLine(st.lunits.report, " N_o_t_e: The first element on this EQ-line is fixed.");
      st.units.writeLine(st.lunits.report,
                         " As a consequence, all elements on the EQ-line will be set fixed.");
    }
    int64_t last = first;
    int m2 = m;
    d2 = 0;
    if (term == '-') {
      int ipar2 = 0;
      if (indexx(st, ipar2, line, pos, len, m2, d2, group, term, off) != 0) return 1;
      last = m2 == refmat::ALL ? off(13) + nap : ipar2;
      if (ipar2 == 0 && m2 != refmat::ALL) last = 0;
    } else if (m == refmat::ALL) {
      last = off(13) + nap;
    }
    if (first == 0 || last == 0) continue;
    if (action == element::EQ && p0 == 0) continue;

    // the walk from first to last (never beyond the last position)
    last = std::min(last, nprg + nap);
    const bool single = first == last;
    int cur = (m == mat::TD || m == refmat::TH) ? mat::TE : m;
    if (m == refmat::ALL) cur = mat::LY;
    const bool paRange = m == refmat::PA;
    // the group that holds the first position: the matrix bounds are that group's
    const int64_t shift =
        (!paRange && npar > 0 && first >= 1 && first <= nprg) ? npar * ((first - 1) / npar - (group - 1)) : 0;
    if (!paRange) {
      // the matrix that holds the first position (ALL starts in LY)
      for (int k = 1; k <= 12; ++k) {
        if (k == mat::TD) continue;
        if (first > bound(k, shift) && first <= bound(endOf(k), shift)) {
          cur = k;
          break;
        }
      }
    }
    int dd = (isDiagonalPacked(m) && d != 0 && d2 != 0) ? d : 0;
    for (int64_t p = first; p <= last;) {
      if (par.valid(p)) {
        switch (action) {
          case element::EQ: par.setPat(p, static_cast<int32_t>(-p0)); break;
          case element::FI: par.setPat(p, 0); break;
          case element::FR: par.setPat(p, 1); break;
          case element::ST:
            if (par.pat(p) >= 1 || single) par.setVal(p, value);
            break;
          case element::VA: par.setVal(p, value); break;
          case element::NF:
            if (par.pat(p) == 0) par.setPat(p, nfMark(st));
            break;
          case element::PL: {
            const int n = ++st.plt.w(1);
            if (n > 10) {
              st.plt.w(1) = 10;
              return er(st, 2, 1, "More than 10 parameter plots requested.");
            }
            st.plt.position[static_cast<size_t>(n - 1)] = static_cast<int32_t>(p);
            st.plt.lower[static_cast<size_t>(n - 1)] = static_cast<float>(lower);
            st.plt.upper[static_cast<size_t>(n - 1)] = static_cast<float>(upper);
            break;
          }
          default: break;
        }
      }
      // the next position
      ++p;
      if (paRange) continue;
      if (isFullMatrix(cur) && dim.desc(cur, 2) < 0) p += dim.desc(cur, 1);
      if (dd != 0 && cur == (m == mat::TD ? mat::TE : m)) p += dd++;
      if (p > bound(endOf(cur), shift)) {
        dd = 0;
        int next = cur == mat::TE ? mat::TY : cur + 1;
        while (next <= mat::KA && bound(next, shift) >= bound(endOf(next), shift))
          next = next == mat::TE ? mat::TY : next + 1;
        if (next > mat::KA) break;
        cur = next;
        p = bound(cur, shift) + 1;
      }
    }
  }
}

}  // namespace korvel
