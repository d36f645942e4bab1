#include "dense_tail.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A product and a difference are rounded one by one, never fused into one operation (which
// processors with 512-bit registers have), as the plain loops round them.
#if defined(__clang__)
#pragma float_control(push)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace trv::txk2::dense_tail {

namespace {

// Four doubles, kept in one register where the processor has 256-bit registers and in two
// otherwise.  Never passed by value, so that the code compiled for either has one interface.
typedef double Quad __attribute__((vector_size(32)));
// Eight doubles, for processors with 512-bit registers.
typedef double Octo __attribute__((vector_size(64)));

#define DENSE_INLINE [[gnu::always_inline]] inline

template <class W>
DENSE_INLINE void load(W& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class W>
DENSE_INLINE void store(double* p, const W& v) {
  std::memcpy(p, &v, sizeof v);
}
template <class W>
inline constexpr int lanes = static_cast<int>(sizeof(W) / sizeof(double));
template <class W>
DENSE_INLINE void splat(W& b, double s) {
  for (int i = 0; i < lanes<W>; ++i) b[i] = s;
}
// acc -= a * b.
template <class W>
DENSE_INLINE void subtract_product(W& acc, const W& a, const W& b) {
  acc -= a * b;
}

// y[i] -= x[i] * f, i < n.
DENSE_INLINE void subtract_multiple(long n, const double* x, double f, double* y) {
  const Quad b = {f, f, f, f};
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    Quad x0, x1, y0, y1;
    load(x0, x + i);
    load(x1, x + i + 4);
    load(y0, y + i);
    load(y1, y + i + 4);
    y0 -= x0 * b;
    y1 -= x1 * b;
    store(y + i, y0);
    store(y + i + 4, y1);
  }
  for (; i < n; ++i) y[i] -= x[i] * f;
}

// y[i] /= d, i < n.
DENSE_INLINE void divide(long n, double d, double* y) {
  const Quad b = {d, d, d, d};
  long i = 0;
  for (; i + 4 <= n; i += 4) {
    Quad v;
    load(v, y + i);
    v /= b;
    store(y + i, v);
  }
  for (; i < n; ++i) y[i] /= d;
}

// Element (i, j) of a symmetric matrix held as its lower triangle.
template <class Column>
DENSE_INLINE double symmetric(const Column* column, long i, long j) {
  return i >= j ? column[j][i] : column[i][j];
}

// C(i, j) -= sum over l < kc of ap[l * MR + i] * bp[l * NR + j], for a tile of MR x NR whose
// column j starts at c[j] (row i at c[j][i]).
template <int MR, int NR, class W>
DENSE_INLINE void tile(long kc, const double* ap, const double* bp, double* const* c) {
  constexpr int L = lanes<W>, V = MR / L;
  W acc[NR][V];
  for (int j = 0; j < NR; ++j) {
    for (int v = 0; v < V; ++v) load(acc[j][v], c[j] + L * v);
  }
  for (long l = 0; l < kc; ++l) {
    W a[V];
    for (int v = 0; v < V; ++v) load(a[v], ap + l * MR + L * v);
    for (int j = 0; j < NR; ++j) {
      W b;
      splat(b, bp[l * NR + j]);
      for (int v = 0; v < V; ++v) subtract_product(acc[j][v], a[v], b);
    }
  }
  for (int j = 0; j < NR; ++j) {
    for (int v = 0; v < V; ++v) store(c[j] + L * v, acc[j][v]);
  }
}

// C(i, j) -= sum over l < depth of A(i, l) B(j, l), i < rows, j < cols, C(i, j) at
// c[j][row0 + i]; with `lower`, only the elements with i >= j.  a(i, l) and b(j, l) give the
// elements of A and B.
template <int MR, int NR, class W, class A, class B>
DENSE_INLINE void subtract_products(long rows, long cols, long depth, const A& a, const B& b, double* const* c, long row0,
                                    bool lower) {
  constexpr long KC = 256, MC = 96;
  thread_local std::vector<double> ap, bp;  // kept for the next product
  ap.resize(static_cast<std::size_t>(MC * KC));
  double spare[NR][MR];
  for (long pc = 0; pc < depth; pc += KC) {
    const long kc = std::min(KC, depth - pc);
    const long slivers = (cols + NR - 1) / NR;
    bp.resize(static_cast<std::size_t>(slivers * NR * kc));
    for (long s = 0; s < slivers; ++s) {
      double* to = bp.data() + s * NR * kc;
      for (long l = 0; l < kc; ++l) {
        for (int j = 0; j < NR; ++j) to[l * NR + j] = s * NR + j < cols ? b(s * NR + j, pc + l) : 0.0;
      }
    }
    for (long ic = 0; ic < rows; ic += MC) {
      const long mc = std::min(MC, rows - ic);
      for (long s = 0; s * MR < mc; ++s) {
        double* to = ap.data() + s * MR * kc;
        for (long l = 0; l < kc; ++l) {
          for (int r = 0; r < MR; ++r) to[l * MR + r] = s * MR + r < mc ? a(ic + s * MR + r, pc + l) : 0.0;
        }
      }
      const long last = lower ? std::min(cols, ic + mc) : cols;
      for (long jr = 0; jr < last; jr += NR) {
        for (long ir = 0; ir < mc; ir += MR) {
          const long i0 = ic + ir;
          if (lower && i0 + MR - 1 < jr) continue;
          const long nr = std::min<long>(NR, cols - jr), mr = std::min<long>(MR, mc - ir);
          double* at[NR];
          if (nr == NR && mr == MR && (!lower || i0 >= jr + NR - 1)) {
            for (int j = 0; j < NR; ++j) at[j] = c[jr + j] + row0 + i0;
            tile<MR, NR, W>(kc, ap.data() + ir * kc, bp.data() + jr * kc, at);
            continue;
          }
          // A tile at an edge or across the diagonal: through a copy, of which only the
          // elements wanted go back.
          auto wanted = [&](long i, long j) { return i < mr && j < nr && (!lower || i0 + i >= jr + j); };
          for (int j = 0; j < NR; ++j) {
            at[j] = spare[j];
            for (int i = 0; i < MR; ++i) spare[j][i] = wanted(i, j) ? c[jr + j][row0 + i0 + i] : 0.0;
          }
          tile<MR, NR, W>(kc, ap.data() + ir * kc, bp.data() + jr * kc, at);
          for (int j = 0; j < NR; ++j) {
            for (int i = 0; i < MR; ++i) {
              if (wanted(i, j)) c[jr + j][row0 + i0 + i] = spare[j][i];
            }
          }
        }
      }
    }
  }
}

// The columns of a block are factored with the updates from the block's earlier columns; the
// block's updates of the columns after it are then one product.
constexpr long block = 64;

template <int MR, int NR, class W>
DENSE_INLINE long factor_body(double* const* column, long m) {
  thread_local std::vector<double> scaled;
  for (long j0 = 0; j0 < m; j0 += block) {
    const long j1 = std::min(j0 + block, m);
    for (long j = j0; j < j1; ++j) {
      double* cj = column[j];
      for (long k = j0; k < j; ++k) {
        const double* ck = column[k];
        subtract_multiple(m - j, ck + j, ck[j] * ck[k], cj + j);
      }
      const double d = cj[j];
      if (d == 0.0) return j;
      divide(m - j - 1, d, cj + j + 1);
    }
    const long nb = j1 - j0, below = m - j1;
    if (below == 0) break;
    // (L D)(i, l) of the block's columns below it
    scaled.resize(static_cast<std::size_t>(below * nb));
    for (long l = 0; l < nb; ++l) {
      const double* cl = column[j0 + l];
      const double d = cl[j0 + l];
      for (long i = 0; i < below; ++i) scaled[static_cast<std::size_t>(i + l * below)] = cl[j1 + i] * d;
    }
    subtract_products<MR, NR, W>(
        below, below, nb, [&](long i, long l) { return column[j0 + l][j1 + i]; },
        [&](long j, long l) { return scaled[static_cast<std::size_t>(j + l * below)]; }, column + j1, j1, true);
  }
  return m;
}

// Z = (L D L')^-1 by blocks of columns from the last: for a block J with the rows B below it,
// Z[B, J] = -Z[B, B] L[B, J] less Z[B, k] L[k, j] for the block's columns k after j; then
// Z[J, J] from the block's own columns and G = Z[B, J]' L[B, J].
template <int MR, int NR, class W>
DENSE_INLINE void invert_body(const double* const* l, double* const* z, long m) {
  thread_local std::vector<double> g;
  thread_local std::vector<double*> g_column;
  for (long j0 = (m - 1) / block * block; j0 >= 0; j0 -= block) {
    const long j1 = std::min(j0 + block, m), nb = j1 - j0, below = m - j1;
    g.assign(static_cast<std::size_t>(nb * nb), 0.0);  // -G
    if (below > 0) {
      for (long j = j0; j < j1; ++j) std::fill(z[j] + j1, z[j] + m, 0.0);
      subtract_products<MR, NR, W>(
          below, nb, below, [&](long i, long k) { return symmetric(z, j1 + i, j1 + k); },
          [&](long j, long k) { return l[j0 + j][j1 + k]; }, z + j0, j1, false);
      for (long j = j1 - 1; j >= j0; --j) {
        for (long k = j + 1; k < j1; ++k) subtract_multiple(below, z[k] + j1, l[j][k], z[j] + j1);
      }
      g_column.resize(static_cast<std::size_t>(nb));
      for (long j = 0; j < nb; ++j) g_column[static_cast<std::size_t>(j)] = g.data() + j * nb;
      subtract_products<MR, NR, W>(
          nb, nb, below, [&](long i, long k) { return z[j0 + i][j1 + k]; },
          [&](long j, long k) { return l[j0 + j][j1 + k]; }, g_column.data(), 0, true);
    }
    for (long j = j1 - 1; j >= j0; --j) {
      for (long i = j + 1; i < j1; ++i) {
        double s = g[static_cast<std::size_t>((i - j0) + (j - j0) * nb)];
        for (long k = j + 1; k < j1; ++k) s -= symmetric(z, i, k) * l[j][k];
        z[j][i] = s;
      }
      double diagonal = 1.0 / l[j][j] + g[static_cast<std::size_t>((j - j0) * (nb + 1))];
      for (long k = j + 1; k < j1; ++k) diagonal -= l[j][k] * z[j][k];
      z[j][j] = diagonal;
    }
  }
}

// G combinations of the same columns, R rows at a time (the accumulators fill the vector
// registers; each column's rows are loaded once for the G).
template <int G, int R, class W>
DENSE_INLINE void combination_body(const double* panel, const std::int32_t* column, std::int32_t first,
                                   const double* const* coefficient, long count, double* const* out) {
  constexpr int L = lanes<W>, V = R / L;
  for (long r0 = 0; r0 < panel_rows; r0 += R) {
    W acc[G][V];
    for (int g = 0; g < G; ++g) {
      for (int v = 0; v < V; ++v) load(acc[g][v], out[g] + r0 + L * v);
    }
    for (long q = 0; q < count; ++q) {
      const double* p = panel + static_cast<long>(column[q] - first) * panel_rows + r0;
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {
        W x;
        load(x, p + L * v);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          W s;
          splat(s, coefficient[g][q]);
          subtract_product(acc[g][v], x, s);
        }
      }
    }
    for (int g = 0; g < G; ++g) {
      for (int v = 0; v < V; ++v) store(out[g] + r0 + L * v, acc[g][v]);
    }
  }
}

