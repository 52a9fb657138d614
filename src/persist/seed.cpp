/*
 * Produces 64-bit hash keys from a per-thread splitmix64 state. Each thread seeds its state once,
 * from getrandom when all eight bytes arrive, or else from whatever bytes arrived, mixed with the
 * steady clock and a stack address. After that, every call only advances and mixes the state.
 */
#include "persist/seed.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace lurafe::persist {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t os_seed() noexcept {
  std::uint64_t seed = 0;
  auto* out = reinterpret_cast<unsigned char*>(&seed);
  std::size_t got = 0;
  while (got < sizeof seed) {
    ssize_t n = getrandom(out + got, sizeof seed - got, 0);
    if (n < 0) {
      // An interrupted call is retried; any other failure stops reading and keeps the partial
      // seed.
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof seed) {
    // No entropy source: the keys only need to differ between maps, not to be secret.
    seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= reinterpret_cast<std::uintptr_t>(&seed);
  }
  return seed;
}

}  // namespace

std::uint64_t new_hash_key() noexcept {
  // Being thread_local, the state is initialised on a thread's first call, so os_seed runs once
  // per thread and drawing needs no lock.
  thread_local std::uint64_t state = os_seed();
  return splitmix64(state);
}

}  // namespace lurafe::persist
