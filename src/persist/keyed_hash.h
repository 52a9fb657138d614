// Keyed 64-bit hashing of map keys. The key (seed) is per map; the function only has to spread bits
// well, it is not meant to resist a chosen-input attacker.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace lurafe::persist {

inline std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) noexcept {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = seed ^ (0x2d358dccaa6c78a5ULL * (size + 1));
  while (size >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mum(h ^ w, 0x8bb84b93962eacc9ULL);
    p += 8;
    size -= 8;
  }
  if (size > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, size);
    h = mum(h ^ w ^ (static_cast<std::uint64_t>(size) << 56), 0x4b33a62ed433d4a3ULL);
  }
  return mix64(h);
}

// Hash<K>: integers, enums, byte arrays, strings, and any type with `bytes()` giving a contiguous
// byte range (the identifier types). Other types can specialise it.
template <class K, class = void>
struct Hash;

template <class K>
struct Hash<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
  std::uint64_t operator()(const K& k, std::uint64_t seed) const noexcept {
    return mix64(static_cast<std::uint64_t>(k) ^ seed) ^ (seed >> 7);
  }
};

template <std::size_t N>
struct Hash<std::array<std::uint8_t, N>> {
  std::uint64_t operator()(const std::array<std::uint8_t, N>& k, std::uint64_t seed) const noexcept {
    return hash_bytes(k.data(), N, seed);
  }
};

template <>
struct Hash<std::string> {
  std::uint64_t operator()(std::string_view k, std::uint64_t seed) const noexcept {
    return hash_bytes(k.data(), k.size(), seed);
  }
};

template <>
struct Hash<std::string_view> : Hash<std::string> {};

template <class K>
concept HasBytes = requires(const K& k) {
  { std::span<const std::uint8_t>(k.bytes()) };
};

template <class K>
struct Hash<K, std::enable_if_t<HasBytes<K> && !std::is_integral_v<K> && !std::is_enum_v<K>>> {
  std::uint64_t operator()(const K& k, std::uint64_t seed) const noexcept {
    std::span<const std::uint8_t> b(k.bytes());
    return hash_bytes(b.data(), b.size(), seed);
  }
};

}  // namespace lurafe::persist
