// Storage of large arrays that are filled once: blocks of 512 KiB or more in whole 2 MiB units
// that the system is asked to back with large pages.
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

namespace engines {

// A block of 512 KiB or more takes whole 2 MiB units, aligned, and the system is asked to back
// it with large pages, so that the first touches of a large array take a few page faults
// instead of one per 4 KiB; smaller blocks come from the usual allocator.
template <class T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr size_t kLarge = size_t{1} << 21, kFrom = size_t{1} << 19;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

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
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace engines
