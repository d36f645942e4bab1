#include "moments/driver.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>
#include <thread>

#include "driver/files.h"
#include "driver/messages.h"
#include "driver/words.h"
#include "moments/bts.h"
#include "moments/descriptives.h"
#include "moments/frequencies.h"
#include "moments/patterns.h"
#include "moments/polychoric.h"
#include "moments/polyserial.h"
#include "moments/resample.h"
#include "moments/summary.h"
#include "moments/thresholds.h"
#include "numeric/numeric.h"
#include "passes/first_pass.h"
#include "passes/raw.h"
#include "state.h"
#include "regression/regr.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/jacobi.h"
#include "shared/kernels.h"
#include "transform/program.h"

namespace galvir {

namespace {

using engines::FItem;
using Row = std::vector<double>;

size_t ix(int oneBased) { return static_cast<size_t>(oneBased - 1); }
int pairPos(int i, int j) { return engines::indx(i, j); }

std::string fmt1(const char* format, const FItem& item) {
  const auto lines = engines::fwrite(format, {item});
  return lines.empty() ? std::string() : lines.front();
}

// A problem stopped by an error message ("PROBLEM NOT COMPLETED"): abandoned, the driver goes
// on with the next problem, and the run's exit status reports the failure.
int notCompleted(State& st) {
  st.fatalStop = 1;
  return kPolyAbandon;
}

// A fixed-x run that cannot go on: the message after two blank lines, the problem abandoned.
int fixedFatal(State& st, const char* text, int code) {
  report(st, "");
  report(st, "");
  report(st, std::string("F_A_T_A_L  E_R_R_O_R: ") + text);
  report(st, std::string(23, ' ') + "PROBLEM NOT COMPLETED. " + errorCode(code));
  return notCompleted(st);
}

// The per-call state of `poly`.
struct PolyRun {
  bool acmWanted = false;
  bool avWanted = false;
  bool simulation = false;
  bool resampling = false;   // bootstrap or simulation
  bool matrixWanted = false; // a matrix was requested
  bool pairFailed = false;
  int m = 0;                 // cases drawn from (bootstrap) and read in the third pass
  int fitUnit = 0;
  int btsUnit = 0;           // BTS file (0: not open)
  bool btsTried = false;     // opened once per call
  std::vector<double> factor;   // simulation: factor of the real-data matrix (n x n)
  std::vector<double> scoreInv; // comptr: inverse factor of the score covariance matrix
  std::vector<double> centre;   // comptr: means of the scored variables
  std::vector<double> scoreCov; // comptr: the score covariance matrix
  std::vector<double> product;  // third pass: factor of the matrix times scoreInv (empty: none)
};

// Name of the problem's (first) data file, for the files named after it.
std::string dataFileName(const State& st) {
  const DataFile& f = st.lda.file[0];
  if (f.unit == 0) return std::string();
  return f.name.empty() ? st.units.name(f.unit) : f.name;
}

bool isOrdinal(const MomentWork& mw, int i) { return mw.kind[ix(i)] < 0; }
int categories(const MomentWork& mw, int i) { return -mw.kind[ix(i)]; }

double& mean(MomentWork& mw, int i) { return mw.moments[ix(i)]; }
double& sdev(MomentWork& mw, int i) { return mw.moments[ix(mw.nvar + i)]; }
double& sampleMean(MomentWork& mw, int i) { return mw.moments[ix(3 * mw.nvar + i)]; }

std::span<const float> thresholdsOf(const MomentWork& mw, int i) {
  const size_t stride = static_cast<size_t>(mw.maxcat + 1);
  return std::span<const float>(mw.thresholds).subspan(ix(i) * stride, static_cast<size_t>(categories(mw, i) + 1));
}

bool anyMissing(const Row& r, int nvar, double xmiss) {
  for (int i = 0; i < nvar; ++i)
    if (r[static_cast<size_t>(i)] == xmiss) return true;
  return false;
}

}  // namespace

int eachCase(State& st, const std::function<void(const std::vector<double>&)>& use) {
  Pass& p = st.pass;
  Row row;
  if (!p.full) {
    for (int c = 0; c < p.stored; ++c) {
      const auto at = p.store.begin() + static_cast<std::ptrdiff_t>(c) * p.width;
      row.assign(at, at + p.width);
      use(row);
    }
    return 0;
  }
  const int memFlag = st.memread.memFlag;
  st.memread.memFlag = 1;  // rewind the files whatever the repetition
  const int rc = fmtrd(st, 1);
  st.memread.memFlag = memFlag;
  if (rc != 0) return 1;
  Row x;
  int caseNo = 0, read = 0;
  for (;;) {
    const int r = rawrea(st, caseNo, x);
    if (r == kRawSkipped) continue;
    if (r == kRawEnd) break;
    if (r == kRawError) return 1;
    ++read;
    keptValues(st, x, row);
    use(row);
    if (st.para.no > 0 && read >= st.para.no) break;
  }
  return 0;
}

namespace {

// The HT ranges over the analysed positions: each raw range becomes the positions of its kept
// variables; the sign that opens a group stays.
std::vector<std::pair<int, int>> analysedRanges(const Pass& p) {
  std::vector<std::pair<int, int>> out;
  for (const auto& [rawFirst, last] : p.ht) {
    int a = 0, b = 0;
    for (int v = std::abs(rawFirst); v <= last && v >= 1 && static_cast<size_t>(v) <= p.column.size(); ++v)
      if (const int c = p.column[ix(v)]; c > 0) {
        if (a == 0) a = c;
        b = c;
      }
    if (rawFirst < 0) out.emplace_back(-std::max(a, 1), b);
    else if (a > 0) out.emplace_back(a, b);
  }
  return out;
}


// Lag flags of the analysed variables: those produced by a lag operation of the program.
void markLagged(State& st, MomentWork& mw) {
  mw.lagged.assign(static_cast<size_t>(mw.nvar), 0);
  const std::vector<float>& prog = st.prob.program;
  size_t pos = 0;
  while (pos + 2 < prog.size()) {
    const int code = static_cast<int>(prog[pos]);
    const int length = static_cast<int>(prog[pos + 1]);
    if (code == kOpLag) {
      const int v = static_cast<int>(prog[pos + 2]);
      if (v >= 1 && static_cast<size_t>(v) <= st.pass.column.size()) {
        const int c = st.pass.column[ix(v)];
        if (c >= 1 && c <= mw.nvar) mw.lagged[ix(c)] = 1;
      }
    }
    if (length <= 0) break;
    pos += static_cast<size_t>(length);
  }
}

// The accepted cases of a pass as the pairs of two ordinal variables see them: each case's
// category numbers (0: missing or outside 1..k) and its weight. Their cells are filled after
// the pass, all at once.
struct OrdinalCases {
  std::vector<uint8_t> cats;  // n per case
  std::vector<double> weights;
  // the upper bounds of the categories of the ordinal variables (categoryOf's), 15 per variable
  std::vector<double> bounds;
  bool allOrdinal = false;
  bool anyOrdinal = false;  // (without an ordinal variable no case is held)

