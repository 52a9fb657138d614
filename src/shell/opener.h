// Opens web addresses in the reader's browser and folders in the file manager, through xdg-open. Only
// http(s) addresses, and only folders that (after resolving links) lie inside the allowed roots.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

// The files the application wrote where the reader chose (an export's file) since it started: the
// reader may be shown them wherever they lie. Only the files themselves, never their folders' other
// contents, count; and the folders the reader chose for an export of many files, themselves only.
class WrittenFiles {
 public:
  // Remembers a file that exists now, by its resolved path.
  void add(const std::filesystem::path& file);
  // Remembers a folder that exists now, chosen by the reader, that an export wrote its files into.
  void add_folder(const std::filesystem::path& folder);
  bool contains(const std::filesystem::path& resolved) const;
  // The process's own list, which the opener plugin reads.
  static WrittenFiles& process();

 private:
  mutable std::mutex mu_;
  std::set<std::filesystem::path> files_;
};

class Opener {
 public:
  using Spawn = std::function<Result<void, Error>(const std::vector<std::string>& argv)>;
  // `roots`: the folders whose contents may be revealed (the library, the application data), resolved
  // at each reveal, so one made later counts;
  // `written`: files that may be revealed besides (none: only the roots).
  explicit Opener(std::vector<std::filesystem::path> roots, Spawn spawn = {}, const WrittenFiles* written = nullptr);

  Result<void, Error> open_url(std::string_view url) const;
  // Shows a folder, or the folder holding a file.
  Result<void, Error> reveal(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> roots_;
  Spawn spawn_;
  const WrittenFiles* written_;
};

// Starts `argv` with posix_spawnp without waiting for it (the child is reaped in the background).
Result<void, Error> spawn_detached(const std::vector<std::string>& argv);

}  // namespace lurafe::shell
