// The sums and products of complete cases about an origin, against the plain loop over the
// packed triangle, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "input/case_sums.h"

namespace korvel {
namespace {

struct Sums {
  std::vector<double> sums, products;
};

// The definition: for each case in order, one rounded multiplication and one rounded addition
// per product (the product held in a volatile so that no multiply-add fuses the two).
Sums plainSums(const std::vector<double>& x, size_t nv, const double* origin, bool reversed) {
  Sums r{std::vector<double>(nv, 0.0), std::vector<double>(nv * (nv + 1) / 2, 0.0)};
  const size_t n = x.size() / nv;
  std::vector<double> d(nv);
  for (size_t k = 0; k < n; ++k) {
    const size_t c = reversed ? n - 1 - k : k;
    for (size_t i = 0; i < nv; ++i) d[i] = x[c * nv + i] - origin[i];
    for (size_t i = 0; i < nv; ++i) {
      r.sums[i] += d[i];
      for (size_t j = 0; j <= i; ++j) {
        volatile double product = d[i] * d[j];
        r.products[i * (i + 1) / 2 + j] += product;
      }
    }
  }
  return r;
}

bool sameBits(double a, double b) {
  uint64_t ua = 0, ub = 0;
  std::memcpy(&ua, &a, sizeof a);
  std::memcpy(&ub, &b, sizeof b);
  return ua == ub;
}

// Random cases whose values differ in scale by up to twelve orders of magnitude about a level
// far from zero, so that another order of the additions shows in the last bits.
std::vector<double> randomCases(size_t nv, size_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> power(-6, 6);
  std::vector<double> x(n * nv);
  for (size_t c = 0; c < n; ++c)
    for (size_t i = 0; i < nv; ++i)
      x[c * nv + i] = 1000.0 * static_cast<double>(i + 1) + unit(g) * std::ldexp(1.0, 3 * power(g));
  return x;
}

TEST(CaseSums, EveryWidthAndBlockGivesThePlainLoopsBits) {
  // blocks of one case, of a few, of the block size the sums are made for, of more (the
  // deviations' room grows) and an odd last one
  const std::vector<size_t> blocks = {1, 3, 64, 1, 70, 37};
  size_t n = 0;
  for (size_t b : blocks) n += b;
  for (const size_t nv : {1, 2, 7, 8, 9, 15, 16, 17, 33}) {
    const std::vector<double> x = randomCases(nv, n, 1000 + nv);
    const double* origin = x.data() + nv;  // the second case
    const Sums want = plainSums(x, nv, origin, false);
    // another order of the same additions gives other bits somewhere: the data can tell
    const Sums other = plainSums(x, nv, origin, true);
    bool differs = false;
    for (size_t k = 0; k < want.products.size(); ++k)
      differs = differs || !sameBits(want.products[k], other.products[k]);
    for (size_t k = 0; k < nv; ++k) differs = differs || !sameBits(want.sums[k], other.sums[k]);
    EXPECT_TRUE(differs) << "nv " << nv;
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << "nv " << nv << (wide ? ", wide" : ", tiles"));
      setCaseSumsWide(wide);
      CaseSums sums(nv, 64);
      setCaseSumsWide(true);
      size_t at = 0;
      for (size_t b : blocks) {
        if (b == 1)
          sums.add({x.data() + at * nv, nv}, {origin, nv});
        else
          sums.addBlock(x.data() + at * nv, b, origin);
        at += b;
      }
      Sums got{std::vector<double>(nv, -1.0), std::vector<double>(nv * (nv + 1) / 2, -1.0)};
      sums.store(got.sums.data(), got.products.data());
      for (size_t i = 0; i < nv; ++i) {
        EXPECT_TRUE(sameBits(got.sums[i], want.sums[i]))
            << "sum " << i << ": " << got.sums[i] << " != " << want.sums[i];
        for (size_t j = 0; j <= i; ++j) {
          const size_t k = i * (i + 1) / 2 + j;
          EXPECT_TRUE(sameBits(got.products[k], want.products[k]))
              << "product " << i << "," << j << ": " << got.products[k]
              << " != " << want.products[k];
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvel
