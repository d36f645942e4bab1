#include "asymptotic/asymptotic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "asymptotic/acfile.h"
#include "driver/files.h"
#include "driver/messages.h"
#include "moments/resample.h"
#include "state.h"
#include "print/pmsl.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"

namespace galvir {

namespace {

using engines::FItem;

// Zero-based position of element (a, b), b <= a, of a packed lower triangle counted from one.
size_t packed(long long a, long long b) { return static_cast<size_t>(a * (a - 1) / 2 + b - 1); }

// One pair of variables, one-based.
struct Pair {
  int i;
  int j;
  bool diagonal() const { return i == j; }
};

// The pairs of ni variables in packed order, with or without the diagonal pairs.
std::vector<Pair> pairList(int ni, bool diagonal) {
  std::vector<Pair> pairs;
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= (diagonal ? i : i - 1); ++j) pairs.push_back({i, j});
  return pairs;
}

// Kinds 3 and 5 are both correlations.
int sameKindClass(int kind) { return kind == kKindKM ? kKindCorrelations : kind; }

char pairLetter(int matrixKind) {
  if (matrixKind == kKindCovariances) return 'S';
  if (matrixKind == kKindMoments || matrixKind == kKindAugmented) return 'M';
  return 'R';
}

// Title word of the prints by requested kind.
const char* kindWord(int requestedKind) {
  if (requestedKind == kKindCovariances) return "Variances and Covariances";
  if (requestedKind == kKindKM || requestedKind == kKindCorrelations) return "Correlations";
  return "Moments";
}

int pmslKind(int requestedKind) {
  if (requestedKind == kKindCovariances) return kPrintAcovVariances;
  if (requestedKind == kKindKM || requestedKind == kKindCorrelations) return kPrintAcovCorrelations;
  return kPrintAcovMoments;
}

// W scaled by 1/N; printed when PA is set, in exponent form when an element is large.
void scaleAndPrint(State& st, std::vector<double>& w, size_t count, double n, int m,
                   const std::vector<std::string>& labels, int requestedKind, int pa) {
  bool large = false;
  for (size_t e = 0; e < count; ++e) {
    w[e] *= 1.0 / n;
    // A value below -9999 overflows the fixed form as surely as one above 9999.
    if (std::fabs(w[e]) > 9999.0) large = true;
  }
  if (pa != 0) pmsl(st, m, w, {}, "", labels, pmslKind(requestedKind) + (large ? 10 : 0));
}

// The asymptotic variances printed in blocks (PV).
void printVariances(State& st, const std::vector<double>& v, const std::vector<std::string>& labels, int wp,
                    int requestedKind) {
  const int m = static_cast<int>(labels.size());
  const int width = std::max(1, 10 - 4 * wp);
  const auto head = engines::FortranFormat::compile("(//,' Asymptotic Variances of ',A)");
  const auto names = engines::FortranFormat::compile("(/,9X,10(3X,A8))");
  const auto dashes = engines::FortranFormat::compile("(9X,10(3X,A8))");
  const auto values = engines::FortranFormat::compile("(' ',8X,10F11.5)");
  for (int first = 0; first < m; first += width) {
    const int last = std::min(m, first + width);
    std::vector<FItem> l, d, x;
    for (int p = first; p < last; ++p) {
      l.emplace_back(labels[static_cast<size_t>(p)]);
      d.emplace_back(std::string("--------"));
      x.emplace_back(v.at(static_cast<size_t>(p)));
    }
    const auto emit = [&st](const engines::FortranFormat& f, const std::vector<FItem>& items) {
      for (const std::string& r : f.write(items)) report(st, r);
    };
    emit(head, {std::string(kindWord(requestedKind))});
    emit(names, l);
    emit(dashes, d);
    emit(values, x);
  }
}

std::vector<std::string> pairLabels(int ni, bool diagonal, int matrixKind) {
  std::vector<std::string> labels;
  for (const Pair& p : pairList(ni, diagonal)) labels.push_back(pairLabel(pairLetter(matrixKind), p.i, p.j));
  return labels;
}

// The work file of the covariance block, on a unit of its own in the run's scratch folder
// (removed when the run ends); 0 when it cannot be opened.
int scratchUnit(State& st) {
  int unit = 0;
  try {
    if (lfile(st, scratchFile(st, "CSCRATCH"), unit, 5) != 0) return 0;
  } catch (const engines::IoError& e) {
    report(st, std::string(" The work file CSCRATCH cannot be opened: ") + e.what());
    return 0;
  }
  return unit;
}

// Refusal of a combination whose values cannot be written consistently: the data pass formed
// moments or covariances (fixed variables present) for a problem that asked for another kind.
void refuseKindChange(State& st) {
  report(st, "");
  report(st, " W_A_R_N_I_N_G: The asymptotic covariances and variances are not available");
  report(st, std::string(16, ' ') + "for this matrix type when fixed variables are present.");
  report(st, std::string(16, ' ') + "No asymptotic covariance or variance file is written.");
}

}  // namespace

