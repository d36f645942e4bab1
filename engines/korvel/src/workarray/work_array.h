// The work array (one-based doubles in which a problem lives) and the label array beside it
// (one-based 8-character entries).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

class WorkArray {
public:
  // Largest count of doubles: offsets are 32-bit words of /DIM/.
  static constexpr int64_t kMaxCount = 2147483647;

  // Obtains count doubles (the old array is released first). Returns false, leaving no array,
  // when count is below 1, above kMaxCount or the memory cannot be had. Contents undefined
  // apart from what the caller clears.
  bool allocate(int64_t count);
  void release();
  bool allocated() const { return data_ != nullptr; }
  int64_t size() const { return size_; }

  // element k, k = 1..size()
  double& operator[](int64_t k) { assert(k >= 1 && k <= size_); return data_[k - 1]; }
  double operator[](int64_t k) const { assert(k >= 1 && k <= size_); return data_[k - 1]; }
  // pointer to element k (k = size()+1 gives the end)
  double* at(int64_t k) { assert(k >= 1 && k <= size_ + 1); return data_.get() + (k - 1); }

  // Sets elements first..first+n-1 to zero.
  void zero(int64_t first, int64_t n);

  // Integer views: 32-bit integer i (one-based) of the integers that begin at element k
  // (two integers per double, in memory order).
  int32_t getInt(int64_t k, int64_t i) const {
    int32_t v;
    std::memcpy(&v, intAddr(k, i), sizeof v);
    return v;
  }
  void setInt(int64_t k, int64_t i, int32_t v) { std::memcpy(intAddr(k, i), &v, sizeof v); }

private:
  const unsigned char* intAddr(int64_t k, int64_t i) const {
    assert(k >= 1 && i >= 1);
    assert((k - 1) * 8 + i * 4 <= size_ * 8);
    return reinterpret_cast<const unsigned char*>(data_.get()) + (k - 1) * 8 + (i - 1) * 4;
  }
  unsigned char* intAddr(int64_t k, int64_t i) {
    return const_cast<unsigned char*>(static_cast<const WorkArray*>(this)->intAddr(k, i));
  }

  std::unique_ptr<double[]> data_;
  int64_t size_ = 0;
};

class LabelArray {
public:
  static constexpr size_t kWidth = 8;

  // Obtains count blank entries; false (no array) when it cannot.
  bool allocate(int64_t count);
  void release() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }
  void blank();
  int64_t size() const { return size_; }

  // entry k, k = 1..size(); always 8 characters. Entries live in chunks made blank on first
  // write access, so the large, mostly unused array costs no memory where it is never written.
  std::string& operator[](int64_t k) {
    assert(k >= 1 && k <= size());
    const auto i = static_cast<size_t>(k - 1);
    auto& chunk = chunks_[i / kChunk];
    if (!chunk) chunk = newChunk();
    return chunk[i % kChunk];
  }
  const std::string& operator[](int64_t k) const {
    assert(k >= 1 && k <= size());
    const auto i = static_cast<size_t>(k - 1);
    const auto& chunk = chunks_[i / kChunk];
    return chunk ? chunk[i % kChunk] : blankEntry();
  }

  // The 80-character text held by the ten entries from k.
  std::string text80(int64_t k) const;
  // Stores the first 80 characters of text (blank-padded) in the ten entries from k.
  void setText80(int64_t k, std::string_view text);

private:
  static constexpr size_t kChunk = 128;
  static std::unique_ptr<std::string[]> newChunk();
  static const std::string& blankEntry();

  std::vector<std::unique_ptr<std::string[]>> chunks_;
  int64_t size_ = 0;
};

}  // namespace korvel
