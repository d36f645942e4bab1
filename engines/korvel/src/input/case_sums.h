// The sums of a group's complete cases about an origin: the deviations and the lower triangle of
// their products, summed block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

// Each sum takes one rounded multiplication and one rounded addition per case, in case order,
// starting from zero, so the sums are those of the plain loop over the packed triangle whether
// the cases come one by one or in blocks, and on whichever processor. Where the processor has
// 512-bit vectors, a path eight columns wide serves; otherwise products are formed in tiles of
// four by four.
class CaseSums {
public:
  // blocks of up to block cases are summed without allocating
  CaseSums(size_t nv, size_t block);

  void add(std::span<const double> x, std::span<const double> origin) {
    addBlock(x.data(), 1, origin.data());
  }

  // count cases of nv values each, one after another; origin: nv values
  void addBlock(const double* cases, size_t count, const double* origin);

  // the sums into sums (nv) and the products into the packed lower triangle (nv(nv+1)/2)
  void store(double* sums, double* products) const;

  // a pass of the wide path: its accumulators hold, per case, row value times the eight values
  // of a column block, for rows rowA.. (ka of them) of column block colA, then rows rowB.. (kb)
  // of column block colB
  struct Pass {
    uint32_t ka, kb;
    uint32_t rowA, colA, rowB, colB;
    size_t first;  // the pass's first accumulator
  };

private:
  void addTiles(const double* cases, size_t count, const double* origin);
  void addWide(const double* cases, size_t count, const double* origin);
  void growWide(size_t cases);
  double* wideRows() { return dw_.data() + dwAt_; }

  size_t nv_;
  bool wide_;
  // tiles of four by four
  size_t width_;           // nv rounded up to a multiple of four
  std::vector<double> d_;  // the deviations of a block of cases, width_ each, padded with zeros
  std::vector<double> sums_;
  std::vector<double> tiles_;
  // eight columns wide: the rows of a case hold its nv deviations, then 1 (whose products with
  // the columns are the sums), then zeros to stride_, a multiple of eight; the rows start on a
  // 64-byte boundary, dwAt_ doubles into dw_
  size_t stride_ = 0;
  size_t rows_ = 0;  // the cases dw_ holds
  size_t dwAt_ = 0;
  std::vector<double> dw_;
  std::vector<double> acc_;  // the accumulators of the passes, eight values each
  std::vector<Pass> passes_;
};

// Whether the wide path serves where the processor has it (by default it does); a CaseSums
// constructed later follows the setting. For tests.
void setCaseSumsWide(bool wide);

}  // namespace korvel
