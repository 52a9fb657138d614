/*
 * Reports the instruction level the kernels use; detection runs once, and a test may override it
 * through an atomic pin.
 */
#include "page/cpu.h"

#include <atomic>

namespace lurafe::page::cpu {
namespace {

// -1 means unpinned; any other value is a Level's value.
std::atomic<int> pinned{-1};

Level detected() noexcept {
#if defined(__x86_64__)
  static const Level level = __builtin_cpu_supports("avx2") ? Level::Avx2 : Level::Baseline;
  return level;
#else
  return Level::Baseline;
#endif
}

}  // namespace

// Baseline always holds; Avx2 holds only when the processor has it, whatever is pinned.
bool supports(Level level) noexcept { return level == Level::Baseline || detected() == Level::Avx2; }

Level level() noexcept {
  const int p = pinned.load(std::memory_order_relaxed);
  return p < 0 ? detected() : static_cast<Level>(p);
}

void pin_for_testing(std::optional<Level> level) noexcept {
  pinned.store(level ? static_cast<int>(*level) : -1, std::memory_order_relaxed);
}

}  // namespace lurafe::page::cpu
