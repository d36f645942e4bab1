// The data pass: the cells of every row read from the MDM file, their products, and where the column
// matrices keep them.
#include "crossed_estimator.h"

#include <bit>
#include <cstdio>
#include <cstdint>
#include <sys/resource.h>
#include <unistd.h>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"

namespace trv::txk2::crossed {

namespace {

// The memory the run may still take: the smaller of the system's available
// memory and the room left under the address-space limit.
double available_memory() {
  double bytes = 0.0;
  if (std::FILE* in = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
      long kb = 0;
      if (std::sscanf(line, "MemAvailable: %ld kB", &kb) == 1) bytes = static_cast<double>(kb) * 1024.0;
    }
    std::fclose(in);
  }
  if (bytes <= 0.0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    bytes = pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 1.0e300;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    double used = 0.0;
    if (std::FILE* in = std::fopen("/proc/self/statm", "r")) {
      long pages = 0;
      if (std::fscanf(in, "%ld", &pages) == 1) used = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
      std::fclose(in);
    }
    bytes = std::min(bytes, std::max(0.0, static_cast<double>(limit.rlim_cur) - used));
  }
  return bytes;
}

}  // namespace

void CrossedEstimator::fold_row(RowProducts& row, const Vec& x, const Vec& w, const Vec& zz, const Vec& y) {
  const int p = f_.p, r = f_.r, c = f_.c, n = row.n;
  const bool cumulative = s_.deflection == 2;
  row.wtw.assign(z(r * r), 0.0);
  row.wtx.assign(z(r * p), 0.0);
  row.wty.assign(z(r), 0.0);
  mat_mul_at_b_add(r, n, r, w.data(), w.data(), row.wtw.data());
  mat_mul_at_b_add(r, n, p, w.data(), x.data(), row.wtx.data());
  mat_mul_at_b_add(r, n, 1, w.data(), y.data(), row.wty.data());
  mat_mul_at_b_add(p, n, p, x.data(), x.data(), f_.xtx.data());
  mat_mul_at_b_add(p, n, 1, x.data(), y.data(), f_.xty.data());
  const int t = static_cast<int>(row.touched.size());
  row.utw.assign(z(t * c * r), 0.0);
  // Suffix sums of W and X: the cells a column effect stays in force for.
  Vec wsum(z(r), 0.0), xsum(z(p), 0.0);
  for (int s = n - 1; s >= 0; --s) {
    if (cumulative) {
      for (int a = 0; a < r; ++a) wsum[z(a)] += w[z(s * r + a)];
      for (int a = 0; a < p; ++a) xsum[z(a)] += x[z(s * p + a)];
    } else {
      std::copy(w.begin() + s * r, w.begin() + (s + 1) * r, wsum.begin());
      std::copy(x.begin() + s * p, x.begin() + (s + 1) * p, xsum.begin());
    }
    const int k = row.columns[z(s)];
    const double* zs = zz.data() + s * c;
    mat_mul_add(c, 1, r, zs, wsum.data(), row.utw.data() + row.slot[z(s)] * c * r);
    mat_mul_add(c, 1, p, zs, xsum.data(), f_.utx.data() + static_cast<long>(k) * c * p);
    if (!f_.column_cells.empty()) ++f_.column_cells[z(k)];
  }
  const long tc = static_cast<long>(t) * c;
  accumulate_column_products(s_.deflection, c, n, zz.data(), y.data(), row.columns.data(), f_.uty.data(),
                             [&](int s, int a, int i, int b, double v) {
                               // Only the lower triangle is kept.
                               if (static_cast<long>(row.columns[z(s)]) * c + a < static_cast<long>(row.columns[z(i)]) * c + b) return;
                               // Independent effects meet only within a column's block.
                               const std::size_t at =
                                   cumulative ? row.places[z((row.slot[z(s)] * c + a) * tc + row.slot[z(i)] * c + b)]
                                              : f_.block_places[z((static_cast<long>(row.columns[z(s)]) * c + a) * c + b)];
                               f_.utu[at] += v;
                             });
  for (int i = 0; i < n; ++i) f_.yy += y[z(i)] * y[z(i)];
}

