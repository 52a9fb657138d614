#include "base/secret.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace lurafe {

void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

SecretString SecretString::take(std::string& text) {
  SecretString s(text);
  wipe_bytes(text.data(), text.capacity());
  text.clear();
  return s;
}

SecretString& SecretString::operator=(SecretString&& o) noexcept {
  if (this != &o) {
    wipe();
    text_ = std::move(o.text_);
    o.text_.clear();
  }
  return *this;
}

void SecretString::assign(std::string_view text) {
  wipe();
  std::string fresh;
  // Past the short-string capacity, so the bytes live on the heap and moves never copy them.
  fresh.reserve(std::max<std::size_t>(text.size(), 32));
  fresh.assign(text);
  text_ = std::move(fresh);
}

void SecretString::wipe() noexcept {
  wipe_bytes(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace lurafe