  explicit OrdinalCases(const MomentWork& mw) {
    const int n = mw.nvar;
    bounds.assign(static_cast<size_t>(n) * 15, 0.0);
    allOrdinal = std::all_of(mw.kind.begin(), mw.kind.end(), [](int k) { return k < 0; });
    anyOrdinal = std::any_of(mw.kind.begin(), mw.kind.end(), [](int k) { return k < 0; });
    for (int i = 1; i <= n; ++i)
      for (int c = 1; c <= std::min(categories(mw, i), 15); ++c) {
        const double at = mw.catValues[ix(i + mw.nvar * (c - 1))];
        bounds[ix(i) * 15 + ix(c)] = at + 1.0e-6 * std::max(1.0, std::fabs(at));
      }
  }
  // categoryOf(mw, i, value) from the bounds
  int categoryOf(int i, int k, double value) const {
    // the first bound above the value, without a branch per category
    const double* b = bounds.data() + ix(i) * 15;
    uint32_t below = 0;
    for (int c = 0; c < k; ++c) below |= static_cast<uint32_t>(value < b[c]) << c;
    return below != 0 ? std::countr_zero(below) + 1 : k;
  }
};

// Whether counting the bits of a word is one instruction here (else the cells are counted case
// by case).
bool fastBitCount() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("popcnt");
#else
  return true;
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GALVIR_BIT_COUNT __attribute__((target("popcnt")))
#else
#define GALVIR_BIT_COUNT
#endif

// out[a kj + b] = the number of cases in category a + 1 of one variable and b + 1 of the other:
// the common bits of their rows (one row of `words` words per category, bit c % 64 of word
// c / 64 set for case c).
GALVIR_BIT_COUNT void commonCases(const uint64_t* rowsI, const uint64_t* rowsJ, size_t ki, size_t kj, size_t words,
                                  uint32_t* out) {
  for (size_t a = 0; a < ki; ++a)
    for (size_t b = 0; b < kj; ++b) {
      const uint64_t* x = rowsI + a * words;
      const uint64_t* y = rowsJ + b * words;
      uint64_t s0 = 0, s1 = 0;
      size_t w = 0;
      for (; w + 1 < words; w += 2) {
        s0 += static_cast<uint64_t>(__builtin_popcountll(x[w] & y[w]));
        s1 += static_cast<uint64_t>(__builtin_popcountll(x[w + 1] & y[w + 1]));
      }
      if (w < words) s0 += static_cast<uint64_t>(__builtin_popcountll(x[w] & y[w]));
      out[a * kj + b] = static_cast<uint32_t>(s0 + s1);
    }
}

// Adds the held cases to the blocks of the ordinal pairs (all pairs i >= j, or only i = j):
// pair (i, j) adds w to cell (ci - 1) kj + cj of its ki x kj block, i = j to cell cj, unless a
// category is 0. Each block takes its cases in order, as the pass met them. Unit weights are
// counted whole (the same single-precision sums while they stay below 2^24): a pair's cells as
// the cases common to two categories, from a bit row per category of each variable.
void addOrdinalCases(MomentWork& mw, const OrdinalCases& held, bool allPairs) {
  const int n = mw.nvar;
  const size_t cases = held.weights.size();
  const int* kind = mw.kind.data();
  const int* start = mw.start.data();
  float* cells = mw.cells.data();
  const double* w = held.weights.data();
  const uint8_t* cats = held.cats.data();
  const bool unitWeights = std::all_of(held.weights.begin(), held.weights.end(), [](double x) { return x == 1.0; });
  // bit rows: variable i's category a from row first[ix(i)] + a - 1
  const bool bits = unitWeights && fastBitCount();
  const size_t words = (cases + 63) / 64;
  std::vector<size_t> first(static_cast<size_t>(n), 0);
  std::vector<uint64_t> rows;
  if (bits) {
    size_t count = 0;
    for (int i = 1; i <= n; ++i)
      if (kind[ix(i)] < 0) {
        first[ix(i)] = count;
        count += static_cast<size_t>(-kind[ix(i)]);
      }
    rows.assign(count * words, 0);
    for (size_t c = 0; c < cases; ++c) {
      const uint8_t* k = cats + c * static_cast<size_t>(n);
      const uint64_t bit = uint64_t{1} << (c % 64);
      for (int i = 1; i <= n; ++i)
        if (k[ix(i)] != 0 && kind[ix(i)] < 0) rows[(first[ix(i)] + k[ix(i)] - 1) * words + c / 64] |= bit;
    }
  }
  // variable i's categories from ix(i) * cases, made when a pair adds its cases one by one
  std::vector<uint8_t> columns;
  auto column = [&](int i) {
    if (columns.empty()) {
      columns.resize(held.cats.size());
      for (size_t c = 0; c < cases; ++c)
        for (size_t v = 0; v < static_cast<size_t>(n); ++v)
          columns[v * cases + c] = cats[c * static_cast<size_t>(n) + v];
    }
    return columns.data() + ix(i) * cases;
  };
  // whole counts below 2^24 are the single-precision sums of unit weights exactly
  auto addCounts = [](float* block, const uint32_t* counts, size_t size) {
    for (size_t q = 0; q < size; ++q)
      if (static_cast<double>(block[q]) + counts[q] >= 16777216.0) return false;
    for (size_t q = 0; q < size; ++q) block[q] = static_cast<float>(static_cast<double>(block[q]) + counts[q]);
    return true;
  };
  std::vector<float> table;
  std::vector<uint32_t> counts;
  for (int i = 1; i <= n; ++i) {
    if (kind[ix(i)] >= 0) continue;
    const int row = pairPos(i, 1) - 1;
    const size_t ki = static_cast<size_t>(-kind[ix(i)]);
    for (int j = allPairs ? 1 : i; j <= i; ++j) {
      if (kind[ix(j)] >= 0) continue;
      float* block = cells + start[ix(row + j)] - 1;
      const size_t kj = static_cast<size_t>(-kind[ix(j)]);
      if (bits) {
        const uint64_t* rowsI = rows.data() + first[ix(i)] * words;
        counts.resize(ki * kj);
        if (j == i) {
          for (size_t a = 0; a < ki; ++a) {
            uint64_t s = 0;
            for (size_t q = 0; q < words; ++q) s += static_cast<uint64_t>(std::popcount(rowsI[a * words + q]));
            counts[a] = static_cast<uint32_t>(s);
          }
          if (addCounts(block, counts.data(), ki)) continue;
        } else {
          commonCases(rowsI, rows.data() + first[ix(j)] * words, ki, kj, words, counts.data());
          if (addCounts(block, counts.data(), ki * kj)) continue;
        }
      }
      const uint8_t* ci = column(i);
      const uint8_t* cj = column(j);
      if (j == i) {
        for (size_t c = 0; c < cases; ++c)
          if (ci[c] != 0) block[ci[c] - 1] = static_cast<float>(block[ci[c] - 1] + w[c]);
        continue;
      }
      // the block inside a table with a row and a column for category 0, whose cells are dropped
      const size_t wide = kj + 1;
      table.assign((ki + 1) * wide, 0.0f);
      for (size_t a = 0; a < ki; ++a) std::copy_n(block + a * kj, kj, table.data() + (a + 1) * wide + 1);
      for (size_t c = 0; c < cases; ++c) {
        float& x = table[ci[c] * wide + cj[c]];
        x = static_cast<float>(x + w[c]);
      }
      for (size_t a = 0; a < ki; ++a) std::copy_n(table.data() + (a + 1) * wide + 1, kj, block + a * kj);
    }
  }
}

// While no case of the pass lacks a value, each pair of non-ordinal variables sums the same
// weights, values and squares, in the same order, as the diagonal blocks of its two variables:
// only the diagonals and the cross products are summed then, and the pairs' blocks are filled
// from the diagonals when a case lacks a value, or at the end of the pass (spreadDiagonals).
struct SharedSums {
  bool on = false;
  SharedSums(const MomentWork& mw, bool allPairs) {
    on = allPairs;
    for (int i = 1; i <= mw.nvar && on; ++i)
      for (int j = 1; j <= i && on; ++j) {
        if (isOrdinal(mw, i) || isOrdinal(mw, j)) continue;
        const std::span<const float> b = pairBlock(mw, pairPos(i, j));
        for (size_t k = 0; k < (i == j ? 3u : 5u); ++k)
          if (b[k] != 0.0f) on = false;  // (the blocks start empty)
      }
  }
};

void spreadDiagonals(MomentWork& mw, SharedSums& shared) {
  if (!shared.on) return;
  shared.on = false;
  for (int i = 2; i <= mw.nvar; ++i)
    for (int j = 1; j < i; ++j) {
      if (isOrdinal(mw, i) || isOrdinal(mw, j)) continue;
      const std::span<float> b = pairBlock(mw, pairPos(i, j));
      const std::span<const float> di = pairBlock(mw, pairPos(i, i)), dj = pairBlock(mw, pairPos(j, j));
      b[0] = di[0];
      b[1] = di[1];
      b[2] = di[2];
      b[3] = dj[1];
      b[4] = dj[2];
    }
}

// Adds one accepted case to the pair tables: values of ordinal variables are category numbers
// (taken from `cats` when the case holds them already), others deviations from the means. The
// pairs of two ordinal variables are held for addOrdinalCases.
void tabulate(State& st, MomentWork& mw, const Row& r, double w, bool categoriesGiven, bool higherMoments,
              bool allPairs, std::vector<double>& v, OrdinalCases& held, SharedSums& shared) {
  const double xmiss = st.para.xmiss;
  const int n = mw.nvar;
  const size_t at = held.anyOrdinal ? held.cats.size() : 0;
  held.cats.resize(at + static_cast<size_t>(n), 0);
  uint8_t* cats = held.cats.data() + at;
  for (int i = 1; i <= n; ++i) {
    const double x = r[ix(i)];
    if (x == xmiss) continue;
    if (isOrdinal(mw, i)) {
      const int k = categories(mw, i);
      if (categoriesGiven) {
        v[ix(i)] = x;
        cats[ix(i)] = static_cast<uint8_t>(category(x, k));
      } else {
        const int c = held.categoryOf(i, k, x);  // 1..k
        v[ix(i)] = c;
        cats[ix(i)] = static_cast<uint8_t>(c);
      }
    } else {
      const double d = x - mean(mw, i);
      v[ix(i)] = d;
      if (higherMoments) {
        mw.record[ix(i)][kRecCube] += w * d * d * d;
        mw.record[ix(i)][kRecFourth] += w * d * d * d * d;
      }
    }
  }
  if (held.anyOrdinal) held.weights.push_back(w);
  if (held.allOrdinal) return;
  const int* kind = mw.kind.data();
  const int* start = mw.start.data();
  float* cells = mw.cells.data();
  double* cross = mw.matrix.data();
  if (shared.on && anyMissing(r, n, xmiss)) spreadDiagonals(mw, shared);
  const bool pairSums = !shared.on;
  for (int i = 1; i <= n; ++i) {
    if (r[ix(i)] == xmiss) continue;
    const bool ordinalI = kind[ix(i)] < 0;
    const double xi = v[ix(i)];
    const int row = pairPos(i, 1) - 1;
    for (int j = allPairs ? 1 : i; j < i; ++j) {
      const bool ordinalJ = kind[ix(j)] < 0;
      if (r[ix(j)] == xmiss || (ordinalI && ordinalJ)) continue;
      const int p = row + j;
      if (ordinalI || ordinalJ) {
        tab(pairBlock(mw, p), xi, v[ix(j)], kind[ix(i)], kind[ix(j)], cross[ix(p)], w, 1);
        continue;
      }
      const double xj = v[ix(j)];
      if (pairSums) tabContinuousPair(cells + start[ix(p)] - 1, xi, xj, cross[ix(p)], w);
      else cross[ix(p)] += xi * xj * w;
    }
    if (!ordinalI) tabContinuous(cells + start[ix(row + i)] - 1, xi, cross[ix(row + i)], w);
  }
}

// Covariance of two non-ordinal variables (variance for i = j) from the pair's sums, over the
// cases that have both; moments (MM, AM) divide by n, the other types by n - 1.
//   count  <--  the pair's weight
//   sdI/J  <--  the standard deviations over the same cases
double pairCovariance(const MomentWork& mw, int ma, int i, int j, double& count, double& sdI, double& sdJ) {
  const std::span<const float> b = pairBlock(mw, pairPos(i, j));
  const double n = b[0];
  count = n;
  sdI = sdJ = 0.0;
  if (n <= 1.0) return 0.0;
  const double d = ma == kMaMM || ma == kMaAM ? n : n - 1.0;
  const double cross = mw.matrix[ix(pairPos(i, j))];
  const double si = b[1], sii = b[2];
  const double sj = i == j ? b[1] : b[3], sjj = i == j ? b[2] : b[4];
  sdI = std::sqrt(std::max((sii - si * si / n) / d, 0.0));
  sdJ = std::sqrt(std::max((sjj - sj * sj / n) / d, 0.0));
  return (cross - si * sj / n) / d;
}

void writeFree(State& st, int unit, const std::vector<double>& values) {
  std::vector<FItem> items(values.begin(), values.end());
  for (const std::string& l : engines::fwrite("(6E13.5)", items)) st.units.writeLine(unit, l);
}

void testTableHeader(State& st) {
  report(st, "");
  report(st, "");
  report(st, std::string(25, ' ') + "Correlations and Test Statistics");
  report(st, "");
  report(st, " " + std::string(11, ' ') + "(PE=Pearson Product Moment, PC=Polychoric, PS=Polyserial)");
  report(st, " " + std::string(39, ' ') + "Test of Model         Test of Close Fit");
  report(st, " Variable vs. Variable Correlation  Chi-Squ.  D.F. P-Value       RMSEA  P-Value");
  report(st, " -------- --- -------- -----------  --------  ---- -------       -----  -------");
}

const char* matrixWord(int ma) {
  if (ma == kMaCM) return "covariance ";
  if (ma == kMaMM || ma == kMaAM) return "moment     ";
  return "correlation";
}

// A moment that is not a finite number (sums of values near the largest number overflow) stops
// the run naming the variable: the means and variances of the non-ordinal variables, and with
// `matrix` every element of the result matrix.
bool notFinite(State& st, const MomentWork& mw, bool matrix) {
  auto label = [&](int i) {
    std::string l = rtrim(ix(i) < st.prob.labels.size() ? st.prob.labels[ix(i)] : mw.names[ix(i)]);
    return l.erase(0, std::min(l.size(), l.find_first_not_of(' ')));
  };
  std::string what;
  for (int i = 1; i <= mw.nvar && what.empty(); ++i) {
    if (matrix) {
      for (int j = 1; j <= i && what.empty(); ++j)
        if (!std::isfinite(mw.matrix[ix(pairPos(i, j))])) {
          std::string word = rtrim(matrixWord(st.para.ma));
          what = i == j ? (word == "covariance" ? "the variance of " + label(i) : "the " + word + " of " + label(i) +
                                                                                    " with itself")
                        : "the " + word + " of " + label(i) + " and " + label(j);
        }
      continue;
    }
    if (isOrdinal(mw, i)) continue;
    const double m = mw.moments[ix(i)], sd = mw.moments[ix(mw.nvar + i)];
    if (!std::isfinite(mw.record[ix(i)][kRecVar]) || !std::isfinite(sd)) what = "the variance of " + label(i);
    else if (!std::isfinite(mw.record[ix(i)][kRecMean]) || !std::isfinite(m)) what = "the mean of " + label(i);
  }
  if (what.empty()) return false;
  report(st, "");
  report(st, " F_A_T_A_L  E_R_R_O_R: " + what + " is not a finite number. PROBLEM NOT COMPLETED.");
  scp(st, "F_A_T_A_L  E_R_R_O_R: " + what + " is not a finite number.");
  st.fatalStop = 1;
  return true;
}

// The polychoric searches of the ordinal pairs, made ahead on several threads when there are
// enough pairs (none when not); indexed by pair position - 1, their influence weights in `room`.
// Each search depends on its own pair only, so the results are the same whatever the number of
// threads. A thread costs the process's processor time too (its start, stack and memory, about
// a millisecond): each one takes at least 512 pairs (some 6 ms of work).
std::vector<PairScore> scorePairsAhead(const State& st, const MomentWork& mw, int rows, std::vector<float>& room) {
  const int n = mw.nvar;
  const int lconst = st.lconst.index;
  const int ma = st.para.ma;
  if (ma == kMaOM || ma == kMaTM || ma == kMaRM) return {};  // no search to make
  std::vector<std::pair<int, int>> members;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j < i; ++j)
      if (i != lconst && j != lconst && isOrdinal(mw, i) && isOrdinal(mw, j)) members.emplace_back(i, j);
  constexpr size_t kPairsPerThread = 512;
  const size_t cap = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t threads = std::min(cap, members.size() / kPairsPerThread);
  if (threads < 2) return {};
  std::vector<PairScore> out(static_cast<size_t>(mw.npair));
  std::vector<size_t> at(members.size() + 1, 0);  // the pairs' places in room
  for (size_t q = 0; q < members.size(); ++q)
    at[q + 1] = at[q] + static_cast<size_t>(categories(mw, members[q].first) * categories(mw, members[q].second));
  room.assign(at.back(), 0.0f);
  const bool fromMargins = st.para.tr == 0 || st.cp.icp == 0;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t q = next++; q < members.size(); q = next++) {
      const auto [i, j] = members[q];
      const int p = pairPos(i, j);
      try {
        out[ix(p)] = scoreAhead(categories(mw, i), categories(mw, j), pairBlock(mw, p), thresholdsOf(mw, i),
                                thresholdsOf(mw, j), fromMargins, i, j, mw.moments, n, ma, mw.group[ix(i)],
                                mw.group[ix(j)], st.tech.ep, std::span<float>(room).subspan(at[q], at[q + 1] - at[q]));
      } catch (...) {
        out[ix(p)] = PairScore{};  // the pair loop makes the search itself
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started and this one share the pairs
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  return out;
}

// The pair loop: one coefficient per pair, with its count, warnings and asymptotic variance.
void pairLoop(State& st, MomentWork& mw, PolyRun& run) {
  const int n = mw.nvar;
  const int ma = st.para.ma;
  const int rows = ma == kMaAM ? n - 1 : n;
  const int npair = mw.npair;
  const int lconst = st.lconst.index;
  const std::string word = matrixWord(ma);
  std::vector<float> room;
  const std::vector<PairScore> ahead = scorePairsAhead(st, mw, rows, room);
  for (int i = 1; i <= rows; ++i) {
    const int ii = pairPos(i, i);
    if (i == lconst) sdev(mw, i) = 0.0;
    if (!isOrdinal(mw, i)) {
      if (run.resampling) {
        bootset(pairBlock(mw, ii).data(), mw.moments, n, i, i, mw.matrix[ix(ii)]);
        mw.matrix[ix(ii)] = sdev(mw, i) * sdev(mw, i);
      } else {
        double count = 0.0, sdI = 0.0, sdJ = 0.0;
        mw.matrix[ix(ii)] = pairCovariance(mw, ma, i, i, count, sdI, sdJ);
      }
    }
    if (ma == kMaKM || ma == kMaPM || isOrdinal(mw, i)) mw.matrix[ix(ii)] = 1.0;
    for (int j = 1; j <= i; ++j) {
      const int p = pairPos(i, j);
      double& element = mw.matrix[ix(p)];
      if (i == lconst || j == lconst) {
        element = 0.0;
        continue;
      }
      if (i == j) continue;
      scp(st, "Computing " + std::string(word) + " for " + mw.names[ix(i)] + " and " + mw.names[ix(j)]);
      int status = 0;
      double info = 0.0, count = 0.0;
      const int q = p - i + 1;
      const bool oi = isOrdinal(mw, i), oj = isOrdinal(mw, j);
      if (!oi && !oj) {
        double cov, sdI = sdev(mw, i), sdJ = sdev(mw, j);
        if (run.resampling) {
          const std::span<const float> b = pairBlock(mw, p);
          count = b[0];
          element = count > 1.0 ? element / (count - 1.0) : element;
          bootset(b.data(), mw.moments, n, i, j, element);
          cov = element;
        } else if (st.para.tr == 1) {
          double a = 0.0, b = 0.0;
          cov = pairCovariance(mw, ma, i, j, count, a, b);
        } else {
          // pairwise deletion: the standard deviations over the pair's own cases
          cov = pairCovariance(mw, ma, i, j, count, sdI, sdJ);
        }
        element = corr(st, static_cast<float>(count), mw.names[ix(i)], mw.names[ix(j)], status, ma, cov, sdI, sdJ,
                       info, 1);
      } else if (oi != oj) {
        const int o = oi ? i : j, c = oi ? j : i;
        const int skip = mw.lagged[ix(i)] + mw.lagged[ix(j)];
        if (mw.serialInfluence.size() < static_cast<size_t>(mw.npair)) mw.serialInfluence.resize(static_cast<size_t>(mw.npair));
        element = pser(st, categories(mw, o), pairBlock(mw, p), status, mw.names[ix(o)], mw.names[ix(c)], info, ma,
                       st.memread.bs, mean(mw, c), skip, &count, &mw.serialInfluence[ix(p)]);
      } else {
        const int ki = categories(mw, i), kj = categories(mw, j);
        const std::span<float> block = pairBlock(mw, p);
        std::vector<float> table(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(ki) * kj);
        double pclose = 1.0;
        PairFit fit;
        element = pchor(st, ki, kj, table, status, mw.names[ix(i)], mw.names[ix(j)], info, ma, thresholdsOf(mw, i),
                        thresholdsOf(mw, j), st.para.tr, mw.group[ix(i)], mw.group[ix(j)], i, j, mw.moments, n,
                        pclose, &count, &fit, ahead.empty() ? nullptr : &ahead[ix(p)]);
        if (ma == kMaPM) std::copy(table.begin(), table.end(), block.begin());
        if (pclose < 0.05 && mw.requested == kMaPM && st.tech.xt == 0 && fit.nr >= 2 && fit.nc >= 2) {
          if (!run.btsTried) {
            run.btsTried = true;
            try {
              if (lfile(st, besideDataFile(dataFileName(st), "BTS"), run.btsUnit, 7) != 0) run.btsUnit = 0;
            } catch (const engines::IoError&) {
              run.btsUnit = 0;
            }
          }
          if (run.btsUnit != 0) {
            const auto& labels = st.pass.catLabels;
            static const std::vector<std::string> none;
            btab(st, mw.names[ix(i)], mw.names[ix(j)], run.btsUnit, fit, ix(i) < labels.size() ? labels[ix(i)] : none,
                 ix(j) < labels.size() ? labels[ix(j)] : none, mw.sample);
          }
        }
        mw.second[ix(npair + q)] = count;
      }
      unityWarning(st, element, ma);
      if (ma != kMaKM && ma != kMaPM && oi != oj) element *= sdev(mw, oi ? j : i);
      if (ma >= kMaOM && run.avWanted && status == 0 && count > 0.0) mw.av[ix(q)] = mw.n / count;
      mw.status = status;
      if (status >= 1 && status <= 99) run.pairFailed = true;
      if (status == kPairNoConvergence) {
        // a correlation that is not the estimate: said so, and the run ends with status 1
        if (st.tech.xt == 0) {
          report(st, " W_A_R_N_I_N_G: The iterations did not converge");
          report(st, std::string(16, ' ') + "The correlation may not be correct. ERROR CODE 205.");
        }
        st.fatalStop = 1;
      }
    }
  }
}

// Conversion of the coefficients to the requested matrix type.
void convert(State& st, MomentWork& mw, const PolyRun& run) {
  const int n = mw.nvar;
  const int ma = st.para.ma;
  const int lconst = st.lconst.index;
  auto meanOf = [&](int i) { return run.resampling ? sampleMean(mw, i) : mean(mw, i); };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double& e = mw.matrix[ix(pairPos(i, j))];
      if (i == j && ma >= kMaOM && !isOrdinal(mw, i)) e = 1.0;
      if (i == j && i == lconst) e = 0.0;
      if (mw.requested != kMaKM && mw.requested != kMaPM) {
        if (isOrdinal(mw, i)) e *= sdev(mw, i);
        if (isOrdinal(mw, j)) e *= sdev(mw, j);
      }
      if (ma == kMaMM) e += meanOf(i) * meanOf(j);
      if (ma == kMaAM) e = i == n ? meanOf(j) : e + meanOf(i) * meanOf(j);
    }
}

// A resampled sample's matrix (without diagonal under XD) and means to the per-sample files.
void writeSample(State& st, MomentWork& mw) {
  const int n = mw.nvar;
  std::vector<double> copy;
  copy.reserve(static_cast<size_t>(mw.npair));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      if (!(st.rep.xd == 1 && i == j)) copy.push_back(mw.matrix[ix(pairPos(i, j))]);
  std::vector<double> means(mw.moments.begin() + 3 * n, mw.moments.begin() + 4 * n);
  if (st.para.ma == kMaAM) {
    if (static_cast<int>(copy.size()) >= mw.npair) copy[ix(mw.npair)] = 1.0;
    means[ix(n)] = 1.0;
  }
  std::copy(copy.begin(), copy.end(), mw.second.begin());
  if (st.prob.files[10] != 0) writeFree(st, st.prob.files[10], copy);
  if (st.prob.files[7] != 0) writeFree(st, st.prob.files[7], means);
}

// The third pass: the asymptotic covariance and variance accumulators over the cases.
int thirdPass(State& st, MomentWork& mw, PolyRun& run) {
  const int n = mw.nvar;
  const int ma = st.para.ma;
  const bool allContinuous = mw.ncont == n;
  if (!(run.acmWanted || run.avWanted)) return 0;
  if (ma == kMaPM && allContinuous) return 0;
  run.product.clear();
  if ((ma == kMaCM || ma == kMaKM) && !allContinuous) {
    if (st.prob.files[13] != 0) writeFree(st, st.prob.files[13], mw.matrix);
    std::vector<double> l;
    triang(n, mw.matrix, l, 1.0e-10, 0);
    run.product.assign(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        double s = 0.0;
        for (int k = 1; k <= n; ++k) s += l[ix((k - 1) * n + r)] * run.scoreInv[ix((c - 1) * n + k)];
        run.product[ix((c - 1) * n + r)] = s;
      }
  }
  const std::string buffer = "Reading DATA 3rd pass case       to be read    ";
  const size_t npair = static_cast<size_t>(mw.npair);
  const size_t terms = ma == kMaPM ? npair - static_cast<size_t>(n) : npair;
  if (run.acmWanted) mw.acm.assign(terms * (terms + 1) / 2, 0.0);
  if (run.avWanted) mw.av.assign(terms, 0.0);
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), s(terms), zeta(static_cast<size_t>(n), 0.0);
  std::vector<double> sd(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) sd[ix(i)] = sdev(mw, i);
  const double xmiss = st.para.xmiss;
  const bool listwise = st.para.tr == 1;
  float running = 0.5f;
  int seen = 0;
  const int rc = eachCase(st, [&](const Row& r) {
    const double w = caseWeight(st, r);
    if (w == xmiss || (listwise && anyMissing(r, n, xmiss))) return;
    if (++seen % 10 == 0) progress(st, seen, buffer, running + 1.0);
    for (int i = 1; i <= n; ++i) {
      const double v = r[ix(i)];
      if (isOrdinal(mw, i)) x[ix(i)] = categoryOf(mw, i, v);
      else x[ix(i)] = (ma == kMaMM || ma == kMaAM) ? v : v - mean(mw, i);
    }
    if (!run.product.empty()) {
      for (int i = 1; i <= n; ++i) y[ix(i)] = x[ix(i)] - (isOrdinal(mw, i) ? run.centre[ix(i)] : 0.0);
      for (int i = 1; i <= n; ++i) {
        double t = 0.0;
        for (int k = 1; k <= n; ++k) t += run.product[ix((k - 1) * n + i)] * y[ix(k)];
        x[ix(i)] = t;
      }
    }
    compsw(mw, ma, mw.matrix, sd, x, s, zeta, w, mw.acm, mw.av, run.acmWanted, run.avWanted, mw.n);
    running += static_cast<float>(w);
  });
  showHeldProgress(st);
  return rc;
}