void CrossedEstimator::fold_all(const std::vector<Vec>* ys, const std::vector<Vec>* root_weights) {
  const int p = f_.p, r = f_.r, c = f_.c, n1 = s_.mdm.n1, nr = s_.mdm.nr, nc = s_.mdm.nc;
  std::fill(f_.xtx.begin(), f_.xtx.end(), 0.0);
  std::fill(f_.xty.begin(), f_.xty.end(), 0.0);
  std::fill(f_.utu.begin(), f_.utu.end(), 0.0);
  std::fill(f_.uty.begin(), f_.uty.end(), 0.0);
  std::fill(f_.utx.begin(), f_.utx.end(), 0.0);
  std::fill(f_.column_cells.begin(), f_.column_cells.end(), 0);
  f_.yy = 0.0;
  Vec x, w, zz, y;
  for (long j = 0; j < f_.J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    const int n = row.n;
    x.assign(z(n * p), 0.0);
    w.assign(z(n * r), 0.0);
    zz.assign(z(n * c), 0.0);
    y.assign(z(n), 0.0);
    const double* sw = root_weights != nullptr ? (*root_weights)[z(j)].data() : nullptr;
    build_cell_design(s_, n, row.cells.data(), n1, f_.row_data.data() + j * nr, f_.column_data.data(), nc,
                      row.columns.data(), sw, x.data(), w.data(), zz.data());
    for (int i = 0; i < n; ++i) {
      y[z(i)] = ys != nullptr ? (*ys)[z(j)][z(i)] : row.cells[z(i * n1 + s_.outcome - 1)];
      if (sw != nullptr) y[z(i)] *= sw[i];
    }
    fold_row(row, x, w, zz, y);
  }
}

void CrossedEstimator::read_data() {
  ByteReader& in = *e_.mdm_in;
  const CrossMdm& mdm = s_.mdm;
  const int n1 = mdm.n1, nr = mdm.nr, nc = mdm.nc;
  const int p = f_.p, c = f_.c;
  f_.J = mdm.rows;
  f_.K = mdm.columns;
  kc_ = static_cast<int>(f_.K) * c;
  f_.xtx.assign(z(p * p), 0.0);
  f_.xty.assign(z(p), 0.0);
  f_.uty.assign(z(kc_), 0.0);
  f_.utx.assign(z(static_cast<long>(kc_) * p), 0.0);
  f_.column_cells.assign(z(f_.K), 0);
  Vec l1_means(z(n1)), unused(z(nr + nc));
  try {
    for (double& m : l1_means) m = in.read_f64();
    level1_means_ = l1_means;
    for (double& m : unused) m = in.read_f64();
    const std::size_t id_size = mdm.numeric_ids ? 8 : name_field_size;
    f_.row_ids.resize(z(f_.J));
    for (std::string& id : f_.row_ids) id = in.read_bytes(id_size);
    f_.row_data.assign(z(f_.J * nr), 0.0);
    for (double& v : f_.row_data) v = in.read_f64();
    f_.column_ids.resize(z(f_.K));
    for (std::string& id : f_.column_ids) id = in.read_bytes(id_size);
    f_.column_data.assign(z(f_.K * nc), 0.0);
    for (double& v : f_.column_data) v = in.read_f64();
  } catch (const IoError&) {
    fatal_error(e_, 4, e_.run.mdm_name);
  }
  // Row and column variables centred on their means.
  for (int v = 1; v <= nr; ++v) {
    if (s_.row_centering.at(z(v)) == 0) continue;
    for (long j = 0; j < f_.J; ++j) f_.row_data[z(j * nr + v - 1)] -= unused[z(v - 1)];
  }
  for (int v = 1; v <= nc; ++v) {
    if (s_.column_centering.at(z(v)) == 0) continue;
    for (long k = 0; k < f_.K; ++k) f_.column_data[z(k * nc + v - 1)] -= unused[z(nr + v - 1)];
  }
  bool deletion = false;
  if (mdm.defers_deletion()) {
    for (int v = 1; v <= n1; ++v) deletion = deletion || s_.deletion_basis.at(z(v)) != 0;
  }
  f_.rows.assign(z(f_.J), RowProducts{});
  Vec cells, means(z(n1));
  f_.N = 0;
  try {
    for (long j = 0; j < f_.J; ++j) {
      RowProducts& row = f_.rows[z(j)];
      const std::int32_t n = in.read_i32();
      if (n < 0 || static_cast<std::uint64_t>(n) * (4 + 8 * static_cast<std::uint64_t>(n1)) > in.remaining()) {
        throw IoError(4, "row block");
      }
      row.columns.resize(z(n));
      for (std::int32_t& k : row.columns) {
        k = in.read_i32();
        if (k < 0 || k >= f_.K) throw IoError(4, "column index");
      }
      for (double& m : means) m = in.read_f64();
      cells.resize(z(static_cast<long>(n) * n1));
      for (double& v : cells) v = in.read_f64();
      int kept = n;
      if (deletion) {
        for (int i = n - 1; i >= 0; --i) {
          bool drop = false;
          for (int v = 1; v <= n1; ++v) {
            if (s_.deletion_basis.at(z(v)) != 0 && cells[z(i * n1 + v - 1)] == missing_value) drop = true;
          }
          if (!drop) continue;
          cells.erase(cells.begin() + i * n1, cells.begin() + (i + 1) * n1);
          row.columns.erase(row.columns.begin() + i);
          --kept;
        }
      }
      row.n = kept;
      center_within_cells(s_, kept, cells.data(), n1, row.columns.data());
      for (int v = 1; v <= n1; ++v) {
        if (s_.l1_centering.at(z(v)) != 2) continue;
        for (int i = 0; i < kept; ++i) cells[z(i * n1 + v - 1)] -= l1_means[z(v - 1)];
      }
      f_.N += kept;
      row.cells = cells;
    }
  } catch (const IoError&) {
    fatal_error(e_, 4, e_.run.mdm_name);
  }
  if (mdm.defers_deletion() && f_.N != n0_) {
    rep_printf(e_, "\nRun-time deletion has reduced the number of level-1 records to %ld\n\n", f_.N);
  }
  arrange_columns();
}

