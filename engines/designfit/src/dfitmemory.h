// Storage of the large per-case arrays of DesignFit.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace designfit {

// Allocator of the per-case arrays: a block of 512 KiB or more takes whole 2 MiB units, aligned,
// and the system is asked to back it with large pages, so that first touches of a large array
// take a few page faults instead of one per 4 KiB; smaller blocks come from the usual allocator.
template <class T>
struct CaseAllocator {
  using value_type = T;
  static constexpr size_t kLarge = size_t{1} << 21, kFrom = size_t{1} << 19;

  CaseAllocator() = default;
  template <class U>
  CaseAllocator(const CaseAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T) - kLarge) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kFrom) return std::allocator<T>().allocate(n);
    const size_t rounded = (bytes + kLarge - 1) / kLarge * kLarge;
    void* p = std::aligned_alloc(kLarge, rounded);
    if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused or ignored, the pages stay small
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kFrom) std::allocator<T>().deallocate(p, n);
    else std::free(p);
  }
  template <class U>
  bool operator==(const CaseAllocator<U>&) const noexcept {
    return true;
  }
};

// A per-case array of doubles.
using CaseVector = std::vector<double, CaseAllocator<double>>;

}  // namespace designfit
