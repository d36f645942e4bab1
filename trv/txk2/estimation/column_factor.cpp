/*
 * Factors a sparse symmetric matrix as L D L' and gives solutions and inverse elements from the
 * factor. An analysis first fixes the pattern: an elimination order plus, per column of the lower
 * triangle, ascending row lists with the diagonal first. Callers then keep the numbers in plain
 * vectors laid out like `row_index_`, finding places through `position` or `positions`; `factor`
 * overwrites such a vector, and `solve` and `selected_inverse` read the result. Trailing columns
 * that hold every later row form a dense tail handled in blocks. In dense mode `factor` leaves the
 * inverse itself, so the later steps become a product or a copy.
 */
#include "column_factor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "base/matrix.h"
#include "estimation/dense_tail.h"

namespace trv::txk2 {

namespace {

std::size_t z(long i) { return static_cast<std::size_t>(i); }

}  // namespace

int bit_count(std::uint64_t x) {
  // the bits summed in pairs, nibbles and bytes (the library's popcount is a call where the
  // processor's instruction is not assumed)
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  // The multiplication adds the eight byte counts into the top byte, which the shift brings down.
  // The largest sum, 64, fits in a byte, so no carry is lost. For 0xFF the steps give 0xAA, 0x44,
  // 0x08 and then 8.
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

namespace {

// target |= bits over `words` words; the bits set in the result.
template <class Count>
[[gnu::always_inline]] inline long merge_body(std::uint64_t* target, const std::uint64_t* bits, long words, Count count) {
  long n = 0;
  for (long w = 0; w < words; ++w) {
    target[w] |= bits[w];
    n += count(target[w]);
  }
  return n;
}

#if defined(__x86_64__)
// Built with the popcnt instruction, so it may be called only after `has_popcnt` has returned
// true; `merge` keeps to that.
[[gnu::target("popcnt")]] long merge_popcnt(std::uint64_t* target, const std::uint64_t* bits, long words) {
  return merge_body(target, bits, words, [](std::uint64_t x) { return __builtin_popcountll(x); });
}
bool has_popcnt() {
  static const bool yes = __builtin_cpu_supports("popcnt");
  return yes;
}
#else
// Present so that `merge` compiles on other processors; `has_popcnt` is false there, so the 0 is
// never used as a count.
long merge_popcnt(std::uint64_t*, const std::uint64_t*, long) { return 0; }
bool has_popcnt() { return false; }
#endif

long merge(std::uint64_t* target, const std::uint64_t* bits, long words) {
  if (has_popcnt()) return merge_popcnt(target, bits, words);
  return merge_body(target, bits, words, bit_count);
}

}  // namespace

// Estimates the memory of the analysis before it is run: the bit rows of `analyse_graph`, one bit
// per pair of columns rounded up to whole words, plus a flat 64 bytes per column. For 100 columns
// a row takes 2 words, giving 1600 + 6400 = 8000 bytes. The sum is done in double so that large
// counts do not overflow.
double ColumnFactor::analysis_bytes(long columns) {
  const double words = static_cast<double>((columns + 63) / 64);
  return static_cast<double>(columns) * words * 8.0 + static_cast<double>(columns) * 64.0;
}

// Each list in `touched` names columns that occur together, so all pairs within it become nonzero
// blocks of c by c elements. Small problems, with columns * c up to `dense_up_to`, skip the
// ordering and take the full lower triangle; the lists are not read then.
void ColumnFactor::analyse(long columns, int c, const std::vector<const std::vector<std::int32_t>*>& touched,
                           long dense_up_to) {
  const long K = columns;
  c_ = c;
  if (K * c <= dense_up_to) {
    dense_ = true;
    n_ = K * c;
    permutation_.resize(z(n_));
    inverse_.resize(z(n_));
    // The full triangle in the original order: column j holds rows j to n - 1. With 3 columns and
    // c = 2, n is 6, the columns start at 0, 6, 11, 15, 18 and 20, and 21 elements are stored.
    column_start_.assign(z(n_ + 1), 0);
    row_index_.clear();
    for (long j = 0; j < n_; ++j) {
      permutation_[z(j)] = inverse_[z(j)] = j;
      column_start_[z(j)] = row_index_.size();
      for (long i = j; i < n_; ++i) row_index_.push_back(static_cast<std::int32_t>(i));
    }
    column_start_[z(n_)] = row_index_.size();
    return;
  }
  std::vector<std::vector<std::int32_t>> cliques;
  for (const std::vector<std::int32_t>* list : touched) cliques.push_back(*list);
  analyse_graph(std::vector<int>(z(K), c), cliques, {});
}

// Orders the nodes and builds the pattern of L, fill included, by playing the elimination through
// on a graph. Node k stands for `sizes[k]` scalar rows, and both `cliques` and `edges` add links
// between nodes. It leaves `c_` alone, so `positions`, which relies on `c_`, belongs with
// `analyse` and `analyse_blocks`.
void ColumnFactor::analyse_graph(const std::vector<int>& sizes, const std::vector<std::vector<std::int32_t>>& cliques,
                                 const std::vector<std::pair<std::int32_t, std::int32_t>>& edges) {
  dense_ = false;
  const long K = static_cast<long>(sizes.size());
  const long words = (K + 63) / 64;
  // The elimination graph of the nodes as bit rows.
  std::vector<std::uint64_t> adjacent(z(K * words), 0);
  auto row_of = [&](long k) { return adjacent.data() + k * words; };
  // Sets the link in both rows, as the elimination reads a neighbour's row as well as the node's
  // own. Node 130, for example, is bit 2 of word 2.
  auto join = [&](std::int32_t a, std::int32_t b) {
    row_of(a)[b / 64] |= std::uint64_t{1} << (b % 64);
    row_of(b)[a / 64] |= std::uint64_t{1} << (a % 64);
  };
  for (const std::vector<std::int32_t>& list : cliques) {
    for (std::size_t x = 0; x < list.size(); ++x) {
      for (std::size_t y = x + 1; y < list.size(); ++y) {
        // A node listed twice must not be linked to itself: the degrees count set bits, and a
        // diagonal bit would add a false neighbour.
        if (list[x] != list[y]) join(list[x], list[y]);
      }
    }
  }
  for (const auto& [a, b] : edges) {
    if (a != b) join(a, b);
  }
  auto count = [&](long k) {
    long n = 0;
    const std::uint64_t* bits = row_of(k);
    for (long w = 0; w < words; ++w) n += bit_count(bits[w]);
    return n;
  };
  // Degrees count neighbouring nodes, not their scalar rows, so `sizes` has no influence on the
  // order.
  std::vector<long> degree(z(K));
  for (long k = 0; k < K; ++k) degree[z(k)] = count(k);
  std::vector<char> done(z(K), 0);
  std::vector<long> position_of(z(K), 0), node_at(z(K), 0);
  std::vector<std::vector<std::int32_t>> node_rows(z(K));
  // Minimum degree, the lowest node first among equals; the neighbours of a
  // node when it is eliminated are the rows of its columns of L.
  for (long step = 0; step < K; ++step) {
    long v = -1;
    for (long k = 0; k < K; ++k) {
      // The strict comparison keeps the lowest node among equals, which makes the order, and with
      // it the rounding of later results, repeatable.
      if (!done[z(k)] && (v < 0 || degree[z(k)] < degree[z(v)])) v = k;
    }
    std::vector<std::int32_t>& rows = node_rows[z(v)];
    // Nodes eliminated earlier were cleared from the rows of their neighbours, so the bits left in
    // v's row are exactly the nodes still to come. These are the blocks below the diagonal in v's
    // columns of L.
    const std::uint64_t* bits = row_of(v);
    for (long w = 0; w < words; ++w) {
      std::uint64_t word = bits[w];
      while (word != 0) {
        const int b = std::countr_zero(word);
        rows.push_back(static_cast<std::int32_t>(w * 64 + b));
        word &= word - 1;
      }
    }
    for (std::int32_t u : rows) {
      // u joins v's neighbours; u's row held v and now holds u itself
      std::uint64_t* target = row_of(u);
      // The merged row counts u (from v's row) and v (from u's own), neither of which is a
      // neighbour of u any more, hence the 2. If v = 0 has neighbours {1, 2} and u = 1 has {0, 3},
      // the union {0, 1, 2, 3} counts 4 and the new degree is 2, for nodes 2 and 3. The two lines
      // below clear the same two bits.
      degree[z(u)] = merge(target, bits, words) - 2;
      target[u / 64] &= ~(std::uint64_t{1} << (u % 64));
      target[v / 64] &= ~(std::uint64_t{1} << (v % 64));
    }
    done[z(v)] = 1;
    position_of[z(v)] = step;
    node_at[z(step)] = v;
  }
  // The bit rows grow with the square of the node count; they are given back before the row lists
  // are expanded to scalars, so the two do not add up at the peak.
  adjacent.clear();
  adjacent.shrink_to_fit();
  // Scalar indices: node v holds sizes[v] of them, from its offset in the
  // original order and from its start in the elimination order.
  std::vector<long> offset(z(K + 1), 0), start(z(K), 0);
  for (long k = 0; k < K; ++k) offset[z(k + 1)] = offset[z(k)] + sizes[z(k)];
  n_ = offset[z(K)];
  long next = 0;
  for (long step = 0; step < K; ++step) {
    start[z(node_at[z(step)])] = next;
    next += sizes[z(node_at[z(step)])];
  }
  // `permutation_` takes a place in the elimination order to the original index and `inverse_`
  // goes the other way. With sizes {1, 2} and node 1 eliminated first, the starts are 2 and 0,
  // `permutation_` is {1, 2, 0} and `inverse_` is {2, 0, 1}.
  permutation_.assign(z(n_), 0);
  inverse_.assign(z(n_), 0);
  for (long k = 0; k < K; ++k) {
    for (int a = 0; a < sizes[z(k)]; ++a) {
      permutation_[z(start[z(k)] + a)] = offset[z(k)] + a;
      inverse_[z(offset[z(k)] + a)] = start[z(k)] + a;
    }
  }
  column_start_.assign(z(n_ + 1), 0);
  row_index_.clear();
  for (long step = 0; step < K; ++step) {
    const long v = node_at[z(step)];
    std::vector<std::int32_t>& rows = node_rows[z(v)];
    // Rows must ascend in elimination order: the binary searches in `position`, `holds` and
    // `first_in_tail` and the forward scan in `selected_inverse` depend on it. The node's own rows
    // go in before these, since its neighbours are eliminated later, which also puts the diagonal
    // first in each column.
    std::sort(rows.begin(), rows.end(), [&](std::int32_t x, std::int32_t y) { return start[z(x)] < start[z(y)]; });
    for (int a = 0; a < sizes[z(v)]; ++a) {
      const long j = start[z(v)] + a;
      column_start_[z(j)] = row_index_.size();
      for (int b = a; b < sizes[z(v)]; ++b) row_index_.push_back(static_cast<std::int32_t>(start[z(v)] + b));
      for (std::int32_t u : rows) {
        for (int b = 0; b < sizes[z(u)]; ++b) row_index_.push_back(static_cast<std::int32_t>(start[z(u)] + b));
      }
    }
    rows.clear();
    rows.shrink_to_fit();
  }
  column_start_[z(n_)] = row_index_.size();
  finish();
}

// Pattern of a block diagonal matrix, with one full c by c triangle per column and no reordering,
// as no fill can arise. For c = 3, scalar column 4 lies in block 1 and holds rows 4 and 5.
void ColumnFactor::analyse_blocks(long columns, int c) {
  dense_ = false;
  c_ = c;
  n_ = columns * c;
  permutation_.resize(z(n_));
  inverse_.resize(z(n_));
  column_start_.assign(z(n_ + 1), 0);
  row_index_.clear();
  for (long j = 0; j < n_; ++j) {
    permutation_[z(j)] = inverse_[z(j)] = j;
    column_start_[z(j)] = row_index_.size();
    for (long i = j; i < (j / c + 1) * c; ++i) row_index_.push_back(static_cast<std::int32_t>(i));
  }
  column_start_[z(n_)] = row_index_.size();
  finish();
}

// Derives from the finished pattern what the numeric steps need: the start of the dense tail, its
// sizes for `scratch_bytes`, and access by rows. The last column holds just its diagonal, so a
// nonempty matrix has a tail of at least one column. With column lengths 2, 2, 3, 2, 1 the walk
// back accepts lengths 1, 2 and 3, then stops at column 1, which would need 4, so `tail_` is 2.
void ColumnFactor::finish() {
  // The dense tail: the last columns, each holding every row after it.
  tail_ = n_;
  while (tail_ > 0 && static_cast<long>(column_start_[z(tail_)] - column_start_[z(tail_ - 1)]) == n_ - tail_ + 1) --tail_;
  tail_entries_ = 0;
  with_tail_ = 0;
  for (long k = 0; k < tail_; ++k) {
    const std::size_t in_tail = column_start_[z(k + 1)] - first_in_tail(k);
    tail_entries_ += in_tail;
    with_tail_ += in_tail > 0 ? 1 : 0;
  }
  // Row lists of the elements left of the diagonal.
  row_start_.assign(z(n_ + 1), 0);
  // Counting into the slot after the row's own lets the running sum below turn the counts into
  // starts.
  for (long j = 0; j < n_; ++j) {
    for (std::size_t p = column_start_[z(j)] + 1; p < column_start_[z(j + 1)]; ++p) ++row_start_[z(row_index_[p]) + 1];
  }
  for (long i = 0; i < n_; ++i) row_start_[z(i + 1)] += row_start_[z(i)];
  row_column_.assign(row_start_[z(n_)], 0);
  row_position_.assign(row_start_[z(n_)], 0);
  std::vector<std::size_t> fill(row_start_.begin(), row_start_.end() - 1);
  // Going through the columns in order leaves each row's list ascending by column. `row_position_`
  // keeps where the element sits in the column storage, so `factor` can start in column k directly
  // at row j.
  for (long j = 0; j < n_; ++j) {
    for (std::size_t p = column_start_[z(j)] + 1; p < column_start_[z(j + 1)]; ++p) {
      const std::size_t at = fill[z(row_index_[p])]++;
      row_column_[at] = static_cast<std::int32_t>(j);
      row_position_[at] = p;
    }
  }
}

// A measure of the cost of a factorization: the squared column lengths summed, the diagonal
// included. A full triangle of order 3 gives 9 + 4 + 1 = 14.
double ColumnFactor::work() const {
  double sum = 0.0;
  for (long j = 0; j < n_; ++j) {
    const double m = static_cast<double>(column_start_[z(j + 1)] - column_start_[z(j)]);
    sum += m * m;
  }
  return sum;
}

// The size of one vector of values on this pattern, 8 bytes per element; the index arrays are not
// included.
double ColumnFactor::bytes() const {
  return static_cast<double>(row_index_.size()) * 8.0;
}

// Takes original scalar indices in either order; only the lower triangle in elimination order is
// stored, hence the swap after the mapping. A tail column holds every row from its diagonal on, so
// the place there is plain arithmetic, while other columns are searched. A pair outside the
// pattern throws; `holds` answers the same question without throwing.
std::size_t ColumnFactor::position(long a, long b) const {
  long i = inverse_[z(a)], j = inverse_[z(b)];
  if (i < j) std::swap(i, j);
  if (j >= tail_) return column_start_[z(j)] + z(i - j);
  const auto first = row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j)]);
  const auto last = row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j + 1)]);
  const auto at = std::lower_bound(first, last, static_cast<std::int32_t>(i));
  if (at == last || *at != i) throw std::logic_error("column pair outside the pattern");
  return static_cast<std::size_t>(at - row_index_.begin());
}

