// The symmetric matrices of the column effects (order Kc) as sparse matrices.
// Two columns meet in such a matrix only when some row has cells in both, so
// its non-zero blocks are the pairs of columns that share a row.  The factor
// orders the columns by minimum degree, keeps the pattern of L D L' once for
// the fit, and gives log-determinants, solves and the elements of the inverse
// on that pattern: the cost grows with the cells and the blocks that fill in,
// not with the square or cube of the number of columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace trv::txk2 {

// The number of bits set.
int bit_count(std::uint64_t x);

class ColumnFactor {
 public:
  // What a factorization found, as the packed symmetric inverse reports it:
  // singular (a zero pivot), a negative determinant, or some pivot not
  // positive with a positive determinant (`bad_pivot`).
  struct Status {
    bool singular = false;
    bool negative_determinant = false;
    bool bad_pivot = false;
    double log_det = 0.0;  // sum of the logs of the positive pivots
    bool ok() const { return !singular && !negative_determinant; }
  };

  // The bytes the pattern search needs for K columns (checked before it runs).
  static double analysis_bytes(long columns);

  // The pattern of K columns of order c each, from the columns every row
  // touches (each list of distinct columns).  Up to `dense_up_to` rows and
  // columns the matrices are kept whole, in the columns' order, and inverted
  // by bordering (`sym_inverse_packed`).
  void analyse(long columns, int c, const std::vector<const std::vector<std::int32_t>*>& touched,
               long dense_up_to = 100);
  bool dense() const { return dense_; }
  // The same for a graph of nodes of the given orders (scalar indices in node
  // order), joined by the pairs of each clique and by the edges given.
  void analyse_graph(const std::vector<int>& sizes, const std::vector<std::vector<std::int32_t>>& cliques,
                     const std::vector<std::pair<std::int32_t, std::int32_t>>& edges);
  // Only the diagonal c x c blocks of K columns, in the columns' order.
  void analyse_blocks(long columns, int c);
  // Calls `visit(a, b, position)` for every element kept (a >= b in the new order).
  template <class Visit>
  void each(Visit&& visit) const {
    for (long j = 0; j < n_; ++j) {
      for (std::size_t p = column_start_[static_cast<std::size_t>(j)]; p < column_start_[static_cast<std::size_t>(j + 1)]; ++p) {
        visit(permutation_[static_cast<std::size_t>(row_index_[p])], permutation_[static_cast<std::size_t>(j)], p);
      }
    }
  }
  // The work of a factorization: the sum of the squared column lengths of L.
  double work() const;

  long order() const { return n_; }
  long tail_start() const { return tail_; }
  std::size_t nonzeros() const { return row_index_.size(); }
  // Bytes of one value array of the pattern and of the structure.
  double bytes() const;
  // Bytes of the scratch a factorization and an inverse keep beside the value arrays.
  double scratch_bytes() const;

  // A value array on the pattern (zero).
  std::vector<double> zeros() const { return std::vector<double>(row_index_.size(), 0.0); }
  // The position of element (a, b) (either order) in a value array; both must
  // lie in blocks of columns that share a row.
  std::size_t position(long a, long b) const;
  // Whether element (a, b) lies on the pattern.
  bool holds(long a, long b) const;
  // The positions of the (t c) x (t c) elements of the blocks of `touched`
  // (row-major, both triangles).
  void positions(const std::vector<std::int32_t>& touched, std::vector<std::uint32_t>& out) const;
  std::size_t diagonal(long a) const { return column_start_[static_cast<std::size_t>(inverse_[static_cast<std::size_t>(a)])]; }

  // y = A x for the symmetric A held in `values` (x, y in the original order).
  void multiply(const std::vector<double>& values, const double* x, double* y) const;
  // x'A x.
  double quadratic(const std::vector<double>& values, const double* x) const;

  // L D L' of the matrix in `values`, in place (unit L below the diagonal, D
  // on it).  A zero pivot stops the factorization.  A whole matrix is
  // replaced by its inverse instead.
  Status factor(std::vector<double>& values) const;
  // x = A^-1 x with the factor of `factor`.
  void solve(const std::vector<double>& factor, double* x) const;
  // The elements of A^-1 on the pattern, from the factor.
  void selected_inverse(const std::vector<double>& factor, std::vector<double>& inverse) const;

 private:
  long n_ = 0;
  int c_ = 1;
  bool dense_ = false;
  long tail_ = 0;  // the first column of the dense tail
  std::size_t tail_entries_ = 0;  // the elements of the columns before the tail in its rows
  long with_tail_ = 0;            // the columns before the tail with rows in it
  // The dense tail and the row lists, from the columns of the pattern.
  void finish();
  // The place of the first row of column j (of the sparse ones) in the dense tail.
  std::size_t first_in_tail(long j) const;
  // Pointers to the columns of the dense tail in a value array.
  std::vector<double*> tail_columns(double* values) const;
  // The updates of the dense tail from the sparse columns (with the factor of the sparse columns in `values`).
  void subtract_sparse_updates(const std::vector<double>& values, const std::vector<double*>& column) const;
  // The terms of the tail in the recursion of the inverse for the sparse columns.
  void tail_products(const std::vector<double>& factor, std::vector<double>& inverse,
                     const std::vector<double*>& z_column) const;
  // Element (i, j) of a whole matrix, i >= j.
  std::size_t whole(long i, long j) const { return column_start_[static_cast<std::size_t>(j)] + static_cast<std::size_t>(i - j); }
  std::vector<long> permutation_;  // new -> original
  std::vector<long> inverse_;      // original -> new
  // Lower triangle by columns in the new order; the diagonal first in each column.
  std::vector<std::size_t> column_start_;
  std::vector<std::int32_t> row_index_;
  // Row lists of L: for row i, the (column, position) of its elements left of the diagonal.
  std::vector<std::size_t> row_start_;
  std::vector<std::int32_t> row_column_;
  std::vector<std::size_t> row_position_;
};

}  // namespace trv::txk2
