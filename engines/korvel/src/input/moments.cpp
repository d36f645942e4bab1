#include "input/moments.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "input/data_lines.h"
#include "input/dsf.h"
#include "output/messages.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {

namespace {

constexpr int32_t kUnselected = -999;
constexpr double kTiny = 1.0e-8;

// Matrix kinds of slot MA.
enum : int { kMaMM = 1, kMaCM = 2, kMaKM = 3, kMaPC = 4, kMaAM = 5 };

}  // namespace

int prepareMoments(State& st, MatrixInput& in) {
  Dim& d = st.dim;
  const int nv = d.slot(slot::NV);
  const int g = st.group.w(1);
  const int ma = d.slot(slot::MA);
  const bool am = ma == kMaAM;
  const int ime = st.outp.ime() % 10;
  const bool diagonalOnly = (ime == 4 || ime == 5) && ma == kMaKM;  // WLS, DWLS with KM
  if (checkMomentBlock(st, in) != 0) return 1;
  const auto S = [&](int i, int j) -> double& { return st.work[in.s + engines::idx(i, j) - 1]; };
  const auto SD = [&](int i) -> double& { return st.work[in.sd + i - 1]; };
  const auto ME = [&](int i) -> double& { return st.work[in.me + i - 1]; };

  // 1. the case-count cell
  const double c = std::max<double>(static_cast<double>(d.slot(slot::NOBS)) - 1.0, 1.0);
  st.work[static_cast<int64_t>(d.slot(slot::OBS))] = c;

  // 2. the selection
  const int k = am ? nv + 1 : nv;
  const int nynx = d.slot(slot::IP) + d.slot(slot::IQ);
  int selected = k;  // C
  if (in.seGiven == 0) {
    for (int i = 1; i <= k; ++i) st.work.setInt(in.sel, i, i);
  } else {
    selected = 0;
    while (selected < k && st.work.getInt(in.sel, selected + 1) != kUnselected) ++selected;
    selected = std::max(selected, 1);
  }
  if (in.estimate == 0 && in.seGiven == 0) {
    d.slot(slot::IPPQ) = nv;
  } else if (in.seGiven != 0) {
    d.slot(slot::IPPQ) = std::min({selected, k, nynx});
  }

  // 3. the input moments: corrected moments from a matrix about zero, then covariances
  for (int i = 1; i <= nv; ++i) {
    for (int j = 1; j <= i; ++j) {
      if (in.mmGiven != 0) S(i, j) = (c + 1.0) / c * (S(i, j) - ME(i) * ME(j));
      if (!diagonalOnly || i == j) S(i, j) = SD(i) * S(i, j) * SD(j);
    }
  }

  // 4. the group's block of the system data file
  {
    const int64_t nv2 = static_cast<int64_t>(nv) * (nv + 1) / 2;
    std::vector<std::string> labels(static_cast<size_t>(nv));
    for (int i = 1; i <= nv; ++i)
      labels[static_cast<size_t>(i - 1)] = st.labels[d.slot(slot::VL) + nv + i - 1];
    const std::span<const double> moments(st.work.at(in.s), static_cast<size_t>(nv2));
    const std::span<const double> means(st.work.at(in.me), static_cast<size_t>(nv));
    const std::span<const double> sds(st.work.at(in.sd), static_cast<size_t>(nv));
    if (wrtdsf(st, labels, moments, means, sds, c, nv, 0, ma, g) != 0) return 1;
  }

  // 5. scaling factors and the position of the constant
  for (int i = 1; i <= nv; ++i) {
    SD(i) = 1.0;
    if (S(i, i) > kTiny && !diagonalOnly) SD(i) = 1.0 / std::sqrt(S(i, i));
  }
  if (d.slot(slot::IPPQ) == 0) d.slot(slot::IPPQ) = nv;
  int ippq = d.slot(slot::IPPQ);
  int q = ippq + 1;
  for (int i = 1; i <= std::min(ippq, k); ++i) {  // SEL has K entries; a larger IPPQ stops below
    if (st.work.getInt(in.sel, i) == nv + 1) {
      q = i;
      break;
    }
  }

  // 6. the model's variables must be among the variables to analyze; a group whose matrix has
  // fewer variables than an earlier group's model leaves IPPQ beyond its K selection entries
  if (nynx > (am ? selected + 1 : selected) || nynx > (am ? nv + 1 : nv) || ippq > k) {
    er(st, 2, 0, "Number of variables in the model exceeds number");
    return er(st, 2, 3, "of variables in the matrix to be analyzed.");
  }

  // 7. Under MA=AM the model's last variable is the constant, whose mean is 1. Raw data hold
  // no constant: the augmented matrix adds it as variable NI+1 (CONST), which the model's
  // variables must include (NY+NX counting it, or CONST on the SE line).
  if (am && in.rawData != 0) {
    if (q > ippq) {
      er(st, 2, 0, "MA=AM: the model's " + std::to_string(ippq) +
                       " variables leave out the constant, which raw data do not hold;");
      return er(st, 2, 3, "the augmented moment matrix adds it as variable " + std::to_string(nv + 1) +
                              " (CONST): count it in NY+NX or name CONST on the SE line.");
    }
  } else if (am) {
    ME(ippq) = 1.0;
  }

  // 8. the model's augmented moment matrix, packed, order IPPQ + 1
  const int64_t first = d.slot(slot::S);
  const int64_t size = (static_cast<int64_t>(ippq) + 1) * (ippq + 2) / 2;
  if (first < 1 || first + size - 1 > in.last) {
    in.need = std::max(in.need, first + size);
    return 2;
  }
  const int64_t vl = d.slot(slot::VL);
  if (vl < 1 || vl + ippq - 1 > st.labels.size() - 80)
    return er(st, 2, 1, "Not enough space for variable labels.");
  st.work.zero(first, size);
  const auto A = [&](int i, int j) -> double& { return st.work[first + engines::idx(i, j) - 1]; };
  // a selected variable is an input variable, or the constant at its own position
  const auto valid = [&](int v, int i) { return (v >= 1 && v <= nv) || (v == nv + 1 && i == q); };
  std::vector<std::string> inputLabels(static_cast<size_t>(nv + 1));
  for (int v = 1; v <= nv + 1; ++v)
    inputLabels[static_cast<size_t>(v - 1)] = st.labels[vl + nv + v - 1];
  const size_t tableSize = static_cast<size_t>(std::max(g, 1)) * static_cast<size_t>(ippq);
  if (st.selectionTable.size() < tableSize) st.selectionTable.resize(tableSize, kUnselected);

  int counted = 0;
  for (int i = 1; i <= ippq; ++i) {
    const int v = st.work.getInt(in.sel, i);
    st.selectionTable[static_cast<size_t>(g - 1) * ippq + i - 1] = v;
    if (!valid(v, i)) continue;
    ++counted;
    st.labels[vl + counted - 1] = inputLabels[static_cast<size_t>(v - 1)];
    A(q, i) = ME(v);
    if (i == q) continue;
    for (int j = 1; j <= i; ++j) {
      const int w = st.work.getInt(in.sel, j);
      if (j == q || !valid(w, j) || v > nv || w > nv) continue;
      double x = S(v, w);
      // moments about zero: from raw data those of the cases (divisor N, as the data-preparation
      // program writes them), the covariances of divisor N - 1 taken back first
      if ((ma == kMaMM || ma == kMaAM) && in.rawData != 0) x *= c / (c + 1.0);
      if (ma == kMaMM || ma == kMaAM) x += ME(v) * ME(w);
      if (ma == kMaKM) x *= SD(v) * SD(w);
      A(i, j) = x;
    }
  }

  // 9.
  ippq = counted;
  d.slot(slot::IPPQ) = ippq;
  d.slot(slot::PPQ2) = ippq * (ippq + 1) / 2;
  A(ippq + 1, ippq + 1) = 1.0;
  // 10. the moment of a constant read with the matrix is 1 (its mean, 1, is not added to it)
  if (am && in.rawData == 0 && q > ippq && ippq >= 1) A(ippq, ippq) = 1.0;
  return 0;
}

}  // namespace korvel