bool ColumnFactor::holds(long a, long b) const {
  long i = inverse_[z(a)], j = inverse_[z(b)];
  if (i < j) std::swap(i, j);
  if (j >= tail_) return true;
  const auto first = row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j)]);
  const auto last = row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j + 1)]);
  return std::binary_search(first, last, static_cast<std::int32_t>(i));
}

// Tabulates the places of a whole block of touched columns, so that values can be added without
// further searches. The table is symmetric, so one half is looked up and mirrored. With c = 2 and
// touched columns {2, 5}, local index 3 is scalar 5 * 2 + 1 = 11. The touched columns must be
// linked pairwise in the pattern, or `position` throws.
void ColumnFactor::positions(const std::vector<std::int32_t>& touched, std::vector<std::uint32_t>& out) const {
  const long c = c_, tc = static_cast<long>(touched.size()) * c;
  if (row_index_.size() > UINT32_MAX) throw std::length_error("pattern beyond 2^32 elements");
  out.resize(z(tc * tc));
  for (long a = 0; a < tc; ++a) {
    const long ga = touched[z(a / c)] * c + a % c;
    for (long b = 0; b <= a; ++b) {
      const long gb = touched[z(b / c)] * c + b % c;
      out[z(a * tc + b)] = out[z(b * tc + a)] = static_cast<std::uint32_t>(position(ga, gb));
    }
  }
}