// R is the rows of one combination at a time (in vectors W).
template <int R, class W>
DENSE_INLINE void combinations_body(const double* panel, const std::int32_t* column, std::int32_t first,
                                    const double* const* coefficient, long count, double* const* out, int g) {
  switch (g) {
    case 1:
      combination_body<1, R, W>(panel, column, first, coefficient, count, out);
      break;
    case 2:
      combination_body<2, R / 2, W>(panel, column, first, coefficient, count, out);
      break;
    case 3:
      combination_body<3, R / 4, W>(panel, column, first, coefficient, count, out);
      break;
    default:
      combination_body<4, R / 4, W>(panel, column, first, coefficient, count, out);
      break;
  }
}

#if defined(__x86_64__)
// With 256-bit registers (sixteen of them) the tiles are 8 x 4, with 512-bit ones (thirty-two)
// 16 x 8; the same sums, in the same order, as with the 128-bit registers every such processor
// has.
bool wide_allowed = true;
bool wide() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && wide_allowed;
}
bool widest() {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes && wide_allowed;
}
[[gnu::target("avx2")]] long factor_wide(double* const* column, long m) { return factor_body<8, 4, Quad>(column, m); }
[[gnu::target("avx2")]] void invert_wide(const double* const* l, double* const* z, long m) {
  invert_body<8, 4, Quad>(l, z, m);
}
[[gnu::target("avx2")]] void combinations_wide(const double* panel, const std::int32_t* column, std::int32_t first,
                                              const double* const* coefficient, long count, double* const* out, int g) {
  combinations_body<32, Quad>(panel, column, first, coefficient, count, out, g);
}
[[gnu::target("avx512f")]] long factor_widest(double* const* column, long m) {
  return factor_body<16, 8, Octo>(column, m);
}
[[gnu::target("avx512f")]] void invert_widest(const double* const* l, double* const* z, long m) {
  invert_body<16, 8, Octo>(l, z, m);
}
[[gnu::target("avx512f")]] void combinations_widest(const double* panel, const std::int32_t* column,
                                                   std::int32_t first, const double* const* coefficient, long count,
                                                   double* const* out, int g) {
  combinations_body<32, Octo>(panel, column, first, coefficient, count, out, g);
}
#else
bool wide() { return false; }
bool widest() { return false; }
long factor_wide(double* const*, long) { return 0; }
void invert_wide(const double* const*, double* const*, long) {}
void combinations_wide(const double*, const std::int32_t*, std::int32_t, const double* const*, long, double* const*,
                       int) {}
