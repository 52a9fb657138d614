// Bytes: shared, immutable bytes held on the heap or in a read-only file mapping. Copies and slices share
// the same storage; nothing is copied after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe {

class Bytes {
 public:
  Bytes() = default;  // empty

  static Bytes from_vector(std::vector<std::uint8_t> data);
  static Bytes copy_of(std::span<const std::uint8_t> data);
  static Bytes copy_of(std::string_view text);
  // Maps a file read-only (MAP_PRIVATE). An empty file gives empty bytes without a mapping.
  static Result<Bytes, Error> map_file(const std::filesystem::path& path);
  // Reads a whole file into heap memory.
  static Result<Bytes, Error> read_file(const std::filesystem::path& path);

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }  // NOLINT(implicit)
  std::string_view as_string_view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }

  // Zero-copy view of [offset, offset + length), clamped to the bytes.
  Bytes slice(std::size_t offset, std::size_t length) const;
  Bytes slice(std::size_t offset) const { return slice(offset, size_); }

  // True when both share one storage (used to prove zero-copy in tests).
  bool shares_storage_with(const Bytes& other) const noexcept {
    return owner_ != nullptr && owner_ == other.owner_;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept;

 private:
  Bytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Opens a regular file for reading without blocking on anything else (a FIFO is refused, not waited
// for; O_NONBLOCK is cleared after the check). The caller owns the descriptor. Errors carry the
// system's reason, not the path: the caller adds the context.
Result<int, Error> open_regular_file(const std::filesystem::path& path);

// Reads a whole regular file into memory (never mapped: the file may change under us). Other file
// types are refused as by open_regular_file, and so is a file of more than `cap` bytes, also when it
// grows past the cap while it is read. Errors carry the system's reason, not the path.
Result<std::vector<std::uint8_t>, Error> read_regular_file(const std::filesystem::path& path, std::uint64_t cap);
// The same, as text.
Result<std::string, Error> read_regular_text_file(const std::filesystem::path& path, std::uint64_t cap);

}  // namespace lurafe
