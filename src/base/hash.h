// BLAKE3-256 (official C implementation; SIMD dispatch natively, the portable code in the canvas module) and
// SHA-256 (OpenSSL, native builds only: sha256.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lurafe {

using Digest32 = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();
  ~Blake3();
  Blake3(const Blake3&);
  Blake3& operator=(const Blake3&);

  Blake3& update(std::span<const std::uint8_t> data) noexcept;
  Blake3& update(std::string_view text) noexcept;
  Digest32 finalize() const noexcept;

  static Digest32 digest(std::span<const std::uint8_t> data) noexcept;
  static Digest32 digest(std::string_view text) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> data) noexcept;
  Digest32 finalize() noexcept;  // once

  static Digest32 digest(std::span<const std::uint8_t> data) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lurafe
