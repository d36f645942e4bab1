/*
 * Takes one sampling weight per unit from the stored records, scales the three levels against each
 * other and turns them into factors 1/sqrt(weight). weightsData drives it: one pass over the
 * records fills w1, w2 and w3 and can list the raw data, scalingCase then picks a recipe from the
 * levels that carry weights, and scaleWeights applies it in place. The weight vectors lie flat in
 * record order, and size1 and size2 tell how many entries belong to each group, so the helpers
 * walk them with running indices.
 */
#include "data/weights.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "driver/messages.h"

namespace nivostat {

namespace {

using Vec = std::vector<double>;

double sum(const Vec& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// mean 1 over the level
void normalise(Vec& w) {
  // Weights {1, 3} have the sum 4 and the factor 2 / 4, and become {0.5, 1.5}. A zero sum leaves
  // them as they are.
  const double s = sum(w);
  if (s == 0.0) return;
  const double f = static_cast<double>(w.size()) / s;
  for (double& x : w) x *= f;
}

// upper(g) = mean of lower over the members of g
void meanUp(const Vec& lower, Vec& upper, const std::vector<int>& sizes) {
  // The index runs on across the groups: lower {1, 3, 5} with sizes {2, 1} gives upper {2, 5}. The
  // sizes must not add up to more than lower holds.
  size_t i = 0;
  for (size_t g = 0; g < sizes.size(); ++g) {
    double s = 0.0;
    for (int m = 0; m < sizes[g]; ++m) s += lower[i++];
    upper[g] = sizes[g] > 0 ? s / sizes[g] : 0.0;
  }
}

// every member takes the weight of its group
void copyDown(const Vec& upper, Vec& lower, const std::vector<int>& sizes) {
  size_t i = 0;
  for (size_t g = 0; g < sizes.size(); ++g)
    for (int m = 0; m < sizes[g]; ++m) lower[i++] = upper[g];
}

// level-2 weights of each level-3 unit k summing to size2(k)·w3(k); with level1, the records of
// each level-2 unit j summing to size1(j)·F·w2(j), F = w3(k) when level3Twice, else 1
void nest(Vec& w1, Vec& w2, const Vec& w3, const std::vector<int>& size1, const std::vector<int>& size2,
          bool level1, bool level3Twice) {
  // Both indices run on over all level-3 units; the inner loops advance them, so each sum is taken
  // ahead from the current position before its weights are overwritten.
  size_t j = 0, i = 0;
  for (size_t k = 0; k < size2.size(); ++k) {
    double s = 0.0;
    for (int m = 0; m < size2[k]; ++m) s += w2[j + static_cast<size_t>(m)];
    for (int m = 0; m < size2[k]; ++m, ++j) {
      // With w3 = 1.5 and two units weighing 1 and 3, s = 4 and the results are 0.75 and 2.25,
      // which sum to 2 · 1.5. The level-1 step below uses this new w2.
      w2[j] = s != 0.0 ? w3[k] * size2[k] * w2[j] / s : 0.0;
      if (!level1) continue;
      const double f = level3Twice ? w3[k] : 1.0;
      double u = 0.0;
      for (int r = 0; r < size1[j]; ++r) u += w1[i + static_cast<size_t>(r)];
      for (int r = 0; r < size1[j]; ++r, ++i) w1[i] = u != 0.0 ? size1[j] * f * w2[j] * w1[i] / u : 0.0;
    }
  }
}

// The factor normalise would apply, returned instead so that w1 itself stays unscaled; 0 for a
// zero sum.
double multiplier(const Vec& w1) {
  const double s = sum(w1);
  return s != 0.0 ? static_cast<double>(w1.size()) / s : 0.0;
}

double factor(double x) { return x > 0.0 ? 1.0 / std::sqrt(x) : 0.0; }

}  // namespace

// Zero is handled apart because its logarithm is not finite. Other values get 5 - e decimals, so
// 123.456 has e = 3 and prints as 123.46.
std::string rawValue(double x) {
  char buf[64];
  const double a = std::fabs(x);
  if (a == 0.0) {
    std::snprintf(buf, sizeof buf, "%11.4f    ", x);
    return buf;
  }
  // five significant digits: fixed notation from 0.1 up to 100000, after rounding
  int e = static_cast<int>(std::floor(std::log10(a))) + 1;  // digits before the point
  const double rounded = std::round(a * std::pow(10.0, 5 - e)) / std::pow(10.0, 5 - e);
  // Rounding can add a digit: 9.99996 has e = 1 but rounds to 10, so e becomes 2 and it prints as
  // 10.000.
  if (rounded >= std::pow(10.0, e)) ++e;
  if (rounded >= 0.1 && rounded < 100000.0) {
    // For 12345.6 no decimals are left; one leading blank is then given up for the point, which
    // keeps the width at 15.
    std::snprintf(buf, sizeof buf, "%11.*f    ", std::max(5 - e, 0), x);
    std::string t = buf;
    // a whole number keeps its point
    if (5 - e <= 0) t = t.substr(1, 10) + ".    ";
    return t;
  }
  // The mantissa lies between 0.1 and 1 in size: 1234567 has e = 7 and prints as 0.12346E+07,
  // padded on the left to 15 columns.
  const double mantissa = x / std::pow(10.0, e);
  std::snprintf(buf, sizeof buf, "%.5fE%+03d", mantissa, e);
  std::string t = buf;
  return std::string(t.size() < 15 ? 15 - t.size() : 0, ' ') + t;
}

std::vector<std::string> rawLines(const std::vector<double>& rec, int k, int jj, int ii, int c) {
  char head[64];
  // The four counters fill 28 columns, the same width as the indent of the continuation lines.
  std::snprintf(head, sizeof head, "%6d%6d%8d%8d", k, jj, ii, c);
  std::vector<std::string> lines{head};
  const size_t n = rec.size();
  for (size_t v = 0; v < n; ++v) {
    if (v >= 10 && v % 10 == 0) {
      // continuation lines come in groups of sixty; a new group starts with an empty line
      if (v > 10 && (v - 10) % 600 == 0) lines.emplace_back();
      lines.emplace_back(28, ' ');
    }
    lines.back() += rawValue(rec[v]);
  }
  // A record whose last line is full is followed by an empty line, except where a group of sixty
  // has just ended, as with n = 610.
  if (n % 10 == 0 && !(n > 10 && (n - 10) % 600 == 0)) lines.emplace_back();
  return lines;
}

namespace {

}  // namespace

// For the shifted model f3 has no influence, so WEIGHT3 alone gives 0, which the driver answers
// with a stop.
int scalingCase(int model, int f1, int f2, int f3) {
  if (model == kShifted) {
    if (f1 == 1 && f2 == 0) return 1;
    if (f1 == 0 && f2 == 1) return 2;
    if (f1 == 1 && f2 == 1) return 3;
    return 0;
  }
  // Indexed by the flags of levels 1, 2 and 3: weights at levels 1 and 3 only give case 8.
  static const int cases[2][2][2] = {{{0, 6}, {5, 9}}, {{4, 8}, {7, 10}}};
  return cases[f1 != 0][f2 != 0][f3 != 0];
}

double scaleWeights(int scase, Vec& w1, Vec& w2, Vec& w3, const std::vector<int>& size1,
                    const std::vector<int>& size2) {
  // A level without weights of its own takes them from a neighbour, as means from below or copies
  // from above, so the order of the steps within a case matters. c1 stays 1 unless a case sets it.
  double c1 = 1.0;
  switch (scase) {
    case 1:
      normalise(w2); meanUp(w2, w3, size2); normalise(w3);
      break;
    case 2:
      normalise(w3); copyDown(w3, w2, size2); normalise(w2);
      break;
    case 3:
      normalise(w2); normalise(w3);
      break;
    case 4:
      normalise(w1); meanUp(w1, w2, size1); normalise(w2); meanUp(w2, w3, size2); normalise(w3);
      break;
    case 5:
      // With w2 = {0.5, 1.5} and one and three records, w1 becomes {0.5, 1.5, 1.5, 1.5}, its sum
      // is 5 and c1 = 4 / 5 = 0.8.
      normalise(w2); meanUp(w2, w3, size2); normalise(w3); copyDown(w2, w1, size1); c1 = multiplier(w1);
      break;
    case 6:
      normalise(w3); copyDown(w3, w2, size2); normalise(w2); copyDown(w2, w1, size1); c1 = multiplier(w1);
      break;
    case 7:
      normalise(w2); meanUp(w2, w3, size2); normalise(w3); nest(w1, w2, w3, size1, size2, true, true);
      normalise(w2); c1 = multiplier(w1);
      break;
    case 8:
      normalise(w3); copyDown(w3, w2, size2); normalise(w2); nest(w1, w2, w3, size1, size2, true, true);
      normalise(w2); c1 = multiplier(w1);
      break;
    case 9:
      // Level 1 has no weights here, so nest scales level 2 only and the records then copy the
      // result.
      normalise(w3); nest(w1, w2, w3, size1, size2, false, false); copyDown(w2, w1, size1);
      c1 = multiplier(w1); normalise(w2);
      break;
    case 10:
      normalise(w3); nest(w1, w2, w3, size1, size2, true, false); c1 = multiplier(w1); normalise(w2);
      break;
    default:
      break;
  }
  return c1;
}

void weightsData(State& st) {
  auto& wv = st.weights;
  wv.factors.clear();
  const bool raw = st.opti.output == 5;
  if (raw && !st.units.connected(18))
    st.units.openStaged(18, "tempfile.obs", engines::UnitTable::Form::Text);
  const int r = st.iws[25];
  const int n3 = st.n3;
  std::vector<int> size2(static_cast<size_t>(n3)), size1;
  // nlev2 and nlev1 are read from element 1 on, while the local vectors start at 0.
  for (int k = 1; k <= n3; ++k) size2[static_cast<size_t>(k - 1)] = st.nlev2[static_cast<size_t>(k)];
  const int n2 = std::accumulate(size2.begin(), size2.end(), 0);
  for (int j = 1; j <= n2; ++j) size1.push_back(st.nlev1[static_cast<size_t>(j)]);
  const int n1 = std::accumulate(size1.begin(), size1.end(), 0);
  Vec w1(static_cast<size_t>(n1), 1.0), w2(static_cast<size_t>(n2), 1.0), w3(static_cast<size_t>(n3), 1.0);
  // Columns count from 1; 0 marks a level without a weight, whose value in current stays 1.
  std::array<int, 3> column{};
  for (size_t l = 0; l < 3; ++l)
    if (wv.count[l] == 1) column[l] = st.iws[static_cast<size_t>(wv.iwsPos[l])];
  const bool rotated = st.model == kShifted;
  const bool weighted = wv.on == 1;

  // the record pass: a unit's weight is the value in its first record
  const long long inMemory = static_cast<long long>(st.dataset.size()) / r;
  // Records beyond those in memory come from unit 12 in sequence, so it has to start at its
  // beginning and every such record must be read, even when its weight is not used.
  if (st.units.connected(12)) st.units.rewind(12);
  std::vector<double> rec(static_cast<size_t>(r));
  std::array<double, 3> current{1.0, 1.0, 1.0};
  size_t i = 0, j = 0;
  for (size_t k = 0; k < static_cast<size_t>(n3); ++k) {
    size_t c = 0;
    for (int jj = 0; jj < size2[k]; ++jj, ++j) {
      for (int ii = 0; ii < size1[j]; ++ii, ++i) {
        ++c;
        const long long m = static_cast<long long>(i);
        if (m < inMemory) {
          std::copy_n(st.dataset.data() + m * r, r, rec.begin());
        } else {
          auto& in = st.units.reader(12);
          for (int c = 0; c < r; ++c) rec[static_cast<size_t>(c)] = in.f64();
        }
        if (raw)
          for (const auto& line : rawLines(rec, static_cast<int>(k + 1), jj + 1, ii + 1, static_cast<int>(c)))
            st.units.writeLine(18, line);
        if (!weighted) continue;
        for (size_t l = 0; l < 3; ++l)
          if (column[l] > 0) current[l] = rec[static_cast<size_t>(column[l] - 1)];
        // In the shifted model WEIGHT1 belongs to w2 and WEIGHT2 to w3, and w1 keeps the value 1.
        const double v1 = rotated ? current[2] : current[0];
        const double v2 = rotated ? current[0] : current[1];
        const double v3 = rotated ? current[1] : current[2];
        w1[i] = v1;
        if (ii == 0) w2[j] = v2;
        if (jj == 0 && ii == 0) w3[k] = v3;
      }
    }
  }

  if (wv.on != 1) return;  // tempfile.obs stays connected
  // the weights of a level with a weight paragraph must have a positive sum
  const Vec* taken[3] = {rotated ? &w2 : &w1, rotated ? &w3 : &w2, rotated ? &w1 : &w3};
  // The negated comparison also stops on a sum that is not a number. WEIGHT3 of the shifted model
  // is passed over because it is not used.
  for (size_t l = 0; l < 3; ++l)
    if (wv.count[l] == 1 && !(rotated && l == 2) && !(sum(*taken[l]) > 0.0)) {
      box(st, 2, 52, {" " + std::string("  THE WEIGHTS IN THE WEIGHT") + std::to_string(l + 1) + "= PARAGRAPH",
                      " " + std::string("  DO NOT HAVE A POSITIVE SUM")});
      erstop(st);
    }
  const int scase = scalingCase(st.model, wv.count[0], wv.count[1], wv.count[2]);
  const double c1 = scaleWeights(scase, w1, w2, w3, size1, size2);
  // Cases 1 to 3 belong to the shifted model, whose triples stand per level-2 unit with 1 in the
  // first place.
  if (scase <= 3) {
    for (size_t k = 0, jn = 0; k < static_cast<size_t>(n3); ++k)
      for (int jj = 0; jj < size2[k]; ++jj, ++jn)
        wv.factors.insert(wv.factors.end(), {1.0, factor(w2[jn]), factor(w3[k])});
    st.units.close(18);
    return;
  }
  // These sums use w1 without c1. Since w2 and w3 are normalised by now, 2 level-3 units with 8
  // level-2 units give a second factor of 1 - 2 / 8 = 0.75.
  const double s1 = sum(w1), s2 = sum(w2), s3 = sum(w3);
  wv.popFactor = {1.0 - s2 / s1, 1.0 - s3 / s2};
  // The record pass left both indices at the end, so they restart for the triples, which follow
  // the record order.
  i = 0;
  j = 0;
  for (size_t k = 0; k < static_cast<size_t>(n3); ++k)
    for (int jj = 0; jj < size2[k]; ++jj, ++j)
      for (int ii = 0; ii < size1[j]; ++ii, ++i)
        wv.factors.insert(wv.factors.end(), {factor(c1 * w1[i]), factor(w2[j]), factor(w3[k])});
  st.units.close(18);
}

}  // namespace nivostat
