// Counting replacements of the global allocation functions, for benchmarks that report how many
// allocations a step makes. Include it in exactly one file of a benchmark executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace lurafe::bench {

inline std::atomic<std::size_t> g_allocations{0};

// Allocations made since the process started.
inline std::size_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace lurafe::bench

// The replaced operators pair malloc with free; g++ cannot see that across inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  lurafe::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
