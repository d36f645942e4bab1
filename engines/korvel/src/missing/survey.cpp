/*
 * Turns the casewise scores of a fit into the covariance matrix that a stratified, clustered
 * sample calls for. The records gradient writes, one per case, are the input of surveysort, so
 * every case must have passed through gradient before the sort starts. The sort orders them by
 * stratum and then by cluster, keeps the group sizes in two scratch files, and leaves a score file
 * that t_estims can read straight through. From it come the PSU totals and stratum means, which
 * gmat combines into the packed result.
 */
#include "missing/survey.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shared/bytestream.h"
#include "shared/filenames.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "shared/units.h"
#include "state.h"

namespace korvel {

namespace {

// A derivative column whose part falls below this is taken as zero and left out of the score:
// three entries of 1e-6 sum to 3e-12 and are skipped.
constexpr double kNegligible = 1.0e-10;  // sum of squares of a derivative part
constexpr int kCountUnit = 108;          // "tempfile.108": the group sizes of the latest sort
constexpr int kPsuUnit = 109;            // "tempfile.109": the PSUs of every stratum

size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }
// A negative count becomes 0, since a plain cast would turn it into an enormous size.
size_t sz(int64_t n) { return static_cast<size_t>(std::max<int64_t>(n, 0)); }

// The two count files, deleted however the sort ends.
class CountFiles {
public:
  explicit CountFiles(State& st) : st_(st) {
    for (int u : {kCountUnit, kPsuUnit}) {
      const std::string path =
          engines::resolveName("tempfile." + std::to_string(u), st.curdir.text);
      st.units.open(u, path, engines::UnitTable::Form::Binary,
                    engines::UnitTable::Status::Replace);
    }
  }
  ~CountFiles() {
    for (int u : {kCountUnit, kPsuUnit}) {
      // An exception that leaves a destructor while another is in flight ends the program, so a
      // failing close is swallowed.
      try {
        st_.units.close(u, true);
      } catch (...) {
        // a scratch file that cannot be removed is left behind
      }
    }
  }
  CountFiles(const CountFiles&) = delete;
  CountFiles& operator=(const CountFiles&) = delete;

private:
  State& st_;
};

// The counts must have been flushed before this is called; sortdata flushes its count unit before
// it returns.
std::vector<int32_t> readCounts(engines::UnitTable& units, int unit, int n) {
  units.rewind(unit);
  engines::ByteReader& in = units.reader(unit);
  std::vector<int32_t> v(sz(n));
  for (int32_t& x : v) x = in.i32();
  return v;
}

}  // namespace

void gradient(int p, std::span<const double> rawvec, std::span<const double> mui,
              std::span<const double> sigmai_inv, int q, std::span<const double> deltai,
              bool design, double s, double c, double w, std::span<double> grad_i,
              std::span<double> hessi, std::span<double> sandwich, std::span<int> imui,
              std::span<int> isigmai, engines::ByteWriter& scores) {
  const size_t m = sz(int64_t{p} * (p + 1) / 2);
  const size_t r = m + sz(p);
  std::vector<double> d(sz(p)), a(sz(p)), wm(m);
  for (int k = 0; k < p; ++k) d[sz(k)] = rawvec[sz(k)] - mui[sz(k)];
  engines::matsvec(p, sigmai_inv, d, a);
  for (int i = 1; i <= p; ++i)
    for (int k = 1; k <= i; ++k) wm[at(i, k)] = a[sz(i - 1)] * a[sz(k - 1)] - sigmai_inv[at(i, k)];

  // The gradient row follows the packed triangle of order q, as the last row of a packed matrix of
  // order q + 1 would without its diagonal.
  const size_t nsym = sz(int64_t{q} * (q + 1) / 2);
  for (int j = 1; j <= q; ++j) {
    const std::span<const double> col = deltai.subspan(sz(j - 1) * r, r);
    double ss = 0.0, sm = 0.0;
    for (size_t k = 0; k < m; ++k) ss += col[k] * col[k];
    for (size_t k = m; k < r; ++k) sm += col[k] * col[k];
    imui[sz(j - 1)] = sm >= kNegligible ? 1 : 0;
    isigmai[sz(j - 1)] = ss >= kNegligible ? 1 : 0;
    double u = 0.0, t = 0.0;
    if (imui[sz(j - 1)] == 1)
      for (int k = 0; k < p; ++k) u += col[m + sz(k)] * a[sz(k)];
    if (isigmai[sz(j - 1)] == 1) engines::trsym(p, static_cast<int>(m), wm, col.first(m), t);
    const double g = w * (u + 0.5 * t);
    grad_i[sz(j - 1)] = g;
    // Summed over the cases, while grad_i is overwritten for each one; the caller clears hessi
    // before the first case.
    hessi[nsym + sz(j - 1)] += g;
  }
  // With a design this sum is left out, because gmat later fills the matrix from the PSU totals.
  if (!design)
    for (int i = 1; i <= q; ++i)
      for (int k = 1; k <= i; ++k) sandwich[at(i, k)] += grad_i[sz(i - 1)] * grad_i[sz(k - 1)];
  scores.f64s(grad_i.data(), sz(q));
  // The order matters: surveysort looks for the stratum in column q + 1 and the cluster in column
  // q + 2. The scores already carry the weight w, so the sort does not apply it again.
  for (double v : {s, c, w, 1.0}) scores.f64(v);
}

