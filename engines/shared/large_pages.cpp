#include "shared/large_pages.h"

#include <cstdint>
#include <cstdlib>  // (defines __GLIBC__ with the GNU C library)

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ENGINES_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ENGINES_OWN_ALLOCATOR 1
#endif
#endif

namespace engines {

void preferLargePages() {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(ENGINES_OWN_ALLOCATOR)
  constexpr size_t kLarge = size_t{2} << 20;
  if (mallopt(M_MMAP_THRESHOLD, 16 << 20) == 0 || mallopt(M_TRIM_THRESHOLD, 64 << 20) == 0 ||
      mallopt(M_TOP_PAD, 8 << 20) == 0)
    return;
  // The heap goes on from a page below a 2 MiB boundary (the allocator takes the break where it
  // finds it, and writes its first header on that page), and its next growth reserves its room,
  // untouched so far: large pages from the boundary on.
  constexpr uintptr_t kPage = 4096;
  const auto at = reinterpret_cast<uintptr_t>(sbrk(0));
  if (at == static_cast<uintptr_t>(-1)) return;
  const uintptr_t from = (at + kPage + kLarge - 1) & ~(kLarge - 1);
  if (sbrk(static_cast<intptr_t>(from - kPage - at)) == reinterpret_cast<void*>(-1)) return;
  void* volatile room = malloc(4 << 20);  // (volatile: kept, not folded away with its free)
  free(room);
  const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kLarge - 1);
  // a request: where it is refused, the pages stay the usual ones
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void adviseLargePages(void* at, size_t bytes) {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(ENGINES_OWN_ALLOCATOR)
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(at);
  if (at == nullptr || bytes < kLarge || begin > UINTPTR_MAX - bytes) return;
  const uintptr_t from = (begin + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t to = (begin + bytes) & ~(kLarge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)at;
  (void)bytes;
#endif
}

}  // namespace engines
