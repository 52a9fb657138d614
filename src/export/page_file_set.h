// The page files of an export written as each page is finished rather than all at the end: every file
// goes to an unnamed temporary in its folder at once, and all of them get their names together when the
// export is complete. Dropped before that, nothing of the new files remains and the old files stay as
// they were. A process short of file descriptors keeps the pages past its allowance in memory instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/result.h"

namespace lurafe::output {

class PageFileSet {
 public:
  // One file per target path, in page order.
  explicit PageFileSet(std::vector<std::filesystem::path> targets);
  PageFileSet(const PageFileSet&) = delete;
  PageFileSet& operator=(const PageFileSet&) = delete;

  // The finished bytes of page `index` (any order, from any thread), written and flushed at once.
  Result<void, Error> put(std::size_t index, std::span<const std::uint8_t> bytes);
  // Publishes every page under its name, in page order. Fails when a page was never put.
  Result<void, Error> commit();

  // Pages held in memory for want of file descriptors (for tests and figures).
  std::size_t in_memory() const;

 private:
  struct Slot {
    std::optional<AtomicFileWriter> file;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> targets_;
  std::vector<Slot> slots_;
  std::size_t open_ = 0;
  std::size_t budget_ = 0;
};

// How many more descriptors the process may open for such files: the soft limit raised toward the hard
// one where that is allowed, less those open now and a reserve for everything else.
std::size_t file_descriptor_allowance(std::size_t wanted);

}  // namespace lurafe::output