// y = A x in the original order, for values that have not been factored, or, in dense mode, for
// the inverse that `factor` leaves. `x` and `y` must not overlap, because `y` is written while `x`
// is still being read.
void ColumnFactor::multiply(const std::vector<double>& values, const double* x, double* y) const {
  if (dense_) {
    for (long i = 0; i < n_; ++i) {
      double sum = 0.0;
      for (long j = 0; j < n_; ++j) sum += values[i >= j ? whole(i, j) : whole(j, i)] * x[j];
      y[i] = sum;
    }
    return;
  }
  std::fill(y, y + n_, 0.0);
  for (long j = 0; j < n_; ++j) {
    const long oj = permutation_[z(j)];
    const double xj = x[oj];
    std::size_t p = column_start_[z(j)];
    y[oj] += values[p] * xj;
    double sum = 0.0;
    // An element below the diagonal stands for its mirror image too: it sends x_j to row i, and
    // x_i to row j through `sum`.
    for (++p; p < column_start_[z(j + 1)]; ++p) {
      const long oi = permutation_[z(row_index_[p])];
      y[oi] += values[p] * xj;
      sum += values[p] * x[oi];
    }
    y[oj] += sum;
  }
}

// x' A x from the lower triangle: the elements off the diagonal are summed once and doubled at the
// end.
double ColumnFactor::quadratic(const std::vector<double>& values, const double* x) const {
  double diagonal = 0.0, off = 0.0;
  for (long j = 0; j < n_; ++j) {
    const double xj = x[permutation_[z(j)]];
    std::size_t p = column_start_[z(j)];
    diagonal += values[p] * xj * xj;
    double sum = 0.0;
    for (++p; p < column_start_[z(j + 1)]; ++p) sum += values[p] * x[permutation_[z(row_index_[p])]];
    off += sum * xj;
  }
  return diagonal + 2.0 * off;
}

