// Float to integer conversions that never invoke undefined behaviour: NaN gives 0, values beyond the
// target's range give its limit, the rest truncate toward zero.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace lurafe {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) noexcept {
  if (std::isnan(v)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // The upper limit as a float may round up past the integer limit; compare with >=.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Integer to integer, clamped to the target's range.
template <std::integral To, std::integral From>
constexpr To clamp_cast(From v) noexcept {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace lurafe
