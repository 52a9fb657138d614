/*
 * Wraps the BLAKE3 C hasher behind a private State, so blake3.h stays out of hash.h. State holds
 * the hasher by value, so copying a Blake3 copies its progress and one prefix can be finished
 * several ways.
 */
#include "base/hash.h"

#include "blake3.h"

namespace lurafe {

struct Blake3::State {
  blake3_hasher hasher;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
Blake3::~Blake3() = default;
// A deep copy: each object owns its own State, so later updates to one leave the other unchanged.
Blake3::Blake3(const Blake3& other) : state_(std::make_unique<State>(*other.state_)) {}
Blake3& Blake3::operator=(const Blake3& other) {
  if (this != &other) *state_ = *other.state_;
  return *this;
}

Blake3& Blake3::update(std::span<const std::uint8_t> data) noexcept {
  blake3_hasher_update(&state_->hasher, data.data(), data.size());
  return *this;
}

Blake3& Blake3::update(std::string_view text) noexcept {
  blake3_hasher_update(&state_->hasher, text.data(), text.size());
  return *this;
}

// blake3_hasher_finalize leaves the hasher unchanged, so this can be const and more updates may
// follow.
Digest32 Blake3::finalize() const noexcept {
  Digest32 out{};
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

Digest32 Blake3::digest(std::span<const std::uint8_t> data) noexcept { return Blake3().update(data).finalize(); }
Digest32 Blake3::digest(std::string_view text) noexcept { return Blake3().update(text).finalize(); }

}  // namespace lurafe
