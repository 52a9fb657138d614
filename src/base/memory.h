// Process-wide allocation settings.
#pragma once

#include <cstddef>

namespace lurafe::memory {

// Buffers at least this large are mapped on their own and go back to the system when freed.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{1} << 20;

// Makes every buffer of kLargeBufferBytes or more (decoded pages, whole files) its own mapping, returned
// to the system when freed. Left alone, glibc raises its mapping threshold to the size of each large
// buffer freed; from then on buffers of that size come from the arena of the thread that asks, and an
// arena keeps what was freed in it. Pages decoded on the pool's threads would then leave a page or more
// resident per thread after their images are gone. Call once at process start; false where the allocator
// refused (or is not glibc's), which changes nothing else.
bool return_large_buffers_to_system() noexcept;

// Asks that a large buffer about to be filled be backed by huge pages where the system gives them on
// request: its first writes then fault a few hundred times instead of once per small page, which for a
// freshly mapped decoded page is most of the cost of filling it. Only the whole huge pages inside the
// buffer are advised; a buffer under kHugePageBytes × 2, or a refusal, changes nothing.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace lurafe::memory
