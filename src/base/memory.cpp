#include "base/memory.h"

#include <sys/mman.h>

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lurafe::memory {

bool return_large_buffers_to_system() noexcept {
#if defined(__GLIBC__)
  // Setting the threshold also stops glibc from moving it (and the trim threshold) on its own.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes)) == 1;
#else
  return false;
#endif
}

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  if (data == nullptr || bytes < kHugePageBytes * 2) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{kHugePageBytes} - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace lurafe::memory