// The results the problem driver prints and writes.
void publish(State& st, const MomentWork& mw) {
  Moments& m = st.moments;
  const int n = mw.nvar;
  m.kind = st.para.ma;
  m.requested = mw.requested;
  m.matrix = mw.matrix;
  m.means.assign(mw.moments.begin(), mw.moments.begin() + n);
  m.sd.assign(mw.moments.begin() + n, mw.moments.begin() + 2 * n);
  if (mw.moments.size() >= static_cast<size_t>(4 * n))
    m.sampleMeans.assign(mw.moments.begin() + 3 * n, mw.moments.begin() + 4 * n);
  else
    m.sampleMeans.clear();
  m.ncont = mw.ncont;
  m.w = mw.acm;
  m.v = mw.av;
}

}  // namespace

std::string besideDataFile(const std::string& dataFile, const std::string& extension) {
  const size_t slash = dataFile.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = dataFile.rfind('.');
  if (dot == std::string::npos || dot < base) return extension;
  return dataFile.substr(0, dot + 1) + extension;
}

int categoryOf(const MomentWork& mw, int var, double value) {
  const int k = categories(mw, var);
  // the category values are held in single precision: a value is its category's within 1e-6
  // of that value's size (an absolute 1e-6 is below the precision of 101 or 1000)
  for (int c = 1; c <= k; ++c) {
    const double at = mw.catValues[ix(var + mw.nvar * (c - 1))];
    if (value < at + 1.0e-6 * std::max(1.0, std::fabs(at))) return c;
  }
  return k;
}