bool diagonalPairs(int requestedKind) {
  return requestedKind != kKindKM && requestedKind != kKindCorrelations;
}

long long pairCount(long long ni, bool diagonal) { return ni * (ni - 1) / 2 + (diagonal ? ni : 0); }

std::string pairLabel(char letter, int i, int j) {
  const char* format = i < 10 ? "(2X,A2,I1,',',I1,')')" : j < 10 ? "(1X,A2,I2,',',I1,')')" : "(A2,I2,',',I2,')')";
  const auto records =
      engines::fwrite(format, {FItem(std::string{letter, '('}), FItem(int64_t{i}), FItem(int64_t{j})});
  return records.empty() ? std::string() : records.front();
}

double ww(int i, int j, int k, int l, const std::vector<double>& r) {
  const auto at = [&r](int x, int y) {
    const int p = std::max(x, y), q = std::min(x, y);
    return r.at(packed(p, q));
  };
  return at(i, k) * at(j, l) + at(i, l) * at(j, k);
}

int trsw(int ni, double n, int covFlag, std::vector<double>& w, const std::vector<double>& s, int varFlag,
         std::vector<double>& v, const std::vector<double>&, int kind) {
  const double d = kind == kKindCovariances ? ((n - 1.0) / n) * ((n - 1.0) / n) : 1.0;
  const long long mp = pairCount(ni, true);
  for (long long a = 1; a <= mp; ++a) {
    const double sa = s.at(static_cast<size_t>(a - 1));
    if (covFlag != 0)
      for (long long b = 1; b <= a; ++b) {
        double& x = w.at(packed(a, b));
        x = x / n - d * sa * s.at(static_cast<size_t>(b - 1));
      }
    if (varFlag != 0) {
      double& x = v.at(static_cast<size_t>(a - 1));
      x = x / n - d * sa * sa;
    }
  }
  if (kind == kKindAugmented && mp > 0) {
    if (covFlag != 0)
      for (long long b = 1; b <= mp; ++b) w.at(packed(mp, b)) = 0.0;
    if (varFlag != 0) v.at(static_cast<size_t>(mp - 1)) = 1.0;
  }
  return 0;
}

int prsw(State& st, int unit, int ni, const std::vector<double>& r, std::vector<double>& w, std::vector<double>& v,
         int varFlag, int kind) {
  const std::vector<Pair> pairs = pairList(ni, false);
  const size_t m = pairs.size();
  w.assign(m * (m + 1) / 2, 0.0);
  if (varFlag != 0 && v.size() < m) v.resize(m);
  size_t e = 0;
  for (size_t a = 0; a < m; ++a) {
    const int i = pairs[a].i, j = pairs[a].j;
    const double rij = r.at(packed(i, j));
    for (size_t b = 0; b <= a; ++b) {
      const int k = pairs[b].i, l = pairs[b].j;
      const double rkl = r.at(packed(k, l));
      const double value =
          ww(i, j, k, l, r) +
          0.5 * (0.5 * rij * rkl * (ww(i, i, k, k, r) + ww(i, i, l, l, r) + ww(j, j, k, k, r) + ww(j, j, l, l, r)) -
                 rij * (ww(i, i, k, l, r) + ww(j, j, k, l, r)) - rkl * (ww(i, j, k, k, r) + ww(i, j, l, l, r)));
      w[e++] = value;
      if (varFlag != 0 && b == a) v[a] = value;
    }
  }
  int u = unit;
  if (u == 0) {
    u = scratchUnit(st);
    if (u == 0) return 0;
    st.units.rewind(u);
  }
  writeAcFile(st, u, kind, w, w.size());
  return 0;
}

