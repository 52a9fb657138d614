// SHA-256 over OpenSSL: native builds only (the canvas module has no OpenSSL and no use for it).
#include <openssl/evp.h>

#include "base/hash.h"
#include "base/panic.h"

namespace lurafe {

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