// The distinct columns of every row, the pattern of the column matrices and
// where each row's column pairs lie in it; a design whose matrices would not
// fit in memory is refused here, with the sizes it needs.
void CrossedEstimator::arrange_columns() {
  const int c = f_.c;
  double places = 0.0;
  std::vector<const std::vector<std::int32_t>*> lists;
  std::vector<int> slot_of(z(f_.K), -1);
  for (RowProducts& row : f_.rows) {
    row.touched.clear();
    row.slot.assign(z(row.n), 0);
    for (int i = 0; i < row.n; ++i) {
      int& at = slot_of[z(row.columns[z(i)])];
      if (at < 0) {
        at = static_cast<int>(row.touched.size());
        row.touched.push_back(row.columns[z(i)]);
      }
      row.slot[z(i)] = at;
    }
    for (std::int32_t k : row.touched) slot_of[z(k)] = -1;
    const double tc = static_cast<double>(row.touched.size()) * c;
    places += tc * tc * 4.0;
    lists.push_back(&row.touched);
  }
  const double q = static_cast<double>(f_.J * f_.r + kc_);
  const double fisher = s_.do_fisher != 0 ? 12.0 * q * q * 8.0 : 0.0;
  refuse_when_too_large(ColumnFactor::analysis_bytes(f_.K) + places + fisher, 0);
  f_.joint_used = false;
  f_.joint = ColumnFactor();
  if (s_.deflection != 2 && static_cast<long>(kc_) > 100 && analyse_joint(places + fisher) &&
      f_.joint.work() < 0.75 * least_work_of_v()) {
    // The rows and columns together take less work than any factor of V
    // could: V is never formed, and U'U of independent effects is block
    // diagonal.
    f_.pattern.analyse_blocks(f_.K, c);
    const double nonzeros = static_cast<double>(f_.pattern.nonzeros() + f_.joint.nonzeros());
    refuse_when_too_large(fisher + nonzeros * (4.0 * 8.0 + 28.0) + f_.joint.scratch_bytes(), nonzeros);
    place_blocks();
    f_.joint_used = true;
    place_joint();
    for (RowProducts& row : f_.rows) row.places.clear();
    return;
  }
  f_.pattern.analyse(f_.K, c, lists);
  const double nonzeros = static_cast<double>(f_.pattern.nonzeros());
  // U'U, V and its factor, the inverse on the pattern, the structure, the
  // scratch of the factorization.
  const double bytes = places + fisher + nonzeros * (4.0 * 8.0 + 28.0) + f_.pattern.scratch_bytes();
  refuse_when_too_large(bytes, nonzeros);
  place_blocks();
  const bool joint_room = !f_.pattern.dense() && f_.J + f_.K <= 20000 &&
                          bytes + ColumnFactor::analysis_bytes(f_.J + f_.K) <= available_memory();
  if (joint_room && f_.joint.order() == 0) analyse_joint(0.0);
  // The factor of V runs faster per operation (more of it lies in its dense
  // tail): the rows and columns together are taken only for a clear saving.
  if (joint_room && f_.joint.work() < 0.75 * f_.pattern.work() &&
      places * 2.0 + fisher + (nonzeros + static_cast<double>(f_.joint.nonzeros())) * (4.0 * 8.0 + 28.0) +
              std::max(f_.pattern.scratch_bytes(), f_.joint.scratch_bytes()) <=
          available_memory()) {
    f_.joint_used = true;
    if (s_.deflection != 2) {
      // V is not needed: U'U of independent effects is held by its diagonal blocks.
      f_.pattern.analyse_blocks(f_.K, c);
      place_blocks();
    }
    place_joint();
  } else {
    f_.joint = ColumnFactor();
  }
  // Where each row's column pairs lie in V: for the factor of V, and for U'U
  // under cumulative deflection (independent effects meet only within a
  // column's block, found through `block_places`).
  if (f_.joint_used && s_.deflection != 2) {
    for (RowProducts& row : f_.rows) row.places.clear();
  } else {
    for (RowProducts& row : f_.rows) f_.pattern.positions(row.touched, row.places);
  }
}