void sortri(int nrec, std::span<double> keyvec, std::span<int32_t> perm) {
  // 1-based positions as the heap arithmetic has them
  const auto key = [&](int i) -> double& { return keyvec[sz(i - 1)]; };
  const auto idx = [&](int i) -> int32_t& { return perm[sz(i - 1)]; };
  // While l is above 1 the heap is being built; after that the largest key moves to position ir
  // and the heap shrinks. With a single record ir would step from 1 to 0 and miss the exit test,
  // hence the need for two.
  int l = nrec / 2 + 1, ir = nrec;
  for (;;) {
    double hk = 0.0;
    int32_t hp = 0;
    if (l > 1) {
      --l;
      hk = key(l);
      hp = idx(l);
    } else {
      hk = key(ir);
      hp = idx(ir);
      key(ir) = key(1);
      idx(ir) = idx(1);
      if (--ir == 1) {
        key(1) = hk;
        idx(1) = hp;
        return;
      }
    }
    int i = l, j = 2 * l;
    while (j <= ir) {
      // The larger child moves up, and the held key settles where no child exceeds it. Records
      // with equal keys may change their order.
      if (j < ir && key(j) < key(j + 1)) ++j;
      if (!(hk < key(j))) break;
      key(i) = key(j);
      idx(i) = idx(j);
      i = j;
      j *= 2;
    }
    key(i) = hk;
    idx(i) = hp;
  }
}

void sortdata(engines::UnitTable& units, int rec_unit, int cnt_unit, int ncol, int nrec,
              std::span<double> recs, std::span<int32_t> perm, int key_col,
              std::span<double> keyvec, int& ngroups, int sort_flag) {
  units.rewind(cnt_unit);
  double lo = 1.0e300, hi = -1.0e300;
  for (int i = 1; i <= nrec; ++i) {
    const double k = recs[sz(int64_t{i - 1} * ncol + key_col - 1)];
    keyvec[sz(i - 1)] = k;
    if (k < lo) lo = k;
    if (k >= hi) hi = k;
  }
  // Without a sort the runs are counted in the order given, so equal keys that are not adjacent
  // form separate groups. Keys 3, 1, 3, 2 sorted give the counts 1, 1, 2 and three groups.
  if (lo != hi && nrec > 1 && sort_flag == 1) sortri(nrec, keyvec, perm);

  ngroups = 0;
  engines::ByteWriter& counts = units.writer(cnt_unit);
  if (nrec >= 1) {
    double current = keyvec[0];
    int32_t run = 0;
    for (int i = 1; i <= nrec; ++i) {
      ++run;
      if (keyvec[sz(i - 1)] != current) {
        ++ngroups;
        // The record that starts a new run has already been counted, so it is taken off the old
        // one.
        counts.i32(run - 1);
        current = keyvec[sz(i - 1)];
        run = 1;
      }
    }
    ++ngroups;
    counts.i32(run);
  }
  units.flush(cnt_unit);

  // Writing the records in sorted order and reading them back over recs avoids a second copy in
  // memory. The record file is scratch here and is overwritten from its start by each call.
  units.rewind(rec_unit);
  engines::ByteWriter& out = units.writer(rec_unit);
  for (int i = 1; i <= nrec; ++i)
    out.f64s(recs.data() + int64_t{perm[sz(i - 1)] - 1} * ncol, sz(ncol));
  units.flush(rec_unit);
  units.rewind(rec_unit);
  engines::ByteReader& in = units.reader(rec_unit);
  for (int i = 1; i <= nrec; ++i) in.f64s(recs.data() + int64_t{i - 1} * ncol, sz(ncol));
}

void gmat(int q, int H, std::span<const int32_t> ni_psu, std::span<const double> tmathi,
          std::span<const double> tmath, std::span<double> G) {
  const size_t m = sz(int64_t{q} * (q + 1) / 2);
  std::vector<double> diff(sz(q)), prod(m);
  std::fill(G.begin(), G.begin() + static_cast<std::ptrdiff_t>(m), 0.0);
  int64_t o = 0;
  for (int h = 1; h <= H; ++h) {
    std::fill(prod.begin(), prod.end(), 0.0);
    const int n = ni_psu[sz(h - 1)];
    // PSU totals 3 and 5 have mean 4 and squares summing to 2; the factor 2/1 makes that 4. For
    // one PSU the factor is 0, which avoids a division by zero.
    const double f = n >= 2 ? static_cast<double>(n) / static_cast<double>(n - 1) : 0.0;
    for (int i = 1; i <= n; ++i) {
      for (int k = 0; k < q; ++k)
        diff[sz(k)] = tmathi[sz((o + i - 1) * q + k)] - tmath[sz(int64_t{h - 1} * q + k)];
      for (int a = 1; a <= q; ++a)
        for (int b = 1; b <= a; ++b) prod[at(a, b)] += diff[sz(a - 1)] * diff[sz(b - 1)];
    }
    for (size_t j = 0; j < m; ++j) G[j] += f * prod[j];
    o += n;
  }
}

