// Opens web addresses in the reader's browser and folders in the file manager, through xdg-open. Only
// http(s) addresses, and only folders that (after resolving links) lie inside the allowed roots.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

class Opener {
 public:
  using Spawn = std::function<Result<void, Error>(const std::vector<std::string>& argv)>;
  // `roots`: the folders whose contents may be revealed (the library, the application data).
  explicit Opener(std::vector<std::filesystem::path> roots, Spawn spawn = {});

  Result<void, Error> open_url(std::string_view url) const;
  // Shows a folder, or the folder holding a file.
  Result<void, Error> reveal(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> roots_;
  Spawn spawn_;
};

// Starts `argv` with posix_spawnp without waiting for it (the child is reaped in the background).
Result<void, Error> spawn_detached(const std::vector<std::string>& argv);

}  // namespace lurafe::shell