// Where the diagonal blocks lie in the column pattern; U'U on it.
void CrossedEstimator::place_blocks() {
  const int c = f_.c;
  f_.block_places.resize(z(f_.K * c * c));
  for (long k = 0; k < f_.K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) f_.block_places[z((k * c + a) * c + b)] = f_.pattern.position(k * c + a, k * c + b);
    }
  }
  f_.utu = f_.pattern.zeros();
}

// The pattern of the rows and columns together (order Jr + Kc, rows first):
// a row joins its columns (and, under cumulative deflection, its columns one
// another).  Only tried while its search is cheap (it scans every node at
// every step) and fits in memory beside `bytes`; false when not tried.
bool CrossedEstimator::analyse_joint(double bytes) {
  const long J = f_.J, K = f_.K;
  if (J + K > 20000 || bytes + ColumnFactor::analysis_bytes(J + K) > available_memory()) return false;
  std::vector<int> sizes(z(J), f_.r);
  sizes.resize(z(J + K), f_.c);
  std::vector<std::vector<std::int32_t>> cliques;
  std::vector<std::pair<std::int32_t, std::int32_t>> edges;
  for (long j = 0; j < J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    std::vector<std::int32_t> nodes;
    for (std::int32_t k : row.touched) {
      nodes.push_back(static_cast<std::int32_t>(J + k));
      edges.emplace_back(static_cast<std::int32_t>(j), static_cast<std::int32_t>(J + k));
    }
    if (s_.deflection == 2) cliques.push_back(std::move(nodes));
  }
  f_.joint.analyse_graph(sizes, cliques, edges);
  return true;
}