// Overwrites the matrix with its factor: D at the head of each column and L, whose unit diagonal
// is not stored, below it. In dense mode the inverse is stored instead. When `singular` is set in
// the sparse branch, the values are left partly factored and are of no use to `solve` or
// `selected_inverse`.
ColumnFactor::Status ColumnFactor::factor(std::vector<double>& values) const {
  Status st;
  if (dense_) {
    const int n = static_cast<int>(n_);
    // At least 3 places, because elements 1 and 2 are read back below even when the triangle of
    // order 1 would need a single one.
    std::vector<double> a(z(n_ * n_), 0.0), work(z(std::max(n * (n + 1) / 2, 3)));
    for (long j = 0; j < n_; ++j) {
      for (long i = j; i < n_; ++i) a[z(i * n_ + j)] = a[z(j * n_ + i)] = values[whole(i, j)];
    }
    const int status = sym_inverse_packed(n, a.data(), a.data(), work.data(), n, n);
    st.singular = status == 1;
    st.negative_determinant = status == 2;
    st.bad_pivot = work[2] != 0.0;
    st.log_det = work[1];
    for (long j = 0; j < n_; ++j) {
      for (long i = j; i < n_; ++i) values[whole(i, j)] = a[z(i * n_ + j)];
    }
    return st;
  }
  // Updates from a column whose rows from row j on are those of column j go
  // to `local` (by place in column j), others to `x` (by row).
  std::vector<double> x(z(n_), 0.0), local;
  long negative = 0;
  for (long j = 0; j < tail_; ++j) {
    const std::size_t first = column_start_[z(j)], last = column_start_[z(j + 1)], m = last - first;
    local.assign(values.begin() + static_cast<std::ptrdiff_t>(first), values.begin() + static_cast<std::ptrdiff_t>(last));
    double* target = local.data();
    // Column j collects the updates of the earlier columns k that have row j. With d_k = 4 and
    // L(j, k) = 0.5, f is 2, and a diagonal of 5 drops by 0.5 * 2 to 4.
    for (std::size_t q = row_start_[z(j)]; q < row_start_[z(j + 1)]; ++q) {
      const long k = row_column_[q];
      const std::size_t at = row_position_[q], end = column_start_[z(k + 1)];
      const double f = values[at] * values[column_start_[z(k)]];
      const double* source = values.data() + at;
      // Fill makes the rows of column k from j on a subset of column j's rows, so equal counts
      // mean equal rows and the update can go place by place without indices.
      if (end - at == m) {
        for (std::size_t t = 0; t < m; ++t) target[t] -= source[t] * f;
      } else {
        for (std::size_t p = at; p < end; ++p) x[z(row_index_[p])] -= values[p] * f;
      }
    }
    const double d = local[0] + x[z(j)];
    // A zero pivot ends the work before the division below. It is tested exactly; a tiny pivot
    // passes.
    if (d == 0.0) {
      st.singular = true;
      return st;
    }
    values[first] = d;
    // A negative pivot is counted and left out of the sum, so `log_det` is the full log
    // determinant only when there are none.
    if (d > 0.0) {
      st.log_det += std::log(d);
    } else {
      ++negative;
    }
    x[z(j)] = 0.0;
    for (std::size_t t = 1; t < m; ++t) {
      const auto i = z(row_index_[first + t]);
      values[first + t] = (local[t] + x[i]) / d;
      // Cleared for the next column. As the updates touch no rows outside column j's pattern, this
      // leaves `x` zero throughout.
      x[i] = 0.0;
    }
  }
  if (tail_ < n_) {
    const long m = n_ - tail_;
    std::vector<double*> column = tail_columns(values.data());
    // The tail must have lost the contributions of all sparse columns before it is factored on its
    // own.
    if (tail_ > 0) subtract_sparse_updates(values, column);
    const long stop = dense_tail::factor(column.data(), m);
    for (long c = 0; c < stop; ++c) {
      const double d = column[z(c)][c];
      if (d > 0.0) {
        st.log_det += std::log(d);
      } else {
        ++negative;
      }
    }
    // Fewer pivots than columns means the tail stopped early, which is reported like a zero pivot
    // in the sparse part.
    if (stop < m) {
      st.singular = true;
      return st;
    }
  }
  // The sign of the determinant follows the parity of the negative pivots. Three of them set
  // `negative_determinant`; two leave the determinant positive, so `bad_pivot` reports that the
  // matrix is still not positive definite.
  st.negative_determinant = negative % 2 == 1;
  st.bad_pivot = negative > 0 && !st.negative_determinant;
  return st;
}

