/*
 * Bytes is a read-only view that shares a reference-counted owner, a heap vector or a file
 * mapping. Copies and slices point into the same storage, which lives until the last of them is
 * gone. Files are opened through open_regular or open_regular_file, which refuse anything but a
 * regular file before reading or mapping. read_capped reads into a vector or string under a byte
 * cap, checked both before and during the read.
 */
#include "base/bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace lurafe {
namespace {

// Owns a read-only mapping.
struct Mapping {
  // Held through shared_ptr, so munmap runs when the last Bytes referring to the mapping is
  // destroyed.
  Mapping(void* a, std::size_t n) : addr(a), size(n) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  void* addr;
  std::size_t size;
  ~Mapping() { ::munmap(addr, size); }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // The moved-from Fd keeps -1, so only one of them closes the descriptor.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns the descriptor and sets size from fstat; guard closes it on every error return.
Result<Fd, Error> open_regular(const std::filesystem::path& path, off_t& size) {
  // Non-blocking, so that a pipe is refused below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(os_error(fmt::format("cannot open {}", path.string()), errno));
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(os_error(fmt::format("cannot stat {}", path.string()), errno));
  if (!S_ISREG(st.st_mode)) return unexpected(Error(fmt::format("{} is not a regular file", path.string())));
  size = st.st_size;
  return guard;
}

}  // namespace

Bytes Bytes::from_vector(std::vector<std::uint8_t> data) {
  // Empty input gives a default Bytes, with no owner allocated.
  if (data.empty()) return Bytes();
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  // The pointer comes from the owner's vector, the storage that every view will point into.
  const std::uint8_t* p = owner->data();
  const std::size_t n = owner->size();
  return Bytes(std::move(owner), p, n);
}

Bytes Bytes::copy_of(std::span<const std::uint8_t> data) {
  return from_vector(std::vector<std::uint8_t>(data.begin(), data.end()));
}

Bytes Bytes::copy_of(std::string_view text) {
  return copy_of(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<Bytes, Error> Bytes::map_file(const std::filesystem::path& path) {
  off_t size = 0;
  auto fd = LURAFE_TRY(open_regular(path, size));
  // A zero-length mmap fails, so an empty file gives an empty Bytes without mapping.
  if (size == 0) return Bytes();
  // This applies where size_t is narrower than off_t, such as a file over 4 GiB in a 32-bit build.
  if (static_cast<std::uintmax_t>(size) > std::numeric_limits<std::size_t>::max()) {
    return unexpected(Error(fmt::format("{} is too large to map", path.string())));
  }
  const auto n = static_cast<std::size_t>(size);
  void* addr = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd.fd, 0);
  if (addr == MAP_FAILED) return unexpected(os_error(fmt::format("cannot map {}", path.string()), errno));
  auto owner = std::make_shared<const Mapping>(addr, n);
  // fd closes when this returns; the mapping stays valid after the close.
  return Bytes(std::move(owner), static_cast<const std::uint8_t*>(addr), n);
}

Result<Bytes, Error> Bytes::read_file(const std::filesystem::path& path) {
  off_t size = 0;
  auto fd = LURAFE_TRY(open_regular(path, size));
  std::vector<std::uint8_t> data;
  // The fstat size only reserves space; the loop reads to end of file, so a file whose size
  // changed is still read whole.
  data.reserve(static_cast<std::size_t>(size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return unexpected(os_error(fmt::format("cannot read {}", path.string()), errno));
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return from_vector(std::move(data));
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  // An offset at or past the end gives an empty Bytes without the owner: with 11 bytes, slice(11)
  // is empty.
  if (offset >= size_) return Bytes();
  // With 11 bytes, offset 6 and length 100: n = min(100, 5) = 5.
  const std::size_t n = std::min(length, size_ - offset);
  if (n == 0) return Bytes();
  // Shares owner_, so no bytes are copied.
  return Bytes(owner_, data_ + offset, n);
}

Result<int, Error> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(os_error("cannot open the file", errno));
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(os_error("cannot inspect the file", errno));
  if (!S_ISREG(st.st_mode)) return unexpected(Error("not a regular file"));
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared once the file is known to be regular, so the caller's reads block
  // normally.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Takes the descriptor from guard; the caller now owns it and must close it.
  guard.fd = -1;
  return fd;
}

namespace {

template <class Buffer>
Result<Buffer, Error> read_capped(const std::filesystem::path& path, std::uint64_t cap) {
  const int raw = LURAFE_TRY(open_regular_file(path));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return unexpected(os_error("cannot inspect the file", errno));
  auto too_large = [&] { return Error(fmt::format("the file is larger than {} bytes", cap)); };
  // The fstat size is checked first, so an oversized file fails before anything is read.
  if (static_cast<std::uint64_t>(st.st_size) > cap) return unexpected(too_large());
  Buffer data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error("cannot read the file", errno));
    }
    if (n == 0) break;
    // The file may have grown since it was opened.
    if (static_cast<std::uint64_t>(n) > cap - data.size()) return unexpected(too_large());
    const auto* p = reinterpret_cast<const typename Buffer::value_type*>(buf);
    data.insert(data.end(), p, p + n);
  }
  return data;
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> read_regular_file(const std::filesystem::path& path, std::uint64_t cap) {
  return read_capped<std::vector<std::uint8_t>>(path, cap);
}

Result<std::string, Error> read_regular_text_file(const std::filesystem::path& path, std::uint64_t cap) {
  return read_capped<std::string>(path, cap);
}

bool operator==(const Bytes& a, const Bytes& b) noexcept {
  // memcmp is skipped for size 0, where data_ may be null.
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace lurafe