int prtw(State& st, int ni, std::vector<double>& w, std::vector<double>& v, int covUnit, int varUnit,
         int matrixKind, int wp, double n, int pa, int pv, int, const std::vector<double>& sd, int requestedKind) {
  const bool converting = sameKindClass(matrixKind) != sameKindClass(requestedKind);
  if (converting && matrixKind != kKindCorrelations) {
    refuseKindChange(st);
    return 0;
  }
  const bool diagonal = diagonalPairs(requestedKind);
  std::vector<std::string> labels;
  if (pa != 0 || pv != 0) labels = pairLabels(ni, diagonal, matrixKind);
  const size_t m = static_cast<size_t>(pairCount(ni, diagonal));
  const auto sdAt = [&sd](int i) { return sd.at(static_cast<size_t>(i - 1)); };

  // Covariance block.
  if (covUnit != 0 || pa != 0) {
    if (const int scratch = scratchUnit(st); scratch != 0) {
      const size_t count = m * (m + 1) / 2;
      std::vector<double> values(count);
      if (!converting) {
        const double factor = matrixKind == kKindCorrelations ? n : 1.0;
        for (size_t e = 0; e < count; ++e) values[e] = w.at(e) * factor;
      } else {
        // Correlations of the data pass for a covariance or moment request: W is read in order
        // as the matrix over the off-diagonal pairs.
        const std::vector<Pair> pairs = pairList(ni, true);
        size_t e = 0, next = 0;
        for (size_t a = 0; a < pairs.size(); ++a)
          for (size_t b = 0; b <= a; ++b) {
            const Pair& p = pairs[a];
            const Pair& q = pairs[b];
            const double scale = sdAt(p.i) * sdAt(p.j) * sdAt(q.i) * sdAt(q.j);
            if (!p.diagonal() && !q.diagonal()) values[e++] = n * scale * w.at(next++);
            else values[e++] = b == a ? scale : 0.0;
          }
      }
      st.units.rewind(scratch);
      writeAcFile(st, scratch, requestedKind, values, count);

      // The matrix to be written is read back from the work file.
      st.units.rewind(scratch);
      engines::ByteReader& in = st.units.reader(scratch);
      in.skip(kAcHeaderBytes);
      w.resize(count);
      for (double& x : w) x = in.f64();
      st.units.rewind(scratch);

      if (covUnit != 0) writeAcFile(st, covUnit, requestedKind, w, count);
      scaleAndPrint(st, w, count, n, static_cast<int>(m), labels, requestedKind, pa);
    }
  }

  // Variance file: N times the asymptotic variances, as in the covariance file.
  if (varUnit != 0) {
    std::vector<double> out(m);
    if (!converting) {
      const double factor = matrixKind == kKindCorrelations ? n : 1.0;
      for (size_t a = 0; a < m; ++a) out[a] = v.at(a) * factor;
    } else {
      // V holds the variances of the correlations only: converted like the diagonal of W.
      size_t next = 0;
      const std::vector<Pair> pairs = pairList(ni, true);
      for (size_t a = 0; a < m; ++a) {
        const Pair& p = pairs[a];
        const double scale = sdAt(p.i) * sdAt(p.i) * sdAt(p.j) * sdAt(p.j);
        out[a] = p.diagonal() ? scale : n * scale * v.at(next++);
      }
    }
    writeAcFile(st, varUnit, requestedKind, out, m);
  }

  if (pv != 0) {
    std::vector<std::string> shown = labels;
    if (converting) {
      // Only the variances of the correlations exist: the diagonal pairs' labels are dropped.
      shown.clear();
      const std::vector<Pair> pairs = pairList(ni, true);
      for (size_t a = 0; a < pairs.size(); ++a)
        if (!pairs[a].diagonal()) shown.push_back(labels[a]);
    }
    printVariances(st, v, shown, wp, requestedKind);
  }
  return 0;
}