// A lower bound of the work of any factor of V: the factor holds at least the
// elements of V's lower triangle (the diagonal blocks and the blocks of the
// pairs of columns that share a row), and the sum of its squared column
// lengths is at least the square of their sum over the order.
double CrossedEstimator::least_work_of_v() const {
  const long K = f_.K, words = (K + 63) / 64;
  const int c = f_.c;
  std::vector<std::uint64_t> meets(z(K * words), 0), mask(z(words), 0);
  for (const RowProducts& row : f_.rows) {
    for (std::int32_t k : row.touched) mask[z(k / 64)] |= std::uint64_t{1} << (k % 64);
    for (std::int32_t k : row.touched) {
      std::uint64_t* bits = meets.data() + k * words;
      for (long w = 0; w < words; ++w) bits[w] |= mask[z(w)];
    }
    for (std::int32_t k : row.touched) mask[z(k / 64)] = 0;
  }
  double pairs = 0.0;
  for (long k = 0; k < K; ++k) {
    const std::uint64_t* bits = meets.data() + k * words;
    long n = 0;
    for (long w = 0; w < words; ++w) n += bit_count(bits[w]);
    if ((bits[k / 64] >> (k % 64)) & 1U) --n;
    pairs += static_cast<double>(n);
  }
  pairs /= 2.0;
  const double order = static_cast<double>(kc_);
  const double lower = static_cast<double>(K) * c * (c + 1) / 2.0 + pairs * c * c;
  return lower * lower / order;
}

// Where each row's blocks and the columns' diagonal blocks lie in the
// pattern of the rows and columns together, and U'U's elements in it.
void CrossedEstimator::place_joint() {
  const long J = f_.J, K = f_.K;
  const int r = f_.r, c = f_.c;
  const long base = J * r;
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    const long tc = static_cast<long>(row.touched.size()) * c;
    row.joint_places.resize(z(r * r + tc * r));
    for (int e = 0; e < r; ++e) {
      for (int g = 0; g < r; ++g) row.joint_places[z(e * r + g)] = f_.joint.position(j * r + e, j * r + g);
    }
    for (long a = 0; a < tc; ++a) {
      const long column = base + row.touched[z(a / c)] * c + a % c;
      for (int e = 0; e < r; ++e) row.joint_places[z(r * r + a * r + e)] = f_.joint.position(column, j * r + e);
    }
  }
  f_.joint_block_places.resize(z(K * c * c));
  for (long k = 0; k < K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) {
        f_.joint_block_places[z((k * c + a) * c + b)] = f_.joint.position(base + k * c + a, base + k * c + b);
      }
    }
  }
  f_.utu_joint.clear();
  f_.pattern.each([&](long a, long b, std::size_t at) {
    if (f_.joint.holds(base + a, base + b)) f_.utu_joint.emplace_back(at, f_.joint.position(base + a, base + b));
  });
}

// x = V^-1 x with the factor of the E-step (of V, or of the rows and columns together).
void CrossedEstimator::solve_v(const Vec& factor, double* x) const {
  if (!f_.joint_used) {
    f_.pattern.solve(factor, x);
    return;
  }
  const long base = f_.J * f_.r;
  Vec whole(z(base + kc_), 0.0);
  std::copy(x, x + kc_, whole.begin() + base);
  f_.joint.solve(factor, whole.data());
  std::copy(whole.begin() + base, whole.end(), x);
}

void CrossedEstimator::refuse_when_too_large(double bytes, double nonzeros) {
  const double available = available_memory();
  if (bytes <= available) return;
  const double mb = 1024.0 * 1024.0;
  std::string text = "The model of " + std::to_string(f_.J) + " rows and " + std::to_string(f_.K) +
                     " columns is too large for the memory available:\n";
  char line[200];
  if (nonzeros > 0.0) {
    std::snprintf(line, sizeof line, "its column matrices hold %.0f non-zero elements and need %.0f MB", nonzeros,
                  bytes / mb);
  } else {
    std::snprintf(line, sizeof line, "arranging its %ld columns needs %.0f MB", f_.K, bytes / mb);
  }
  text += line;
  std::snprintf(line, sizeof line, "%s, where %.0f MB are available.\n",
                s_.do_fisher != 0 ? " (with the standard errors of DOFISHER:)" : "", available / mb);
  text += line;
  rep_printf(e_, "%s", text.c_str());
  if (!e_.report.is_console) con_printf(e_, "%s", text.c_str());
  error_stop(e_);
}

}  // namespace trv::txk2::crossed
