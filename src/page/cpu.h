// Which instruction set the pixel kernels run with. The library is built for the generic x86-64 baseline;
// kernels that gain from wider vectors carry a second, AVX2 build of the same code and pick one at run
// time. Both give the same bits (no fused multiply-add, the same operations in the same order per sample).
#pragma once

#include <optional>

namespace lurafe::page::cpu {

enum class Level { Baseline, Avx2 };

// What the kernels use: the best level this processor supports, unless a test pinned one.
Level level() noexcept;
bool supports(Level level) noexcept;

// Pins the level (tests compare the paths, benchmarks time the baseline alone); nullopt returns to
// detection. Not for concurrent use with running kernels.
void pin_for_testing(std::optional<Level> level) noexcept;

}  // namespace lurafe::page::cpu