// The reader must stand at the first record, and the records must lie in PSU order, because the
// counts alone decide which total a record joins.
void t_estims(engines::ByteReader& scores, int q, int H, int C, std::span<const int32_t> ni_psu,
              std::span<const int32_t> nij_psu, std::span<double> G) {
  std::vector<double> tmathi(sz(int64_t{q} * C), 0.0), tmathij(sz(q));
  for (int p = 1; p <= C; ++p)
    for (int32_t k = 0; k < nij_psu[sz(p - 1)]; ++k) {
      scores.f64s(tmathij.data(), sz(q));
      for (int i = 0; i < q; ++i) tmathi[sz(int64_t{p - 1} * q + i)] += tmathij[sz(i)];
    }
  std::vector<double> tmath(sz(int64_t{q} * H), 0.0);
  int64_t o = 0;
  for (int h = 1; h <= H; ++h) {
    const int n = ni_psu[sz(h - 1)];
    for (int64_t p = o; p < o + n; ++p)
      for (int i = 0; i < q; ++i) tmath[sz(int64_t{h - 1} * q + i)] += tmathi[sz(p * q + i)];
    o += n;
    for (int i = 0; i < q; ++i) tmath[sz(int64_t{h - 1} * q + i)] *= 1.0 / n;
  }
  gmat(q, H, ni_psu, tmathi, tmath, G);
}

void surveysort(State& st, int score_unit, int ncol, int ncase, int& nstrata, int& npsu,
                std::span<double> sandwich, int cluster_flag) {
  engines::UnitTable& units = st.units;
  const int q = ncol - 4;
  const int strat_col = q + 1, clus_col = q + 2;
  CountFiles files(st);
  std::vector<double> dataset(sz(int64_t{ncol} * ncase)), sort_col(sz(ncase));
  std::vector<int32_t> casenumbers(sz(ncase));
  units.flush(score_unit);
  units.rewind(score_unit);
  engines::ByteReader& in = units.reader(score_unit);
  for (int k = 1; k <= ncase; ++k) {
    double* rec = dataset.data() + int64_t{k - 1} * ncol;
    in.f64s(rec, sz(ncol));
    // The case number replaces the cluster code, so no two cases of a stratum share a key and each
    // becomes a run of one.
    if (cluster_flag == 0) rec[clus_col - 1] = k;
  }

  for (int i = 0; i < ncase; ++i) casenumbers[sz(i)] = i + 1;
  sortdata(units, score_unit, kCountUnit, ncol, ncase, dataset, casenumbers, strat_col, sort_col,
           nstrata, 1);
  // Read now, because the cluster sorts below reuse the same count file.
  const std::vector<int32_t> vecstrata = readCounts(units, kCountUnit, nstrata);

  npsu = 0;
  int64_t column = 0;
  engines::ByteWriter& psu = units.writer(kPsuUnit);
  for (int h = 1; h <= nstrata; ++h) {
    const int n = vecstrata[sz(h - 1)];
    // Positions are relative to the stratum's own slice of dataset, so they restart at 1 for each
    // stratum.
    for (int i = 0; i < n; ++i) casenumbers[sz(i)] = i + 1;
    int c_h = 0;
    sortdata(units, score_unit, kCountUnit, ncol, n,
             std::span<double>(dataset).subspan(sz(column * ncol), sz(int64_t{n} * ncol)),
             casenumbers, clus_col, sort_col, c_h, cluster_flag != 0 ? 1 : 0);
    // Clusters are counted within strata: the same cluster code in two strata makes two PSUs.
    npsu += c_h;
    column += n;
    const std::vector<int32_t> vec_cluster = readCounts(units, kCountUnit, c_h);
    // Each stratum is stored as its number of PSUs followed by their sizes: clusters of 2 and 3
    // cases give 2, 2, 3.
    psu.i32(c_h);
    for (int32_t v : vec_cluster) psu.i32(v);
  }

  std::vector<int32_t> ni_psu(sz(nstrata)), nij_psu(sz(npsu));
  units.flush(kPsuUnit);
  units.rewind(kPsuUnit);
  engines::ByteReader& back = units.reader(kPsuUnit);
  size_t next = 0;
  for (int h = 0; h < nstrata; ++h) {
    ni_psu[sz(h)] = back.i32();
    for (int32_t k = 0; k < ni_psu[sz(h)]; ++k) nij_psu[next++] = back.i32();
  }

  units.rewind(score_unit);
  engines::ByteWriter& out = units.writer(score_unit);
  // The four trailing values are dropped, as t_estims reads records of exactly q reals.
  for (int k = 0; k < ncase; ++k) out.f64s(dataset.data() + int64_t{k} * ncol, sz(q));
  units.flush(score_unit);
  dataset = {};
  units.rewind(score_unit);
  t_estims(units.reader(score_unit), q, nstrata, npsu, ni_psu, nij_psu, sandwich);
}

}  // namespace korvel
