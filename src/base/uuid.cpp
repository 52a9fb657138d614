#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/hex.h"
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

std::string uuid_to_string(const Uuid& id) {
  const std::string h = to_hex(id);
  std::string out;
  out.reserve(36);
  out.append(h, 0, 8).append("-").append(h, 8, 4).append("-").append(h, 12, 4).append("-").append(h, 16, 4)
      .append("-").append(h, 20, 12);
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    digits += text[i];
  }
  Uuid id{};
  if (!from_hex_into(digits, id)) return std::nullopt;
  return id;
}

}  // namespace lurafe