void setupMomentWork(State& st) {
  MomentWork& mw = st.mw;
  const Pass& p = st.pass;
  mw = MomentWork{};
  const int n = st.para.ni;
  mw.nvar = n;
  mw.maxcat = std::clamp(st.para.mc, 1, 15);
  mw.kind.assign(static_cast<size_t>(n), 0);
  for (int i = 1; i <= n && ix(i) < p.type.size(); ++i) mw.kind[ix(i)] = p.type[ix(i)];
  layoutCells(mw);
  const size_t nn = static_cast<size_t>(n);
  mw.catValues.assign(static_cast<size_t>(mw.maxcat) * nn, 0.0f);
  for (int i = 1; i <= n; ++i)
    if (ix(i) < p.catValues.size())
      for (int k = 1; k <= mw.maxcat && ix(k) < p.catValues[ix(i)].size(); ++k)
        mw.catValues[ix(i + n * (k - 1))] = p.catValues[ix(i)][ix(k)];
  mw.thresholds.assign(static_cast<size_t>(mw.maxcat + 1) * nn, 0.0f);
  mw.matrix.assign(static_cast<size_t>(mw.npair), 0.0);
  mw.moments.assign(4 * nn, 0.0);
  mw.record.assign(nn, StatRecord{});
  for (int i = 1; i <= n && ix(i) < p.stats.size(); ++i) {
    const auto& s = p.stats[ix(i)];
    const double w = ix(i) < p.sumWeights.size() ? p.sumWeights[ix(i)] : 0.0;
    const double m = w > 0.0 ? s[7] / w : 0.0;
    const double var = w > 1.0 ? std::max((s[6] - s[7] * s[7] / w) / (w - 1.0), 0.0) : 0.0;
    StatRecord& r = mw.record[ix(i)];
    r[kRecMin] = s[2];
    r[kRecMinFreq] = s[3];
    r[kRecMax] = s[4];
    r[kRecMaxFreq] = s[5];
    r[kRecVar] = var;
    r[kRecMean] = m;
    r[kRecLow] = s[2];
    r[kRecHigh] = s[4];
    r[kRecCensor] = s[10];
    mean(mw, i) = m;
    sdev(mw, i) = std::sqrt(var);
  }
  // Means and variances of the non-ordinal variables again in double precision from the
  // stored cases (the first pass sums single-precision values).
  std::vector<size_t> scaled;  // the non-ordinal variables
  for (size_t i = 0; i < nn; ++i)
    if (mw.kind[i] >= 0) scaled.push_back(i);
  if (!p.full && p.stored > 0 && !scaled.empty()) {
    std::vector<double> sw(nn, 0.0), sx(nn, 0.0), sxx(nn, 0.0);
    for (int c = 0; c < p.stored; ++c) {
      const double* r = p.store.data() + static_cast<size_t>(c) * static_cast<size_t>(p.width);
      const double w = st.para.iwe != 0 && p.width > n ? r[n] : 1.0;
      if (w == st.para.xmiss) continue;
      for (const size_t i : scaled)
        if (r[i] != st.para.xmiss) {
          sw[i] += w;
          sx[i] += w * r[i];
        }
    }
    for (const size_t i : scaled)
      if (sw[i] > 0.0) sx[i] /= sw[i];
    for (int c = 0; c < p.stored; ++c) {
      const double* r = p.store.data() + static_cast<size_t>(c) * static_cast<size_t>(p.width);
      const double w = st.para.iwe != 0 && p.width > n ? r[n] : 1.0;
      if (w == st.para.xmiss) continue;
      for (const size_t i : scaled)
        if (r[i] != st.para.xmiss) sxx[i] += w * (r[i] - sx[i]) * (r[i] - sx[i]);
    }
    for (int i = 1; i <= n; ++i) {
      if (mw.kind[ix(i)] < 0 || sw[ix(i)] <= 0.0) continue;
      const double var = sw[ix(i)] > 1.0 ? sxx[ix(i)] / (sw[ix(i)] - 1.0) : 0.0;
      mw.record[ix(i)][kRecMean] = sx[ix(i)];
      mw.record[ix(i)][kRecVar] = var;
      mean(mw, i) = sx[ix(i)];
      sdev(mw, i) = std::sqrt(var);
    }
  }
  mw.second.assign(3 * static_cast<size_t>(mw.npair), 0.0);
  mw.group.assign(nn, 0);
  for (int i = 1; i <= n && ix(i) < p.threshold.size(); ++i) mw.group[ix(i)] = p.threshold[ix(i)];
  mw.names.assign(2 * nn, std::string(8, ' '));
  for (int i = 1; i <= n && ix(i) < st.prob.labels.size(); ++i) mw.names[ix(i)] = rjust(st.prob.labels[ix(i)]);
  mw.lagged.assign(nn, 0);
  for (int i = 1; i <= n; ++i) {
    if (mw.kind[ix(i)] == 0) ++mw.ncont;
    if (mw.kind[ix(i)] > 0) ++mw.nfixed;
  }
}