long factor_widest(double* const*, long) { return 0; }
void invert_widest(const double* const*, double* const*, long) {}
void combinations_widest(const double*, const std::int32_t*, std::int32_t, const double* const*, long,
                         double* const*, int) {}
#endif

}  // namespace

long factor(double* const* column, long m) {
  if (widest()) return factor_widest(column, m);
  return wide() ? factor_wide(column, m) : factor_body<4, 4, Quad>(column, m);
}

void invert(const double* const* factor_column, double* const* inverse_column, long m) {
  if (widest()) {
    invert_widest(factor_column, inverse_column, m);
  } else if (wide()) {
    invert_wide(factor_column, inverse_column, m);
  } else {
    invert_body<4, 4, Quad>(factor_column, inverse_column, m);
  }
}

void subtract_combinations(const double* panel, const std::int32_t* column, std::int32_t first,
                           const double* const* coefficient, long count, double* const* out, int g) {
  if (widest()) {
    combinations_widest(panel, column, first, coefficient, count, out, g);
  } else if (wide()) {
    combinations_wide(panel, column, first, coefficient, count, out, g);
  } else {
    combinations_body<16, Quad>(panel, column, first, coefficient, count, out, g);
  }
}

double scratch_bytes(long m) {
  // the packed operands of a product, the scaled columns of a block and G
  const double order = static_cast<double>(m);
  return 8.0 * (96.0 * 256.0 + 256.0 * (order + 4.0) + order * static_cast<double>(block) +
                static_cast<double>(block * block));
}

void allow_wide_vectors(bool allow) {
#if defined(__x86_64__)
  wide_allowed = allow;
#else
  (void)allow;
#endif
}

}  // namespace trv::txk2::dense_tail

#if defined(__clang__)
#pragma float_control(pop)
#else
#pragma GCC pop_options
#endif
