// SecretString: a credential held in memory (the reader's device token, an upload ticket). Its bytes
// are overwritten with zeros whenever it is replaced, cleared or destroyed, and it never prints: there
// is no formatter and no implicit conversion to text. Its storage is always on the heap, so a move
// hands the buffer over instead of leaving a copy behind in a short-string buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lurafe {

class SecretString {
 public:
  SecretString() = default;
  // Copies the text; the caller wipes its own copy (see take()).
  explicit SecretString(std::string_view text) { assign(text); }
  // Takes the text over and wipes the caller's string.
  static SecretString take(std::string& text);

  SecretString(const SecretString& o) { assign(o.reveal()); }
  SecretString(SecretString&& o) noexcept : text_(std::move(o.text_)) { o.text_.clear(); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) assign(o.reveal());
    return *this;
  }
  SecretString& operator=(SecretString&& o) noexcept;
  ~SecretString() { wipe(); }

  // Replaces the held text, wiping the old one first.
  void assign(std::string_view text);
  // Wipes and empties.
  void clear() noexcept { wipe(); }

  bool empty() const noexcept { return text_.empty(); }
  std::size_t size() const noexcept { return text_.size(); }
  // The text itself, for the one place that must send it (a header buffer, a file write).
  std::string_view reveal() const noexcept { return text_; }

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.text_ == b.text_;
  }

 private:
  void wipe() noexcept;
  std::string text_;
};

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe_bytes(void* data, std::size_t size) noexcept;

}  // namespace lurafe
