// New ids from the operating system's random source: native builds only (the canvas module only reads
// and writes ids).
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/panic.h"

namespace lurafe {
namespace {

void fill_random(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      panic("getrandom failed");
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

// Last issued (milliseconds, counter). When the clock stands still or goes back, the counter goes on from
// the last id; when the 12-bit counter runs out, the timestamp is advanced by one millisecond, so ids keep
// increasing.
std::mutex g_mu;
std::uint64_t g_last_ms = 0;
std::uint16_t g_counter = 0;

}  // namespace

Uuid new_uuid_v7() noexcept {
  Uuid id{};
  fill_random(id.data(), id.size());
  const auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  std::uint64_t ms = 0;
  std::uint16_t counter = 0;
  {
    std::lock_guard lock(g_mu);
    if (now_ms > g_last_ms) {
      g_last_ms = now_ms;
      // A random start in the lower half leaves room to count up within the millisecond.
      g_counter = static_cast<std::uint16_t>((id[6] << 8 | id[7]) & 0x07FF);
    } else if (g_counter < 0x0FFF) {
      ++g_counter;
    } else {
      ++g_last_ms;
      g_counter = 0;
    }
    ms = g_last_ms;
    counter = g_counter;
  }
  for (int i = 0; i < 6; ++i) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  id[6] = static_cast<std::uint8_t>(0x70 | (counter >> 8));
  id[7] = static_cast<std::uint8_t>(counter & 0xFF);
  id[8] = static_cast<std::uint8_t>(0x80 | (id[8] & 0x3F));
  return id;
}

Uuid new_uuid_v4() noexcept {
  Uuid id{};
  fill_random(id.data(), id.size());
  id[6] = static_cast<std::uint8_t>(0x40 | (id[6] & 0x0F));
  id[8] = static_cast<std::uint8_t>(0x80 | (id[8] & 0x3F));
  return id;
}

}  // namespace lurafe