// Replaces x, in the original order, by the solution: a forward pass with L, a division by D and a
// backward pass with L', between the two permutations. In dense mode `factor` holds the inverse,
// and the product needs its own buffer since `multiply` cannot work in place.
void ColumnFactor::solve(const std::vector<double>& factor, double* x) const {
  if (dense_) {
    std::vector<double> y(z(n_));
    multiply(factor, x, y.data());
    std::copy(y.begin(), y.end(), x);
    return;
  }
  std::vector<double> y(z(n_));
  for (long j = 0; j < n_; ++j) y[z(j)] = x[permutation_[z(j)]];
  for (long j = 0; j < n_; ++j) {
    const double v = y[z(j)];
    if (v == 0.0) continue;
    for (std::size_t p = column_start_[z(j)] + 1; p < column_start_[z(j + 1)]; ++p) y[z(row_index_[p])] -= factor[p] * v;
  }
  for (long j = 0; j < n_; ++j) y[z(j)] /= factor[column_start_[z(j)]];
  for (long j = n_ - 1; j >= 0; --j) {
    double v = y[z(j)];
    for (std::size_t p = column_start_[z(j)] + 1; p < column_start_[z(j + 1)]; ++p) v -= factor[p] * y[z(row_index_[p])];
    y[z(j)] = v;
  }
  for (long j = 0; j < n_; ++j) x[permutation_[z(j)]] = y[z(j)];
}

