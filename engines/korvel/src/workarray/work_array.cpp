/*
 * Manages the storage behind both arrays. An allocate call drops the old contents first and, when
 * it fails, leaves an empty array of size 0. Labels are kept in chunks that appear on first write,
 * so an entry whose chunk is missing reads as blank.
 */
#include "workarray/work_array.h"

#include <algorithm>
#include <new>

namespace korvel {

bool WorkArray::allocate(int64_t count) {
  release();
  if (count < 1 || count > kMaxCount) return false;
  double* p = new (std::nothrow) double[static_cast<size_t>(count)];
  if (p == nullptr) return false;
  data_.reset(p);
  size_ = count;
  return true;
}

void WorkArray::release() {
  data_.reset();
  size_ = 0;
}

void WorkArray::zero(int64_t first, int64_t n) {
  if (n <= 0) return;
  assert(first >= 1 && first + n - 1 <= size_);
  std::fill_n(data_.get() + (first - 1), n, 0.0);
}

bool LabelArray::allocate(int64_t count) {
  release();
  if (count < 1) return false;
  try {
    // Rounds up and creates only empty chunk pointers: 129 entries take two chunks of 128.
    chunks_.resize((static_cast<size_t>(count) + kChunk - 1) / kChunk);
  } catch (const std::bad_alloc&) {
    release();
    return false;
  } catch (const std::length_error&) {
    release();
    return false;
  }
  size_ = count;
  return true;
}

std::unique_ptr<std::string[]> LabelArray::newChunk() {
  auto chunk = std::make_unique<std::string[]>(kChunk);
  for (size_t i = 0; i < kChunk; ++i) chunk[i].assign(kWidth, ' ');
  return chunk;
}

const std::string& LabelArray::blankEntry() {
  static const std::string blank(kWidth, ' ');
  return blank;
}

void LabelArray::blank() {
  // Missing chunks are left alone because they already read as blank.
  for (auto& chunk : chunks_)
    if (chunk)
      for (size_t i = 0; i < kChunk; ++i) chunk[i].assign(kWidth, ' ');
}

std::string LabelArray::text80(int64_t k) const {
  std::string out;
  out.reserve(80);
  for (int64_t i = 0; i < 10; ++i) out += (*this)[k + i];
  return out;
}

void LabelArray::setText80(int64_t k, std::string_view text) {
  std::string t(text.substr(0, std::min<size_t>(text.size(), 80)));
  // Padding to 80 gives each of the ten entries its full 8 characters.
  t.resize(80, ' ');
  for (int64_t i = 0; i < 10; ++i) (*this)[k + i] = t.substr(static_cast<size_t>(i) * 8, 8);
}

}  // namespace korvel
