// Files dropped on the page: a page cannot see the paths of what the reader dropped, so it uploads the
// files, one request each, into a staging folder of the core and then hands the staged paths to the
// import like chosen ones. One drop is staged at a time: beginning a drop removes the previous one.
//
// Every name comes from the page and is checked component by component before anything is created;
// folders and files are made below the drop's own folder only, links are never followed and nothing
// that exists is overwritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

// The caps of one drop; they match what an import takes from a chosen selection.
struct DropLimits {
  std::uint64_t max_bytes = std::uint64_t{8} << 30;
  std::size_t max_files = 100'000;
};

inline constexpr std::size_t kMaxDropComponentBytes = 255;
inline constexpr std::size_t kMaxDropPathBytes = 4096;

// Why a refusal happened, for the answer's status.
enum class DropRefusal : std::uint8_t { BadName, UnknownDrop, TooLarge, Exists, Io };

struct DropError {
  DropRefusal kind;
  Error error;
};

template <class T>
using DropResult = Result<T, DropError>;

// The components of a relative path as the page sends it: split on '/', each one percent-decoded on its
// own (so an encoded "/" stays inside its component and is refused there), then checked: not empty, not
// "." or "..", no NUL or "/", at most 255 bytes; the whole path at most 4,096 bytes.
DropResult<std::vector<std::string>> drop_path_components(std::string_view encoded);

class DropStaging;

// One file being written. Unfinished (dropped before `finish`, or after a failed write) it is removed.
class DropUpload {
 public:
  DropUpload(DropUpload&& other) noexcept;
  DropUpload& operator=(DropUpload&&) = delete;
  ~DropUpload();

  // Appends bytes; fails when the drop's byte cap would be passed.
  DropResult<void> write(std::span<const char> bytes);
  DropResult<void> finish();

 private:
  friend class DropStaging;
  DropUpload(DropStaging* staging, std::uint32_t drop, int dir_fd, std::string name, std::uint64_t reserved);
  void abandon();

  DropStaging* staging_;
  std::uint32_t drop_;
  int dir_fd_;
  int fd_ = -1;
  std::string name_;
  std::uint64_t reserved_;  // counted in the drop's bytes already
  std::uint64_t written_ = 0;
  bool pending_ = false;  // the file exists and is not finished
};

class DropStaging {
 public:
  // `root` is "<local app data>/drops"; each drop is the folder "<root>/<n>" (0700).
  explicit DropStaging(std::filesystem::path root, DropLimits limits = {});

  const std::filesystem::path& root() const noexcept { return root_; }

  // At start-up: what earlier runs left behind goes.
  void clear_leftovers();
  // A new, empty drop; the previous one is removed.
  DropResult<std::uint32_t> begin();
  // A new file of the drop at the relative path (percent-encoded components). `length`, when the request
  // says it, is counted against the byte cap before anything is written.
  DropResult<DropUpload> open(std::uint32_t drop, std::string_view encoded_path, std::optional<std::uint64_t> length);
  // Ends the drop: the staged top-level entries, in the order they first arrived. No file is taken after.
  DropResult<std::vector<std::filesystem::path>> done(std::uint32_t drop);

 private:
  friend class DropUpload;
  // Counts `more` bytes against the drop's cap.
  DropResult<void> count_bytes(std::uint32_t drop, std::uint64_t more);
  void uncount_bytes(std::uint32_t drop, std::uint64_t bytes);

  std::filesystem::path root_;
  DropLimits limits_;
  std::mutex mu_;
  std::uint32_t next_ = 1;
  std::optional<std::uint32_t> current_;
  bool finished_ = false;
  std::uint64_t bytes_ = 0;
  std::size_t files_ = 0;
  std::vector<std::string> top_;
};

}  // namespace lurafe::shell
