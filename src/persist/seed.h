// Hasher keys for the persistent maps: every map draws its own, so no order of iteration is stable
// from one map (or one run) to the next. Callers that need an order sort.
#pragma once

#include <cstdint>

namespace lurafe::persist {

// A fresh 64-bit key: a per-thread generator seeded from getrandom, so drawing one costs no system call.
std::uint64_t new_hash_key() noexcept;

}  // namespace lurafe::persist
