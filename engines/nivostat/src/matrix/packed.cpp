#include "matrix/packed.h"

#include <algorithm>

#include "driver/messages.h"

namespace nivostat {

namespace {

// element (i,j), one-based, of a matrix of r rows and c columns held in storage mode ms
double element(std::span<const double> x, int ms, int r, int i, int j) {
  auto at = [&](long long k) { return x[static_cast<size_t>(k - 1)]; };
  switch (ms) {
    case 1: return at(isym(i, j));
    case 2: return i == j ? at(i) : 0.0;
    case 3: return i >= j ? at(isym(i, j)) : 0.0;
    case 4: return i <= j ? at(isym(j, i)) : 0.0;
    default: return at(static_cast<long long>(j - 1) * r + i);
  }
}

// the range of k over which row i of a (mode msa, m columns) can be non-zero
void rowRange(int ms, int i, int m, int& lo, int& hi) {
  lo = 1;
  hi = m;
  if (ms == 2) lo = hi = i;
  if (ms == 3) hi = i;
  if (ms == 4) lo = i;
}

// the range of k over which column j of b (mode msb, m rows) can be non-zero: a lower
// triangular column runs as an upper triangular row and the other way round
void columnRange(int ms, int j, int m, int& lo, int& hi) { rowRange(ms == 3 ? 4 : ms == 4 ? 3 : ms, j, m, lo, hi); }

bool general(int ms) { return ms < 1 || ms > 4; }

}  // namespace

void tmlpy(std::span<const double> a, std::span<const double> b, std::span<const double> c,
           std::span<double> d, int n, int mode) {
  auto L = [](std::span<const double> x, int i, int j) { return x[static_cast<size_t>(isym(i, j) - 1)]; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      if (mode == 0)
        for (int k = j; k <= i; ++k) s += L(b, i, k) * L(c, k, j);
      else if (mode == 1)
        for (int k = 1; k <= j; ++k) s += L(b, i, k) * a[static_cast<size_t>(k - 1)] * L(b, j, k);
      d[static_cast<size_t>(isym(i, j) - 1)] = s;
    }
}

void mpym(std::span<const double> a, std::span<const double> b, std::span<double> c, int n, int m,
          int msa, int msb, int l) {
  // one element; the whole row i or column j is fetched first so that c may share storage
  auto product = [&](int i, int j) {
    int alo, ahi, blo, bhi;
    rowRange(general(msa) ? 0 : msa, i, m, alo, ahi);
    columnRange(general(msb) ? 0 : msb, j, m, blo, bhi);
    double s = 0.0;
    for (int k = std::max(alo, blo); k <= std::min(ahi, bhi); ++k)
      s += element(a, msa, n, i, k) * element(b, msb, m, k, j);
    return s;
  };
  auto put = [&](int i, int j, double v) { c[static_cast<size_t>(static_cast<long long>(j - 1) * n + i - 1)] = v; };
  if (general(msb) && (msa == 3 || msa == 4)) {
    // row by row: row i of a triangular a reaches rows of b that are not yet overwritten
    for (int step = 1; step <= n; ++step) {
      const int i = msa == 3 ? n + 1 - step : step;
      for (int j = 1; j <= l; ++j) put(i, j, product(i, j));
    }
    return;
  }
  for (int step = 1; step <= l; ++step) {
    const int j = general(msa) && msb == 4 ? l + 1 - step : step;
    for (int i = 1; i <= n; ++i) put(i, j, product(i, j));
  }
}

void mpyvt(std::span<const double> x, std::span<const double> y, std::span<double> c, int n, int m) {
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i)
      c[static_cast<size_t>(j * n + i)] += x[static_cast<size_t>(i)] * y[static_cast<size_t>(j)];
}

void mpymmt(std::span<const double> a, std::span<const double> b, std::span<double> c, int n, int m) {
  auto at = [n](std::span<const double> x, int i, int k) { return x[static_cast<size_t>((k - 1) * n + i - 1)]; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += at(a, i, k) * at(b, j, k) + at(b, i, k) * at(a, j, k);
      c[static_cast<size_t>(isym(i, j) - 1)] = s;
    }
}

void grmcv(std::span<const double> a, std::span<double> b, std::span<const double> c, double s, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const size_t p = static_cast<size_t>(isym(i, j) - 1);
      b[p] = a[p] + s * c[static_cast<size_t>(i - 1)] * c[static_cast<size_t>(j - 1)];
    }
}

void gramm(State& st, std::span<const double> x, std::span<const double> a, std::span<double> g,
           int n, int m, int mode, std::span<double> w) {
  if (mode <= 0) {
    out(st, " ERROR MESSAGE FROM SUBROUTINE GRAMM ..........           METRIC IS GENERAL RECTANGULAR");
    out(st, "1");
    erstop(st);
  }
  gramm(x, a, g, n, m, mode, w);
}

void gramm(std::span<const double> x, std::span<const double> a, std::span<double> g, int n, int m, int mode,
           std::span<double> w) {
  auto X = [&](int i, int s) { return x[static_cast<size_t>((s - 1) * n + i - 1)]; };
  for (int i = 1; i <= n; ++i) {
    if (mode == 1)
      for (int r = 1; r <= m; ++r) {
        double t = 0.0;
        for (int s = 1; s <= m; ++s) t += a[static_cast<size_t>(isym(r, s) - 1)] * X(i, s);
        w[static_cast<size_t>(r - 1)] = t;
      }
    for (int j = 1; j <= i; ++j) {
      double t = 0.0;
      for (int s = 1; s <= m; ++s)
        t += mode == 1 ? w[static_cast<size_t>(s - 1)] * X(j, s) : X(i, s) * a[static_cast<size_t>(s - 1)] * X(j, s);
      g[static_cast<size_t>(isym(i, j) - 1)] = t;
    }
  }
}

}  // namespace nivostat