// Computes the inverse only at the places of the pattern, without forming the rest. The tail is
// inverted first, then the sparse columns from last to first, because column j needs elements of
// the inverse from later columns alone. `inverse` must be a different vector from `factor`, which
// is read throughout.
void ColumnFactor::selected_inverse(const std::vector<double>& factor, std::vector<double>& inverse) const {
  if (dense_) {
    inverse = factor;
    return;
  }
  inverse.resize(factor.size());  // every element is set below
  if (tail_ < n_) {
    std::vector<double*> z_column = tail_columns(inverse.data());
    const std::vector<double*> l_column = tail_columns(const_cast<double*>(factor.data()));
    dense_tail::invert(l_column.data(), z_column.data(), n_ - tail_);
    if (tail_ > 0) tail_products(factor, inverse, z_column);
  }
  std::vector<double> acc;
  for (long j = tail_ - 1; j >= 0; --j) {
    const std::size_t first = column_start_[z(j)] + 1, last = column_start_[z(j + 1)];
    const std::size_t m = last - first;
    acc.assign(m, 0.0);
    // Z_ij = -sum over k of Z_ik L_kj, i and k below the diagonal of column j;
    // the terms of k in the dense tail are in place already (`tail_products`).
    const std::size_t sparse = first_in_tail(j) - first;
    for (std::size_t kk = 0; kk < sparse; ++kk) {
      const long k = row_index_[first + kk];
      const double lkj = factor[first + kk];
      // One stored Z_ik serves two sums by symmetry: times L_kj it belongs to row i, and times
      // L_ij to row k. Visiting just the rows after k therefore covers both halves.
      acc[kk] += inverse[column_start_[z(k)]] * lkj;
      std::size_t q = column_start_[z(k)] + 1;
      const std::size_t below = column_start_[z(k + 1)] - q, later = m - kk - 1;
      if (below == later) {
        // Column k holds exactly the later rows of column j.
        const double* zk = inverse.data() + q;
        const double* lj = factor.data() + first + kk + 1;
        double* a = acc.data() + kk + 1;
        // Four partial sums, joined in a fixed order at the end; another grouping would change the
        // rounding of the result.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t t = 0;
        for (; t + 4 <= later; t += 4) {
          a[t] += zk[t] * lkj;
          a[t + 1] += zk[t + 1] * lkj;
          a[t + 2] += zk[t + 2] * lkj;
          a[t + 3] += zk[t + 3] * lkj;
          s0 += zk[t] * lj[t];
          s1 += zk[t + 1] * lj[t + 1];
          s2 += zk[t + 2] * lj[t + 2];
          s3 += zk[t + 3] * lj[t + 3];
        }
        for (; t < later; ++t) {
          a[t] += zk[t] * lkj;
          s0 += zk[t] * lj[t];
        }
        acc[kk] += (s0 + s1) + (s2 + s3);
        continue;
      }
      const std::int32_t* rows = row_index_.data();
      const double* lj = factor.data() + first;
      double* a = acc.data();
      double sum = 0.0;
      const double* zk = inverse.data();
      // Fill guarantees that column k holds every later row of column j, so the scan for row i
      // needs no end test. `q` counts from the start of the whole array, as `zk` does here.
      for (std::size_t ii = kk + 1; ii < m; ++ii) {
        const std::int32_t i = rows[first + ii];
        while (rows[q] < i) ++q;
        const double zik = zk[q];
        a[ii] += zik * lkj;
        sum += zik * lj[ii];
      }
      acc[kk] += sum;
    }
    // Takes in the sums that `tail_products` parked in these places; it has to come before the
    // loop below overwrites them with the final elements.
    for (std::size_t kk = sparse; kk < m; ++kk) acc[kk] += inverse[first + kk];
    // Z_jj = 1 / d_j less the sum of Z_ij L_ij. With d_j = 4, one L of 0.5 and a later diagonal of
    // 0.25, `acc` is 0.125, the element is -0.125 and the diagonal is 0.25 + 0.0625 = 0.3125.
    double diagonal = 1.0 / factor[first - 1];
    for (std::size_t ii = 0; ii < m; ++ii) {
      inverse[first + ii] = -acc[ii];
      diagonal += acc[ii] * factor[first + ii];
    }
    inverse[first - 1] = diagonal;
  }
}

