// The survey design of DesignFit.
#include "dfitdata.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <utility>

#include "dfitmatrix.h"
#include "dfitparser.h"
#include "dfitutils.h"
#include "shared/filenames.h"
#include "shared/io_error.h"

namespace designfit {

namespace fs = std::filesystem;
using engines::UnitTable;

namespace {
// Only input that is out of order is copied and sorted. An ordered array, such as a column that
// surveysort has already arranged, is counted in one pass over neighbours with nothing allocated.
// For example, 1, 1, 2 gives 2, and n = 0 gives 0.
int distinct(const double* a, int n) {
  if (!std::is_sorted(a, a + n)) {
    std::vector<double> v(a, a + n);
    std::sort(v.begin(), v.end());
    return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
  }
  int count = n > 0 ? 1 : 0;
  for (int i = 1; i < n; ++i) count += a[i] != a[i - 1] ? 1 : 0;
  return count;
}

// Sift-down of the heap of sortri; equal keys are ordered by their companions.
void siftdown(double* keys, int32_t* comp, int root, int last) {
  auto before = [&](int a, int b) { return keys[a] < keys[b] || (keys[a] == keys[b] && comp[a] < comp[b]); };
  while (2 * root + 1 <= last) {
    int child = 2 * root + 1;
    // The test child < last keeps child + 1 inside the heap when a node has a single child.
    if (child < last && before(child, child + 1)) ++child;
    if (!before(root, child)) return;
    std::swap(keys[root], keys[child]);
    std::swap(comp[root], comp[child]);
    root = child;
  }
}
}  // namespace

int numberofstrata(const double* strata, int n) { return distinct(strata, n); }
int numberofpsus(const double* psu, int n) { return distinct(psu, n); }

namespace {
// Transposes the rows by cols row-major matrix of segments of seg doubles in place: the segment
// at (i, j) moves to place j * rows + i. Each cycle of this permutation is followed once (the
// first and the last places stay).
void transposeSegments(double* a, size_t rows, size_t cols, size_t seg) {
  const size_t size = rows * cols;
  if (rows < 2 || cols < 2) return;
  std::vector<bool> done(size, false);
  std::vector<double> held(seg);
  // With 2 rows and 3 columns, the cycle from s = 1 fills place 1 from 3, 3 from 4 and 4 from 2.
  // Place 2 would take from 1, the start, so it gets the held segment.
  for (size_t s = 1; s + 1 < size; ++s) {
    if (done[s]) continue;
    // The first copy of the cycle overwrites this segment, so it is kept until the cycle closes.
    std::copy_n(a + s * seg, seg, held.begin());
    size_t q = s;
    for (;;) {
      done[q] = true;
      const size_t j = q / rows, i = q - j * rows;
      const size_t from = i * cols + j;
      if (from == s) break;
      std::copy_n(a + from * seg, seg, a + q * seg);
      q = from;
    }
    std::copy_n(held.begin(), seg, a + q * seg);
  }
}
}  // namespace

void transpose(double* a, int rows, int cols) {
  // A single row or column has the same layout in both orders.
  if (rows < 2 || cols < 2) return;
  // blocks of B rows are turned column-major each, the blocks' columns (segments of B values)
  // then moved to their places; the rows after the last whole block are placed at the end
  constexpr size_t B = 512;
  const size_t n = static_cast<size_t>(rows), c = static_cast<size_t>(cols);
  // 1200 rows, for example, give 2 blocks, 1024 rows in whole blocks and a rest of 176. Below 512
  // rows there is no block, and the whole matrix goes through the rest path.
  const size_t blocks = n / B, whole = blocks * B, rest = n - whole;
  std::vector<double> block(std::max(B, rest) * c);
  for (size_t b = 0; b < blocks; ++b) {
    double* at = a + b * B * c;
    std::copy_n(at, B * c, block.begin());
    for (size_t i = 0; i < B; ++i)
      for (size_t j = 0; j < c; ++j) at[j * B + i] = block[i * c + j];
  }
  // Column j of block b now lies at segment b * c + j and goes to j * blocks + b. This makes each
  // column of the whole-block rows contiguous, starting at j * whole.
  transposeSegments(a, blocks, c, B);
  if (rest == 0) return;
  // The rest rows must be saved first, because spreading the columns below writes over them.
  std::copy_n(a + whole * c, rest * c, block.begin());
  // Columns move up from j * whole to j * n, so the last one goes first; ascending order would
  // overwrite columns not yet moved. Source and target can overlap, hence memmove. Each column
  // ends with a gap of rest values, filled by the loop below.
  for (size_t j = c; j-- > 1;) std::memmove(a + j * n, a + j * whole, whole * sizeof(double));
  for (size_t i = 0; i < rest; ++i)
    for (size_t j = 0; j < c; ++j) a[j * n + whole + i] = block[i * c + j];
}

void sortri(int r, double* keys, int32_t* comp) {
  // Builds the heap from the last node that has a child back to the root. For r of 0 or 1 neither
  // loop runs.
  for (int i = r / 2 - 1; i >= 0; --i) siftdown(keys, comp, i, r - 1);
  for (int last = r - 1; last > 0; --last) {
    // The largest remaining key goes to its final place, and the heap then shrinks by one so that
    // it is not touched again.
    std::swap(keys[0], keys[last]);
    std::swap(comp[0], comp[last]);
    siftdown(keys, comp, 0, last - 1);
  }
}

int sortdata(Run& run, int reorderUnit, int runUnit, int ncol, int r, double* rows, int32_t* index, int keyCol,
             double* keys) {
  // Each call starts the run-length unit again from its beginning, so a caller must read the
  // lengths of one call before making the next.
  run.units.rewind(runUnit);
  auto rowKey = [&](int i) { return rows[static_cast<size_t>(i) * ncol + keyCol - 1]; };
  double lo = 1.0E+300, hi = -1.0E+300;
  for (int i = 0; i < r; ++i) {
    lo = std::min(lo, rowKey(i));
    hi = std::max(hi, rowKey(i));
  }
  // keys already in order (ties in case order) are the sort's result as they stand: then the
  // key array is not written
  bool ordered = true;
  // Without an index the position itself is the case order, so equal neighbours count as ordered.
  for (int i = 1; i < r && ordered; ++i)
    ordered = rowKey(i - 1) < rowKey(i) || (rowKey(i - 1) == rowKey(i) && (!index || index[i - 1] < index[i]));
  const bool sorting = lo != hi && r > 1 && !ordered;
  std::vector<int32_t> own;  // the rows' positions when none are given and the rows move
  if (sorting) {
    if (!index) {
      own.resize(static_cast<size_t>(r));
      std::iota(own.begin(), own.end(), 1);
      index = own.data();
    }
    // The rows do not move yet; only the keys and the index are sorted. Until the rows are
    // reordered, sorted keys must therefore be read from keys, which is what the lambda key
    // chooses.
    for (int i = 0; i < r; ++i) keys[i] = rowKey(i);
    sortri(r, keys, index);
  }
  auto key = [&](int i) { return sorting ? keys[i] : rowKey(i); };
  engines::ByteWriter& lengths = run.units.writer(runUnit);
  int count = 0, length = 0;
  for (int i = 0; i < r; ++i) {
    // A change of key closes a run: keys 1, 1, 2 write the lengths 2 and 1 and return 2.
    if (i > 0 && key(i) != key(i - 1)) {
      lengths.i32(length);
      ++count;
      length = 0;
    }
    ++length;
  }
  // No key change follows the last run, so it is closed here. With r = 0 nothing is written and
  // the count is 0.
  if (r > 0) {
    lengths.i32(length);
    ++count;
  }
  run.units.flush(runUnit);
  if (reorderUnit != 0) {
    run.units.rewind(reorderUnit);
    engines::ByteWriter& out = run.units.writer(reorderUnit);
    // This has to come before the reordering in place, since index still refers to the rows' old
    // positions.
    for (int i = 0; i < r; ++i) out.f64s(rows + static_cast<size_t>(index ? index[i] - 1 : i) * ncol, ncol);
    run.units.flush(reorderUnit);
  }
  if (!index) return count;  // the rows stay in their order
  // the same order in place, one cycle of the permutation at a time; a visited place carries a
  // negative index until the end
  std::vector<double> held(ncol);
  auto row = [&](int i) { return rows + static_cast<size_t>(i) * ncol; };
  // Place j receives row index[j] - 1. With index 3, 1, 2 the first row is held, the third moves
  // to place 1, the second to place 3, and the held row goes to place 2.
  for (int s = 0; s < r; ++s) {
    if (index[s] < 0) continue;
    if (index[s] == s + 1) {  // a row in its place
      index[s] = -index[s];
      continue;
    }
    std::copy_n(row(s), ncol, held.begin());
    for (int j = s;;) {
      const int from = index[j] - 1;
      // The positions are one-based, so negation marks every entry; a zero could not carry the
      // mark.
      index[j] = -index[j];
      if (from == s) {
        std::copy_n(held.begin(), ncol, row(j));
        break;
      }
      std::copy_n(row(from), ncol, row(j));
      j = from;
    }
  }
  // Removes the marks, so a caller's index comes back holding the former positions.
  for (int i = 0; i < r; ++i) index[i] = -index[i];
  return count;
}

// The design unit receives the number of strata, then for each stratum its ordinal, its PSU count,
// its case count and the size of each PSU. Two cases in one PSU of the first stratum and one case
// in the second give 2, then 1, 1, 2, 2, then 2, 1, 1, 1. The ordinal is the position in sorted
// order, not the stratum's value.
CaseVector surveysort(Run& run, int ncol, int n, int stratumCol, int psuCol, CaseVector dataset) {
  run.units.open(kRunLengths, run.scratchFile("tempfile.108"), UnitTable::Form::Binary, UnitTable::Status::Replace);
  const std::unique_ptr<double[]> sortCol(new double[n]);  // pages taken only when a sort writes keys
  dataset.resize(static_cast<size_t>(ncol) * n);
  // the sorts keep their case numbers to themselves (rows in order take none)
  const int H = sortdata(run, 0, kRunLengths, ncol, n, dataset.data(), nullptr, stratumCol, sortCol.get());
  engines::ByteWriter& design = run.units.writer(kDesign);
  design.i32(H);
  auto readLengths = [&](int count) {
    run.units.rewind(kRunLengths);
    engines::ByteReader& lengths = run.units.reader(kRunLengths);
    std::vector<int32_t> v(count);
    for (int32_t& x : v) x = lengths.i32();
    return v;
  };
  // All stratum lengths are read before the loop, because the PSU sorts inside it reuse the same
  // run-length unit.
  const std::vector<int32_t> vecstrata = readLengths(H);
  size_t from = 0;
  for (int h = 0; h < H; ++h) {
    const int nh = vecstrata[h];
    // Only this stratum's slice is sorted, so cases cannot leave their stratum.
    const int a = sortdata(run, 0, kRunLengths, ncol, nh, dataset.data() + from * ncol, nullptr, psuCol, sortCol.get());
    const std::vector<int32_t> vecCluster = readLengths(a);
    design.i32(h + 1);
    design.i32(a);
    design.i32(nh);
    for (int32_t s : vecCluster) design.i32(s);
    from += nh;
  }
  run.units.close(kRunLengths, true);
  run.units.flush(kDesign);
  return dataset;
}

int cupshat(const SampleDesign& design, const double* F, double c, const double* S, const double* Q, int n, int r,
            int m, int p, int morel, double* out, const double* totals) {
  // Symmetric matrices are held as a packed lower triangle, row by row: p = 3 takes 6 values.
  const size_t np = static_cast<size_t>(p), nn = np * (np + 1) / 2;
  const bool cases = design.type == 2;  // a group is a case
  std::vector<double> THI, TH(np), T(np), V(nn, 0.0);
  auto score = [&](int i, int j) { return c * S[static_cast<size_t>(j) * n + i]; };
  int icase = 0, ipsu = 0;
  for (size_t h = 0; h < design.a.size(); ++h) {
    const int ah = design.a[h];
    // the groups of the stratum: their cases and their score totals
    THI.assign(static_cast<size_t>(ah) * np, 0.0);
    std::vector<double> weight(static_cast<size_t>(ah), 1.0);
    double SF = 0.0;
    for (int g = 0; g < ah; ++g) {
      const int count = cases ? 1 : design.size[static_cast<size_t>(ipsu + g)];
      // Supplied totals replace the summing over cases, and icase still advances past the PSU's
      // cases.
      if (totals && !cases) {
        std::copy_n(totals + static_cast<size_t>(ipsu + g) * np, np, THI.begin() + g * np);
        icase += count;
      }
      for (int k = 0; k < count && !(totals && !cases); ++k, ++icase)
        if (icase < n)
          for (int j = 0; j < p; ++j) THI[g * np + j] += score(icase, j);
      if (cases && icase - 1 < n) {
        weight[g] = F[icase - 1];
        SF += F[icase - 1];
      }
    }
    // The PSU offset must advance before the continue below, or the next stratum would read this
    // one's sizes.
    if (!cases) ipsu += ah;
    // One group shows no variation between groups, so the stratum adds nothing to V. For a single
    // PSU, divisor - 1 would also be 0.
    if (ah == 1) continue;
    const double divisor = cases ? SF : ah;
    std::fill(TH.begin(), TH.end(), 0.0);
    for (int g = 0; g < ah; ++g)
      for (int j = 0; j < p; ++j) TH[j] += THI[g * np + j];
    for (double& t : TH) t /= divisor;
    // A stratum without a sampling fraction takes 0, which means no finite-population correction.
    // With 4 PSUs and a fraction of 0.1, lambda is 0.9 * 4 / 3 = 1.2.
    const double fh = h < design.f.size() ? design.f[h] : 0.0;
    const double lambda = (1.0 - fh) * divisor / (divisor - 1.0);
    for (int g = 0; g < ah; ++g) {
      for (int j = 0; j < p; ++j) T[j] = THI[g * np + j] - TH[j];
      const double factor = lambda / weight[g];
      for (int j = 0, e = 0; j < p; ++j)
        for (int k = 0; k <= j; ++k, ++e) V[e] += factor * T[j] * T[k];
    }
  }
  prodsus(Q, V.data(), p, out);
  std::vector<int> flag(np);
  auto definite = [&] {
    checkg(p, static_cast<int>(nn), out, flag.data());
    return std::find(flag.begin(), flag.end(), -1) == flag.end();
  };
  int status = definite() ? 0 : 1;
  if (morel != 0) {
    // V and Q are symmetric, so the sum of their elementwise products over all pairs is the trace
    // of V Q.
    double tr = 0.0;
    for (int j = 1; j <= p; ++j)
      for (int k = 1; k <= p; ++k) tr += V[sindex_ij(j, k) - 1] * Q[sindex_ij(j, k) - 1];
    const double q = static_cast<double>(m) * (r + 1);
    const double kappa = std::max(tr / q, 1.0);
    int groups = 0;
    for (int ah : design.a) groups += ah;
    const double D = static_cast<double>(groups) - static_cast<double>(design.a.size()) + 1.0;
    const double delta = D > 3.0 * q - 2.0 ? r * m / (D - q) : 0.5;
    for (size_t e = 0; e < nn; ++e) out[e] += delta * kappa * Q[e];
    // The adjustment changes the matrix, so definiteness is tested again and this result replaces
    // the first.
    status = definite() ? 0 : 1;
  }
  return status;
}

void gzlmdata(Run& run, Model& model, Data& d) {
  const int* iws = model.iws.data();
  const int n = iws[41], ncol = iws[42], k = iws[3], m = iws[4];
  if (model.residuals == 1) openExport(run, kResCsv, run.exportName("_RES.CSV"), "residual output");
  if (iws[49] == 1 || iws[49] == 2) {
    const std::string name = trimmed(iws[49] == 1 ? model.samplingFile : model.populationFile);
    std::string file = engines::toSlashes(name);
    // A relative name is taken from the syntax file's directory. The two are joined without a
    // separator, so syntaxDir has to end in one.
    if (!engines::hasDrivePart(name) && !file.empty() && file[0] != '/' && !run.syntaxDir.empty())
      file = run.syntaxDir + file;
    if (const std::string refused = engines::hasDrivePart(name) ? "" : readableFile(file); !refused.empty())
      dataFail(run, refused);
    const std::string use = iws[49] == 1 ? "sampling-rate file" : "population-size file";
    if (const std::string same = syntaxFileAs(run, file, use); !same.empty()) dataFail(run, same);
    try {
      // A name with a drive part skips the readability check above and is sent straight to the
      // handler below, which falls back to the missing-file message when openFailure gives no
      // reason.
      if (engines::hasDrivePart(name) || !fs::is_regular_file(file)) throw engines::IoError("no file");
      run.units.open(kGvd, file, UnitTable::Form::Text, UnitTable::Status::Old);
    } catch (const engines::IoError& e) {
      if (const std::string why = openFailure(file, e); !why.empty()) dataFail(run, why);
      dataFail(run, name, "The file above does not exist");
    }
  }
  run.units.rewind(kDesign);
  d = Data{};
  // The columns are one-based here: with k = 1 and m = 2, STRATA is column 8 and PSU column 9. The
  // records are moved out of the model, so model.work must not be read as the data afterwards.
  d.columns = surveysort(run, ncol, n, k + m + 5, k + m + 6, std::move(model.work));
  // Leaves the design summary at its start for whoever reads it next.
  run.units.rewind(kDesign);
  // The sizes must be set before the division below, as column() and N() compute their offsets
  // from n and k.
  d.n = n;
  d.k = k;
  d.m = m;
  // the records hold the columns of the arrays in their order: the arrays take the records' place
  transpose(d.columns.data(), n, ncol);
  // Binomial counts become proportions, for example 3 events in 12 trials become 0.25. The
  // likelihood and variance code multiplies or divides by N on that basis, so dividing twice would
  // corrupt the fit.
  if (model.dist == BIN)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < n; ++i) d.column(j)[i] /= d.N()[i];
  d.scale = 1.0;
  d.psiSelector = 1;
  d.label = k == 1 ? model.cws[1] : model.cws[1].substr(0, 5);
}

}  // namespace designfit
