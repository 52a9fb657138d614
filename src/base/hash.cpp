#include "base/hash.h"

#include <openssl/evp.h>

#include "base/panic.h"
#include "blake3.h"

namespace lurafe {

struct Blake3::State {
  blake3_hasher hasher;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
Blake3::~Blake3() = default;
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

Digest32 Blake3::finalize() const noexcept {
  Digest32 out{};
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

Digest32 Blake3::digest(std::span<const std::uint8_t> data) noexcept { return Blake3().update(data).finalize(); }
Digest32 Blake3::digest(std::string_view text) noexcept { return Blake3().update(text).finalize(); }

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    panic("SHA-256 is not available");
  }
}
Sha256::~Sha256() = default;

Sha256& Sha256::update(std::span<const std::uint8_t> data) noexcept {
  if (!data.empty()) EVP_DigestUpdate(state_->ctx, data.data(), data.size());
  return *this;
}

Digest32 Sha256::finalize() noexcept {
  Digest32 out{};
  unsigned len = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
  return out;
}

Digest32 Sha256::digest(std::span<const std::uint8_t> data) noexcept { return Sha256().update(data).finalize(); }

}  // namespace lurafe