std::vector<double*> ColumnFactor::tail_columns(double* values) const {
  // element (i, j) of the tail, i >= j counted from its first column, at column[j][i]
  std::vector<double*> column(z(n_ - tail_));
  // Shifted back by c so that the tail's row number can be used directly as the index. Rows above
  // the diagonal (i < c) must not be accessed, as they would fall on other columns' elements.
  for (long c = 0; c < n_ - tail_; ++c) column[z(c)] = values + column_start_[z(tail_ + c)] - c;
  return column;
}

// The place of column j's first row at or beyond `tail_`, or the end of the column when it has
// none. The search skips the diagonal, so it is meant for sparse columns.
std::size_t ColumnFactor::first_in_tail(long j) const {
  const auto first = row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j)] + 1);
  const auto last = row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j + 1)]);
  return z(std::lower_bound(first, last, static_cast<std::int32_t>(tail_)) - row_index_.begin());
}

void ColumnFactor::subtract_sparse_updates(const std::vector<double>& values, const std::vector<double*>& column) const {
  // The updates of tail column c from the sparse columns k that have its row: L(i, k) times
  // L(c, k) d_k, subtracted in the order of k, before the tail's own.  The L(i, k) of a
  // block of rows form a panel with a column for each sparse column that has tail rows
  // (zero where k has no row i).  The scratch is kept for the next factorization.
  const long m = n_ - tail_, rows = dense_tail::panel_rows;
  thread_local std::vector<std::size_t> start, at, cursor;
  thread_local std::vector<std::int32_t> slot, sparse_column;
  thread_local std::vector<std::size_t> written;
  thread_local std::vector<double> coefficient, panel;
  start.assign(z(m + 1), 0);
  cursor.resize(z(tail_));
  slot.resize(z(tail_));
  std::int32_t slots = 0;
  for (long k = 0; k < tail_; ++k) {
    cursor[z(k)] = first_in_tail(k);
    // Columns without tail rows get no panel column; their -1 is not used, as the loops over their
    // tail rows are empty.
    slot[z(k)] = cursor[z(k)] < column_start_[z(k + 1)] ? slots++ : -1;
    for (std::size_t p = cursor[z(k)]; p < column_start_[z(k + 1)]; ++p) ++start[z(row_index_[p] - tail_ + 1)];
  }
  for (long c = 0; c < m; ++c) start[z(c + 1)] += start[z(c)];
  at.assign(start.begin(), start.end() - 1);
  sparse_column.resize(start[z(m)]);
  coefficient.resize(start[z(m)]);
  for (long k = 0; k < tail_; ++k) {
    const double d = values[column_start_[z(k)]];
    for (std::size_t p = cursor[z(k)]; p < column_start_[z(k + 1)]; ++p) {
      const std::size_t to = at[z(row_index_[p] - tail_)]++;
      sparse_column[to] = slot[z(k)];
      coefficient[to] = values[p] * d;
    }
  }
  panel.assign(z(rows * slots), 0.0);
  written.clear();
  double out[dense_tail::panel_rows];
  for (long i0 = 0; i0 < m; i0 += rows) {
    const long i1 = std::min(i0 + rows, m);
    // Each cursor stays where the previous block ended, so the ascending rows of a column are
    // walked through once over all blocks.
    for (long k = 0; k < tail_; ++k) {
      std::size_t& p = cursor[z(k)];
      for (; p < column_start_[z(k + 1)] && row_index_[p] - tail_ < i1; ++p) {
        const std::size_t to = z(row_index_[p] - tail_ - i0 + slot[z(k)] * rows);
        panel[to] = values[p];
        written.push_back(to);
      }
    }
    for (long c = 0; c < i1; ++c) {
      const std::size_t from = start[z(c)], count = start[z(c + 1)] - from;
      if (count == 0) continue;
      const double* coefficients = coefficient.data() + from;
      // A full block at or below the diagonal is updated in place. Otherwise the part that exists
      // goes through `out`, which has room for the full panel height: if `panel_rows` were 8, with
      // i0 = 8 and c = 10, rows 10 to 15 would pass through places 2 to 7.
      if (c <= i0 && i1 - i0 == rows) {
        double* target = column[z(c)] + i0;
        dense_tail::subtract_combinations(panel.data(), sparse_column.data() + from, 0, &coefficients,
                                          static_cast<long>(count), &target, 1);
        continue;
      }
      // rows above the diagonal or past the end are left out
      const long low = std::max(i0, c);
      std::fill(out, out + rows, 0.0);
      std::copy(column[z(c)] + low, column[z(c)] + i1, out + (low - i0));
      double* target = out;
      dense_tail::subtract_combinations(panel.data(), sparse_column.data() + from, 0, &coefficients,
                                        static_cast<long>(count), &target, 1);
      std::copy(out + (low - i0), out + (i1 - i0), column[z(c)] + low);
    }
    // only the elements this block set are made zero again
    for (const std::size_t to : written) panel[to] = 0.0;
    written.clear();
  }
}