int poly(State& st) {
  setupMomentWork(st);
  MomentWork& mw = st.mw;
  const int n = mw.nvar;
  Pass& pass = st.pass;
  PolyRun run;
  st.pvtab = Pvtab{};

  if (notFinite(st, mw, false)) return kPolyEndRun;

  // Set-up.
  markLagged(st, mw);
  st.lconst.index = 0;
  run.simulation = st.simul.isim != 0 && st.memread.bs > 0;
  if (run.simulation) ++st.memread.bs;
  run.acmWanted = st.prob.files[5] + st.para.pa != 0;
  run.avWanted = st.prob.files[6] + st.para.pv != 0;
  run.matrixWanted = st.iregr.ireg != 0;
  const bool regressions = st.reg.nreg > 0;
  if (st.reg.nspec > 0 || mw.nfixed > 0) {
    if (lfile(st, besideDataFile(dataFileName(st), "FIT"), run.fitUnit, 7) != 0) return kPolyEndRun;
  }
  if (mw.nfixed > 0) {
    st.para.ma = kMaCM;
    st.iregr.ireg = 1;
    run.matrixWanted = true;
  }
  if (st.para.ma <= kMaAM) st.tech.bt = 1;
  if (st.altpar.iap < 0) {
    const bool ap = st.para.ma != kMaKM && st.para.ma != kMaPM && mw.nfixed == 0 && run.matrixWanted && !regressions;
    st.altpar.iap = ap ? 1 : 0;
  }
  mw.requested = st.para.ma;
  if (mw.ncont == 0 && mw.nfixed == 0 && st.para.ma == kMaCM) {
    st.para.ma = kMaPM;
    st.tech.xt = 1;
  }
  if (mw.nfixed > 0) {
    if (pass.full) return fixedFatal(st, "THE AVAILABLE WORKSPACE IS NOT LARGE ENOUGH FOR FIXED-X", 314);
    if (st.memread.bs > 0) return fixedFatal(st, "BOOTSTRAPPING IS NOT AVAILABLE WITH FIXED-X", 313);
  }
  mw.status = 0;
  mw.sample = 0;
  run.resampling = st.memread.bs > 0;
  for (int i = 1; i <= n; ++i)
    if (isOrdinal(mw, i)) {
      const std::span<float> diag = pairBlock(mw, pairPos(i, i));
      for (int k = 1; k <= categories(mw, i) && ix(k) < pass.catFreq[ix(i)].size(); ++k)
        diag[ix(k)] = pass.catFreq[ix(i)][ix(k)];
    }
  const int slot11 = st.prob.files[11];
  if (mw.nfixed > 0) {
    st.prob.files[11] = 0;
    st.tech.xu = 1;
  }
  int changed = 0;
  if (thcmp(st, mw, st.prob.files[9], 0, changed) != 0) return notCompleted(st);
  altprm(st, 0, st.prob.files[11], 0, 1);
  if (st.tech.xu == 0) {
    int fatal = 0;
    const bool ordinal = std::any_of(mw.kind.begin(), mw.kind.end(), [](int k) { return k < 0; });
    unitab(st, mw, mw.maxcat, ordinal ? 1 : 0, mw.requested, pass.catLabels, mw.lagged, fatal);
    if (fatal != 0) mw.status = 1;
  }
  if (mw.ncont == 0 && mw.nfixed == 0) {
    if (!pass.full)
      fdata(st, dataFileName(st));  // the patterns of the cases held in memory
    else
      message(st, Tag::Warning,
              "THE CASES DO NOT ALL FIT IN THE WORKSPACE; NO FILE OF RESPONSE PATTERNS IS WRITTEN.", 0,
              MessageOptions(CodeAt::None));
    cmpnsc(mw);  // the normal scores, from the frequencies alone
  }
  if (mw.status != 0) return notCompleted(st);

  // Sample loop.
  const int samples = run.resampling ? st.memread.bs : 1;
  run.m = pass.stored;
  // a sample of SF percent of the cases is counted as a 32-bit case count
  if (run.resampling && static_cast<double>(run.m) * st.memread.sf > 2147483647.0) {
    report(st, "");
    report(st, " F_A_T_A_L  E_R_R_O_R: a bootstrap sample of SF percent of the " + std::to_string(run.m) +
                   " cases holds more than 2147483647 cases. PROBLEM NOT COMPLETED.");
    return notCompleted(st);
  }
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  int32_t seed = st.memread.ix;
  for (int iteration = 0; iteration < samples; ++iteration) {
    std::fill(mw.cells.begin(), mw.cells.end(), 0.0f);
    if (iteration == 0) {
      if (scalev(st)) return notCompleted(st);
      if (!run.matrixWanted) {
        st.tech.xt = 1;
        if (mw.ncont == 0 && !regressions) {
          publish(st, mw);  // the problem driver writes its files from the results
          return kPolyDone;
        }
      }
      // Correlograms of the stored series (once: the samples draw from the same cases).
      for (int i = 1; i <= n && !pass.full; ++i)
        if (ix(i) < pass.correlogram.size() && pass.correlogram[ix(i)] != 0)
          crgram(st, pass.stored, pass.width, std::span<const double>(pass.store).subspan(ix(i)), mw.names[ix(i)]);
    }
    std::fill(mw.matrix.begin(), mw.matrix.end(), 0.0);
    std::fill(mw.second.begin() + mw.npair, mw.second.begin() + 2 * mw.npair, 0.0);
    if (run.acmWanted) mw.acm.clear();
    if (run.avWanted) mw.av.assign(static_cast<size_t>(mw.npair), 0.0);

    const bool simulated = run.simulation && mw.sample >= 1;
    const bool bootstrap = run.resampling && !run.simulation;
    std::string buffer = "Reading DATA 2nd pass case       to be read    ";
    if (bootstrap || simulated) {
      const int number = mw.sample + 1 - (run.simulation ? 1 : 0);
      buffer = fmt1("(I6)", FItem(static_cast<int64_t>(number)));
      buffer = rtrim(buffer.substr(buffer.find_first_not_of(' ')));
      scp(st, std::string(run.simulation ? "Simulated sample # " : "Bootstrap sample # ") + buffer);
      if (st.prob.files[12] != 0 && mw.sample >= 2)
        for (const std::string& l : engines::fwrite("(I5,I15)", {FItem(static_cast<int64_t>(number)),
                                                                 FItem(static_cast<int64_t>(seed))}))
          st.units.writeLine(st.prob.files[12], l);
    }

    // Second pass.
    float running = 0.5f;
    int steps = 0;
    OrdinalCases held(mw);
    if (held.anyOrdinal) {
      held.cats.reserve(static_cast<size_t>(run.m) * static_cast<size_t>(n));
      held.weights.reserve(static_cast<size_t>(run.m));
    }
    const bool higher = !run.resampling;
    SharedSums shared(mw, run.matrixWanted);
    auto accept = [&](const Row& r, bool categoriesGiven) {
      const double w = caseWeight(st, r);
      if (w == st.para.xmiss) return;
      if (st.para.tr == 1 && anyMissing(r, n, st.para.xmiss)) return;
      if (run.resampling && st.prob.files[4] != 0) {
        const int raw = std::min<int>(n, static_cast<int>(r.size()));
        std::vector<FItem> items;
        for (int i = 0; i < raw; ++i) {
          if (st.para.nd >= 1) items.emplace_back(r[static_cast<size_t>(i)]);
          else items.emplace_back(static_cast<int64_t>(std::lround(r[static_cast<size_t>(i)])));
        }
        for (const std::string& l : engines::fwrite(pass.rawFormat, items)) st.units.writeLine(st.prob.files[4], l);
      }
      running += static_cast<float>(w);
      tabulate(st, mw, r, w, categoriesGiven, higher, run.matrixWanted, v, held, shared);
    };
    if (bootstrap) {
      const double limit = static_cast<double>(run.m) * st.memread.sf;
      const std::string bootstrapText = "Bootstrap sample # " + buffer + std::string(66, ' ');
      Row row;
      for (int drawn = 0; drawn < limit;) {
        const double u = randa(seed);
        const int c = std::min(static_cast<int>(u * run.m + 1.0), run.m);
        ++drawn;
        if (++steps % 10 == 0) progress(st, steps, bootstrapText, running + 1.0);
        const auto at = pass.store.begin() + static_cast<std::ptrdiff_t>(c - 1) * pass.width;
        row.assign(at, at + pass.width);
        accept(row, false);
      }
    } else if (simulated) {
      const double limit = static_cast<double>(run.m) * st.memread.sf;
      Row row(static_cast<size_t>(pass.width), 1.0), x, z;
      std::vector<double> means(mw.moments.begin(), mw.moments.begin() + n);
      for (int drawn = 0; drawn < limit; ++drawn) {
        simulate(run.factor, x, z, means, n, seed, mw.thresholds, mw.maxcat, mw.kind);
        std::copy(x.begin(), x.end(), row.begin());
        accept(row, true);
      }
    } else {
      const int rc = eachCase(st, [&](const Row& r) {
        if (++steps % 10 == 0) progress(st, steps, buffer, running + 1.0);
        accept(r, false);
      });
      if (rc != 0) return kPolyEndRun;
    }
    showHeldProgress(st);
    spreadDiagonals(mw, shared);
    addOrdinalCases(mw, held, run.matrixWanted);
    mw.n = static_cast<double>(running) - 0.5;

    if (run.resampling) {
      ++mw.sample;
      st.tech.xt = 1;
    } else {
      int ordinal = 0;
      for (int i = 1; i <= n; ++i) ordinal += isOrdinal(mw, i) ? 1 : 0;
      if (mw.maxcat >= 2 && ordinal >= 2 && st.tech.bt == 0)
        ordtab(st, mw, mw.n, st.para.wp, pass.catLabels);
      if (mw.ncont + mw.nfixed > 0) {
        int errors = 0;
        contab(st, mw, mw.requested, errors);
        if (errors != 0) return notCompleted(st);
      }
      if (!pass.ht.empty()) homtab(st, mw, analysedRanges(pass));
    }
    // Without a requested matrix only the univariate tables were formed: a resampled sample
    // has no pair to compute either, so the run ends here in every case.
    if (!run.matrixWanted && !regressions) {
      publish(st, mw);
      return kPolyDone;
    }
    if (mw.ncont > 0 && mw.ncont < n) bivtab(st, mw, pass.catLabels);
    if (st.para.ma != kMaPM) st.tech.xt = 1;
    comptr(mw, st.para.ma, run.scoreCov, run.scoreInv, run.centre);
    if (bootstrap && thcmp(st, mw, st.prob.files[11], 0, changed) != 0) return notCompleted(st);

    if (mw.requested == kMaPM && n >= 2 && st.tech.xt == 0 && mw.ncont < n && st.para.ma != kMaPA)
      testTableHeader(st);
    pairLoop(st, mw, run);
    if (st.altpar.iap == 1) altprm(st, 1, 0, 1, 0);
    scp(st, "");
    if (run.pairFailed) return kPolyEndRun;
    mw.status = 0;
    convert(st, mw, run);
    if (!run.resampling && notFinite(st, mw, true)) return kPolyEndRun;

    if (run.resampling) {
      if (run.simulation && mw.sample == 1) {
        if (st.prob.files[13] != 0) writeFree(st, st.prob.files[13], mw.matrix);
        triang(n, mw.matrix, run.factor, 1.0e-10, 0);
        continue;
      }
      writeSample(st, mw);
      if (iteration + 1 < samples) continue;
      if (run.simulation) {
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= i; ++j) {
            double s = 0.0;
            for (int k = 1; k <= n; ++k) s += run.factor[ix((k - 1) * n + i)] * run.factor[ix((k - 1) * n + j)];
            mw.matrix[ix(pairPos(i, j))] = s;
          }
      }
      st.memread.ix = seed;
      publish(st, mw);
      return kPolyDone;
    }

    if (mw.nfixed == 0 && !regressions) {
      const int rc = thirdPass(st, mw, run);
      if (rc != 0) return kPolyEndRun;
    }
  }
  st.memread.ix = seed;
  st.prob.files[11] = slot11;
  if (regressions) {
    if (regr(st, mw, run.fitUnit) != 0) return notCompleted(st);
    // probit and logit lines without fixed variables: the problem ends with its regressions
    if (st.reg.nspec > 0 && st.para.ma != kMaPA && mw.nfixed == 0 && run.matrixWanted && st.iregr.link != 2)
      return kPolyAbandon;
  }
  if (mw.nfixed > 0 && conditionalStep(st, mw, run.fitUnit, run.acmWanted, run.avWanted) != 0)
    return fixedFatal(st, "THE AVAILABLE WORKSPACE IS NOT LARGE ENOUGH FOR FIXED-X", 314);
  publish(st, mw);
  return kPolyDone;
}

}  // namespace galvir