int asymptoticOutputs(State& st) {
  Moments& m = st.moments;
  const int ni = st.para.ni;
  const double n = static_cast<double>(st.para.no);
  const int covUnit = st.prob.files[5], varUnit = st.prob.files[6];
  const int covFlag = covUnit + st.para.pa, varFlag = varUnit + st.para.pv;
  if (covFlag == 0 && varFlag == 0) return 0;
  if (st.pvtab.atBound > 0) {
    // a correlation at +-1 has no asymptotic variance: none is written or printed (a weight
    // matrix from it would take the bound for exact information)
    report(st, "");
    report(st, " W_A_R_N_I_N_G: No asymptotic covariance matrix or variances: " + std::to_string(st.pvtab.atBound) +
                   (st.pvtab.atBound == 1 ? " correlation is" : " correlations are") +
                   " at the bound +1 or -1 and " + (st.pvtab.atBound == 1 ? "has" : "have") + " no asymptotic variance.");
    if (covUnit != 0 || varUnit != 0) st.fatalStop = 1;
    return 0;
  }
  if (m.kind == kKindCorrelations && m.ncont == ni) {
    prsw(st, covUnit, ni, m.matrix, m.w, m.v, varFlag, kKindCorrelations);
    // The variance file and the prints asked for on this path too.
    const std::vector<std::string> labels = pairLabels(ni, false, m.kind);
    if (varUnit != 0) writeAcFile(st, varUnit, kKindCorrelations, m.v, labels.size());
    scaleAndPrint(st, m.w, m.w.size(), n, static_cast<int>(labels.size()), labels, kKindCorrelations, st.para.pa);
    if (st.para.pv != 0) printVariances(st, m.v, labels, st.para.wp, kKindCorrelations);
    return 0;
  }
  if (m.kind != kKindCorrelations) trsw(ni, n, covFlag, m.w, m.matrix, varFlag, m.v, m.sd, m.kind);
  if (st.memread.bs > 0) return cmpw(st);
  return prtw(st, ni, m.w, m.v, covUnit, varUnit, m.kind, st.para.wp, n, st.para.pa, st.para.pv, m.ncont, m.sd,
              m.requested);
}

void fourthMomentSums(const std::vector<double>& data, int ni, int kind, int covFlag, std::vector<double>& w,
                      int varFlag, std::vector<double>& v) {
  const size_t k = static_cast<size_t>(ni);
  const size_t cases = k == 0 ? 0 : data.size() / k;
  std::vector<double> mean(k, 0.0);
  if (kind == kKindCovariances && cases > 0) {
    for (size_t c = 0; c < cases; ++c)
      for (size_t i = 0; i < k; ++i) mean[i] += data[c * k + i];
    for (double& x : mean) x /= static_cast<double>(cases);
  }
  const std::vector<Pair> pairs = pairList(ni, true);
  const size_t m = pairs.size();
  if (covFlag != 0) w.assign(m * (m + 1) / 2, 0.0);
  if (varFlag != 0) v.assign(m, 0.0);
  std::vector<double> p(m);
  for (size_t c = 0; c < cases; ++c) {
    const double* x = &data[c * k];
    for (size_t a = 0; a < m; ++a) {
      const size_t i = static_cast<size_t>(pairs[a].i - 1), j = static_cast<size_t>(pairs[a].j - 1);
      p[a] = (x[i] - mean[i]) * (x[j] - mean[j]);
    }
    size_t e = 0;
    for (size_t a = 0; a < m; ++a) {
      if (covFlag != 0)
        for (size_t b = 0; b <= a; ++b) w[e++] += p[a] * p[b];
      if (varFlag != 0) v[a] += p[a] * p[a];
    }
  }
}

}  // namespace galvir