void ColumnFactor::tail_products(const std::vector<double>& factor, std::vector<double>& inverse,
                                 const std::vector<double*>& z_column) const {
  // For each sparse column j with the rows R in the tail: sum over k in R of Z(i, k) L(k, j)
  // for i in R, put in the places of column j's rows R in `inverse` (for the recursion).
  // Computed for a block of rows at a time from a panel of those rows of the tail's inverse.
  const long m = n_ - tail_, rows = dense_tail::panel_rows;
  const auto first = static_cast<std::int32_t>(tail_);
  thread_local std::vector<std::size_t> from, cursor;
  thread_local std::vector<long> next;
  thread_local std::vector<double> panel;
  from.resize(z(tail_));
  cursor.resize(z(tail_));
  for (long j = 0; j < tail_; ++j) from[z(j)] = cursor[z(j)] = first_in_tail(j);
  // next[j]: the first column after j whose tail rows differ from j's (for j at the start of such a run)
  next.resize(z(tail_));
  // A run of columns with equal tail rows shares one row list, so its products can be formed
  // together. Entries of `next` inside a run are not set, and the loops below step from run start
  // to run start.
  for (long j = 0; j < tail_;) {
    long e = j + 1;
    const std::size_t count = column_start_[z(j + 1)] - from[z(j)];
    while (e < tail_ && column_start_[z(e + 1)] - from[z(e)] == count &&
           std::equal(row_index_.begin() + static_cast<std::ptrdiff_t>(from[z(j)]),
                      row_index_.begin() + static_cast<std::ptrdiff_t>(column_start_[z(j + 1)]),
                      row_index_.begin() + static_cast<std::ptrdiff_t>(from[z(e)]))) {
      ++e;
    }
    next[z(j)] = e;
    j = e;
  }
  panel.resize(z(rows * m));
  double out[4][dense_tail::panel_rows];
  for (long i0 = 0; i0 < m; i0 += rows) {
    const long i1 = std::min(i0 + rows, m);
    for (long c = 0; c < m; ++c) {
      double* to = panel.data() + c * rows;
      // Only the lower triangle of the tail's inverse is stored, so elements above the diagonal
      // are read from their mirror places; rows past the end become 0.
      for (long i = i0; i < i0 + rows; ++i) to[i - i0] = i >= i1 ? 0.0 : i >= c ? z_column[z(c)][i] : z_column[z(i)][c];
    }
    // Columns with the same tail rows (one after another) are taken together.
    for (long j = 0; j < tail_; j = next[z(j)]) {
      const std::size_t end = column_start_[z(j + 1)];
      // The first column's cursor speaks for its run, since equal rows move all of its cursors
      // alike. The run is passed over when it has no tail rows left or its next one lies beyond
      // this block.
      if (cursor[z(j)] == end || row_index_[cursor[z(j)]] - first >= i1) continue;
      // Up to four columns per call: a run of 6 is taken as 4 and then 2.
      for (long j0 = j; j0 < next[z(j)]; j0 += 4) {
        const int g = static_cast<int>(std::min<long>(4, next[z(j)] - j0));
        const double* coefficients[4];
        double* outs[4];
        for (int h = 0; h < g; ++h) {
          coefficients[h] = factor.data() + from[z(j0 + h)];
          outs[h] = out[h];
          std::fill(out[h], out[h] + rows, 0.0);
        }
        dense_tail::subtract_combinations(panel.data(), row_index_.data() + from[z(j)], first, coefficients,
                                          static_cast<long>(end - from[z(j)]), outs, g);
        for (int h = 0; h < g; ++h) {
          std::size_t& p = cursor[z(j0 + h)];
          const std::size_t last = column_start_[z(j0 + h + 1)];
          // `out` started at zero and had the products subtracted, so the sign is turned to store
          // the plain sum that `selected_inverse` adds to `acc`.
          for (; p < last && row_index_[p] - first < i1; ++p) inverse[p] = -out[h][row_index_[p] - first - i0];
        }
      }
    }
  }
}

double ColumnFactor::scratch_bytes() const {
  if (dense_ || tail_ == n_) return 0.0;
  // the products between the sparse columns and the tail: lists of the sparse columns' tail
  // rows (a column, a coefficient, a place in the panel), panels of their rows and of the tail's inverse, places
  const double rows = static_cast<double>(dense_tail::panel_rows);
  // The 20 bytes per tail entry are a 4-byte panel column, an 8-byte coefficient and an 8-byte
  // place in `written`. The panels have one column per sparse column with tail rows and one per
  // tail column.
  return static_cast<double>(tail_entries_) * 20.0 + 8.0 * rows * static_cast<double>(with_tail_ + (n_ - tail_)) +
         8.0 * 5.0 * static_cast<double>(n_) + dense_tail::scratch_bytes(n_ - tail_);
}

}  // namespace trv::txk2
