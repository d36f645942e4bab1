#include "input/case_sums.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVEL_CASE_SUMS_WIDE 1
#include <immintrin.h>
#endif

// (The vectors of four doubles pass between inlined helpers only, so the ABI note on them does
// not apply.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace korvel {

namespace {

std::atomic<bool> wideSet{true};

// The tiles of four by four.
using Four = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Four loadFour(const double* p) {
  Four v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void putFour(double* p, const Four& v) {
  std::memcpy(p, &v, sizeof v);
}

// the tile of rows 4rb.. and columns 4cb.. over count rows of d (width apart)
[[gnu::always_inline]] inline void tileOne(double* tile, const double* d, size_t width, size_t rb,
                                          size_t cb, size_t count) {
  Four a0 = loadFour(tile), a1 = loadFour(tile + 4);
  Four a2 = loadFour(tile + 8), a3 = loadFour(tile + 12);
  for (size_t c = 0; c < count; ++c, d += width) {
    const Four dj = loadFour(d + 4 * cb);
    const double* di = d + 4 * rb;
    a0 += Four{di[0], di[0], di[0], di[0]} * dj;
    a1 += Four{di[1], di[1], di[1], di[1]} * dj;
    a2 += Four{di[2], di[2], di[2], di[2]} * dj;
    a3 += Four{di[3], di[3], di[3], di[3]} * dj;
  }
  putFour(tile, a0), putFour(tile + 4, a1), putFour(tile + 8, a2), putFour(tile + 12, a3);
}

// the two tiles of rows 4rb.. and columns 4cb.. and 4cb+4.. (stored one after the other)
[[gnu::always_inline]] inline void tileTwo(double* tile, const double* d, size_t width, size_t rb,
                                        size_t cb, size_t count) {
  Four a0 = loadFour(tile), a1 = loadFour(tile + 4);
  Four a2 = loadFour(tile + 8), a3 = loadFour(tile + 12);
  Four b0 = loadFour(tile + 16), b1 = loadFour(tile + 20);
  Four b2 = loadFour(tile + 24), b3 = loadFour(tile + 28);
  for (size_t c = 0; c < count; ++c, d += width) {
    const Four dj = loadFour(d + 4 * cb), dk = loadFour(d + 4 * cb + 4);
    const double* di = d + 4 * rb;
    const Four f0{di[0], di[0], di[0], di[0]}, f1{di[1], di[1], di[1], di[1]};
    const Four f2{di[2], di[2], di[2], di[2]}, f3{di[3], di[3], di[3], di[3]};
    a0 += f0 * dj;
    b0 += f0 * dk;
    a1 += f1 * dj;
    b1 += f1 * dk;
    a2 += f2 * dj;
    b2 += f2 * dk;
    a3 += f3 * dj;
    b3 += f3 * dk;
  }
  putFour(tile, a0), putFour(tile + 4, a1), putFour(tile + 8, a2), putFour(tile + 12, a3);
  putFour(tile + 16, b0), putFour(tile + 20, b1), putFour(tile + 24, b2), putFour(tile + 28, b3);
}

// The wide path: a pass keeps up to kMaxPass accumulators of eight doubles in registers over
// the block's cases.
constexpr size_t kMaxPass = 12;

#if defined(KORVEL_CASE_SUMS_WIDE)
// Products and sums stay separate roundings: GCC would fuse a*b+c of the vector operations
// into one multiply-add, which rounds once.
#if defined(__clang__)
#define KORVEL_WIDE_TARGET gnu::target("avx512f")
#define KORVEL_NO_CONTRACT _Pragma("clang fp contract(off)")
#else
#define KORVEL_WIDE_TARGET gnu::target("avx512f"), gnu::optimize("fp-contract=off")
#define KORVEL_NO_CONTRACT
#endif

bool wideAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

// The pass p over count rows of d (stride apart) into its accumulators acc.
template <int KA, int KB>
[[KORVEL_WIDE_TARGET]] void widePass(const double* d, size_t stride, size_t count,
                                     const CaseSums::Pass& p, double* acc) {
  KORVEL_NO_CONTRACT
  __m512d a[KA + KB];
#pragma GCC unroll 16
  for (int k = 0; k < KA + KB; ++k) a[k] = _mm512_loadu_pd(acc + 8 * k);
  const double* rowA = d + p.rowA;
  const double* colA = d + 8 * size_t{p.colA};
  const double* rowB = d + p.rowB;
  const double* colB = d + 8 * size_t{p.colB};
  for (size_t c = 0, o = 0; c < count; ++c, o += stride) {
    const __m512d va = _mm512_loadu_pd(colA + o);
#pragma GCC unroll 16
    for (int k = 0; k < KA; ++k)
      a[k] = _mm512_add_pd(a[k], _mm512_mul_pd(_mm512_set1_pd(rowA[o + k]), va));
    if constexpr (KB > 0) {
      const __m512d vb = _mm512_loadu_pd(colB + o);
#pragma GCC unroll 16
      for (int k = 0; k < KB; ++k)
        a[KA + k] = _mm512_add_pd(a[KA + k], _mm512_mul_pd(_mm512_set1_pd(rowB[o + k]), vb));
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < KA + KB; ++k) _mm512_storeu_pd(acc + 8 * k, a[k]);
}

using PassFn = void (*)(const double*, size_t, size_t, const CaseSums::Pass&, double*);

template <size_t KA, size_t KB>
constexpr PassFn passFn() {
  if constexpr (KA >= 1 && KA + KB <= kMaxPass)
    return &widePass<static_cast<int>(KA), static_cast<int>(KB)>;
  else
    return nullptr;
}

// passes[ka * (kMaxPass + 1) + kb]
template <size_t... I>
constexpr auto passTable(std::index_sequence<I...>) {
  return std::array<PassFn, sizeof...(I)>{passFn<I / (kMaxPass + 1), I % (kMaxPass + 1)>()...};
}
constexpr auto kPasses = passTable(std::make_index_sequence<(kMaxPass + 1) * (kMaxPass + 1)>());

// The deviations of count cases (nv values each) from origin into rows of d, stride apart, with
// the 1 after them where it shares their last eight; the rest of each row is left as it is.
[[KORVEL_WIDE_TARGET]] void wideDeviations(const double* cases, size_t nv, size_t count,
                                       const double* origin, double* d, size_t stride) {
  KORVEL_NO_CONTRACT
  const size_t full = nv / 8;
  for (size_t q = 0; q < full; ++q) {
    const __m512d o = _mm512_loadu_pd(origin + 8 * q);
    for (size_t c = 0; c < count; ++c)
      _mm512_storeu_pd(d + c * stride + 8 * q,
                       _mm512_sub_pd(_mm512_loadu_pd(cases + c * nv + 8 * q), o));
  }
  if (nv % 8 != 0) {
    // the last values, then the row's 1 and zeros
    const auto tail = static_cast<__mmask8>((1u << (nv % 8)) - 1);
    const __m512d o = _mm512_maskz_loadu_pd(tail, origin + 8 * full);
    const __m512d rest = _mm512_maskz_mov_pd(static_cast<__mmask8>(tail + 1), _mm512_set1_pd(1.0));
    for (size_t c = 0; c < count; ++c) {
      const __m512d x = _mm512_maskz_loadu_pd(tail, cases + c * nv + 8 * full);
      _mm512_storeu_pd(d + c * stride + 8 * full, _mm512_mask_sub_pd(rest, tail, x, o));
    }
  }
}
#else
bool wideAvailable() { return false; }
#endif

// The passes of the wide path for nv variables: the accumulators (row i, column block b) for
// b = 0.. and i = 8b..nv (row nv being the 1 of each case), b by b, cut into passes of at most
// kMaxPass of nearly equal counts, each of at most two column blocks.
std::vector<CaseSums::Pass> widePasses(size_t nv) {
  const size_t blocks = (nv + 7) / 8;
  size_t left = 0;
  for (size_t b = 0; b < blocks; ++b) left += nv + 1 - 8 * b;
  std::vector<CaseSums::Pass> passes;
  size_t block = 0, row = 0, first = 0;
  while (left > 0) {
    const size_t count = (left + kMaxPass - 1) / kMaxPass;  // the passes still to come
    const size_t target = (left + count - 1) / count;
    CaseSums::Pass p{};
    p.first = first;
    p.rowA = static_cast<uint32_t>(row);
    p.colA = static_cast<uint32_t>(block);
    p.ka = static_cast<uint32_t>(std::min(nv + 1 - row, target));
    row += p.ka;
    if (row > nv) {
      ++block;
      row = 8 * block;
      if (block < blocks && p.ka < target) {
        p.rowB = static_cast<uint32_t>(row);
        p.colB = static_cast<uint32_t>(block);
        p.kb = static_cast<uint32_t>(std::min(nv + 1 - row, target - p.ka));
        row += p.kb;
        if (row > nv) {
          ++block;
          row = 8 * block;
        }
      }
    }
    first += p.ka + p.kb;
    left -= p.ka + p.kb;
    passes.push_back(p);
  }
  return passes;
}

}  // namespace

void setCaseSumsWide(bool wide) { wideSet.store(wide); }

CaseSums::CaseSums(size_t nv, size_t block) : nv_(nv) {
  static const bool available = wideAvailable();
  wide_ = available && wideSet.load() && nv > 0;
  if (wide_) {
    stride_ = (nv + 1 + 7) / 8 * 8;
    passes_ = widePasses(nv);
    const Pass& last = passes_.back();
    acc_.assign((last.first + last.ka + last.kb) * 8, 0.0);
    growWide(std::max<size_t>(block, 1));
  } else {
    width_ = (nv + 3) / 4 * 4;
    d_.assign(block * width_, 0.0);
    sums_.assign(nv, 0.0);
    tiles_.assign(width_ / 4 * (width_ / 4 + 1) / 2 * 16, 0.0);
  }
}

void CaseSums::growWide(size_t cases) {
  dw_.assign(cases * stride_ + 8, 0.0);
  const auto at = reinterpret_cast<std::uintptr_t>(dw_.data()) % 64;
  dwAt_ = at == 0 ? 0 : (64 - at) / sizeof(double);
  rows_ = cases;
  double* d = wideRows();
  for (size_t c = 0; c < cases; ++c) d[c * stride_ + nv_] = 1.0;
}

__attribute__((target_clones("avx2", "default"))) void CaseSums::addTiles(const double* cases,
                                                                          size_t count,
                                                                          const double* origin) {
  if (count * width_ > d_.size()) d_.resize(count * width_, 0.0);
  double* __restrict sums = sums_.data();
  for (size_t c = 0; c < count; ++c) {
    double* __restrict d = d_.data() + c * width_;
    const double* x = cases + c * nv_;
    for (size_t i = 0; i < nv_; ++i) d[i] = x[i] - origin[i];
    for (size_t i = 0; i < nv_; ++i) sums[i] += d[i];
  }
  const size_t blocks = width_ / 4;
  double* tile = tiles_.data();
  const double* d = d_.data();
  for (size_t rb = 0; rb < blocks; ++rb) {
    size_t cb = 0;
    for (; cb + 1 <= rb; cb += 2, tile += 32) tileTwo(tile, d, width_, rb, cb, count);
    if (cb <= rb) {
      tileOne(tile, d, width_, rb, cb, count);
      tile += 16;
    }
  }
}

void CaseSums::addBlock(const double* cases, size_t count, const double* origin) {
  if (count == 0) return;
  if (wide_)
    addWide(cases, count, origin);
  else
    addTiles(cases, count, origin);
}

void CaseSums::addWide(const double* cases, size_t count, const double* origin) {
#if defined(KORVEL_CASE_SUMS_WIDE)
  if (count > rows_) growWide(count);
  double* d = wideRows();
  wideDeviations(cases, nv_, count, origin, d, stride_);
  for (const Pass& p : passes_)
    kPasses[p.ka * (kMaxPass + 1) + p.kb](d, stride_, count, p, acc_.data() + 8 * p.first);
#else
  (void)cases, (void)count, (void)origin;
#endif
}

void CaseSums::store(double* sums, double* products) const {
  if (wide_) {
    for (const Pass& p : passes_)
      for (size_t k = 0; k < p.ka + p.kb; ++k) {
        const size_t i = k < p.ka ? p.rowA + k : p.rowB + (k - p.ka);
        const size_t b = k < p.ka ? p.colA : p.colB;
        const double* a = acc_.data() + 8 * (p.first + k);
        for (size_t l = 0; l < 8; ++l) {
          const size_t j = 8 * b + l;
          if (i == nv_ && j < nv_) sums[j] = a[l];
          if (i < nv_ && j <= i) products[i * (i + 1) / 2 + j] = a[l];
        }
      }
    return;
  }
  std::copy(sums_.begin(), sums_.end(), sums);
  const size_t blocks = width_ / 4;
  const double* tile = tiles_.data();
  for (size_t rb = 0; rb < blocks; ++rb)
    for (size_t cb = 0; cb <= rb; ++cb, tile += 16)
      for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c) {
          const size_t i = 4 * rb + r, j = 4 * cb + c;
          if (i < nv_ && j <= i) products[i * (i + 1) / 2 + j] = tile[r * 4 + c];
        }
}

}  // namespace korvel

#pragma GCC diagnostic pop
