/*
 * Turns a binary solution file into score weights and applies them to the stored cases. cmpfsc
 * chooses the path, readSolution checks the file and fills a Solution, scoreWeights combines that
 * with the sample matrix, and the last loop centres, weights and writes each case. A failure
 * before the writing leads to the same warning, and the return value is 0 on every path, so
 * callers learn of it only from the report.
 */
#include "factor/scores.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "driver/files.h"
#include "driver/messages.h"
#include "shared/bytestream.h"
#include "shared/factor_scores.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/kernels.h"

namespace galvir {

namespace {

constexpr uint64_t kHeaderBytes = 612;   // the records before the parameter groups
constexpr uint64_t kGroupBytes = 60;     // one parameter group
constexpr uint64_t kCountsOffset = 216;  // p, 0, k, N
constexpr int kCorrelations = 3;         // KM
constexpr int kPolychoric = 5;           // PM

// The solution of the system file.
struct Solution {
  int p = 0, k = 0;
  std::vector<double> lambda, phi, theta;
};

// Reads the solution; false when the file cannot be read or its counts do not fit.
bool readSolution(const std::string& path, int nvar, Solution& s) {
  // The stream opens at its end so that tellg gives the file size before anything is read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  if (size < kHeaderBytes) return false;
  in.seekg(static_cast<std::streamoff>(kCountsOffset));
  engines::ByteReader r(in);
  s.p = r.i32();
  r.i32();
  s.k = r.i32();
  // These bounds hold before any size is formed, so the casts to unsigned below start from
  // positive counts.
  if (s.p != nvar || s.k < 1 || s.k > s.p) return false;
  const uint64_t p = static_cast<uint64_t>(s.p), k = static_cast<uint64_t>(s.k);
  // Lambda is full, phi and theta are lower triangles. With p = 6 and k = 2 this is 12 + 3 + 21 =
  // 36 groups, or 2160 bytes after the header. The next test divides the size instead of
  // multiplying the groups, so it cannot overflow.
  const uint64_t groups = p * k + k * (k + 1) / 2 + p * (p + 1) / 2;
  if ((size - kHeaderBytes) / kGroupBytes < groups) return false;
  in.seekg(static_cast<std::streamoff>(kHeaderBytes));
  s.lambda.assign(p * k, 0.0);
  s.phi.assign(k * (k + 1) / 2, 0.0);
  s.theta.assign(p * (p + 1) / 2, 0.0);
  for (uint64_t g = 0; g < groups; ++g) {
    // A group is five integers, one double and 32 skipped bytes: 20 + 8 + 32 = 60, which must stay
    // equal to kGroupBytes.
    r.i32();
    r.i32();
    const int mat = r.i32(), row = r.i32(), col = r.i32();
    const double v = r.f64();
    r.skip(32);
    // Elements that no accepted group names keep the 0.0 given by assign.
    if (row < 1 || col < 1) continue;
    if (mat == 2 && row <= s.p && col <= s.k) s.lambda[static_cast<size_t>(engines::ifx(s.k, row, col) - 1)] = v;
    if (mat == 5 && col <= row && row <= s.k) s.phi[static_cast<size_t>(engines::isx(row, col) - 1)] = v;
    if (mat == 7 && col <= row && row <= s.p) s.theta[static_cast<size_t>(engines::isx(row, col) - 1)] = v;
  }
  return true;
}

void notComputed(State& st) {
  report(st, "");
  report(st, " W_A_R_N_I_N_G: Factor Scores could not be computed");
}

}  // namespace

int cmpfsc(State& st) {
  const int nvar = st.para.ni;
  const Moments& m = st.moments;
  std::string path;
  if (st.fscore.iufs != 0 && st.units.connected(st.fscore.iufs)) {
    path = st.units.name(st.fscore.iufs);
    // readSolution opens the file by path with its own stream, so output still buffered in this
    // unit must reach the file first.
    st.units.flush(st.fscore.iufs);
  } else {
    path = scratchFile(st, "temp.msf");
  }
  Solution s;
  bool ok = false;
  try {
    ok = readSolution(path, nvar, s);
  } catch (const engines::IoError&) {
    ok = false;
  }
  const size_t packed = static_cast<size_t>(nvar) * (nvar + 1) / 2;
  if (!ok || m.matrix.size() < packed || m.means.size() < static_cast<size_t>(nvar) ||
      st.pass.full || st.pass.width < nvar) {
    notComputed(st);
    return 0;
  }
  std::vector<double> w;
  if (engines::scoreWeights(s.p, s.k, s.lambda, s.theta, s.phi, m.matrix,
                            engines::ThetaInverse::Generalised, w) != 0) {
    notComputed(st);
    return 0;
  }
  const bool standardized = m.kind == kCorrelations || m.kind == kPolychoric;
  // The iupsc unit is taken only when nc and iupsc are both nonzero. If the chosen unit is zero or
  // not connected, no scores are written and no warning is given.
  const int unit = st.efap.nc != 0 && st.fscore.iupsc != 0 ? st.fscore.iupsc : st.fscore.iufsc;
  if (unit != 0 && st.units.connected(unit)) {
    const engines::FortranFormat format = engines::FortranFormat::compile("(10(1X,G15.7))");
    const double missing = st.para.xmiss;
    std::vector<engines::FItem> items;
    for (int c = 0; c < st.pass.stored; ++c) {
      const double* x = st.pass.store.data() + static_cast<size_t>(c) * static_cast<size_t>(st.pass.width);
      bool absent = false;
      // The code is matched by exact equality, and one hit among the nvar variables replaces all k
      // scores.
      for (int j = 0; j < nvar; ++j) absent = absent || x[j] == missing;
      items.clear();
      for (int a = 1; a <= s.k; ++a) {
        double score = 0.0;
        for (int j = 1; j <= nvar; ++j) {
          double d = x[j - 1] - m.means[static_cast<size_t>(j - 1)];
          if (standardized) {
            // A standard deviation that is absent or not positive makes the deviation 0, so the
            // variable adds nothing and there is no division by zero.
            const double sd = j <= static_cast<int>(m.sd.size()) ? m.sd[static_cast<size_t>(j - 1)] : 0.0;
            d = sd > 0.0 ? d / sd : 0.0;
          }
          score += w[static_cast<size_t>(engines::ifx(nvar, a, j) - 1)] * d;
        }
        items.emplace_back(absent ? missing : score);
      }
      // The format holds ten values per record, so a case with k = 12 gives a record of ten and
      // one of two.
      for (const std::string& rec : format.write(items)) st.units.writeLine(unit, rec);
    }
  }
  report(st, "");
  return 0;
}

}  // namespace galvir
