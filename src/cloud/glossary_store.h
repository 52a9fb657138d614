// The reader's glossaries, kept for the whole application in `glossaries.json`: the list in memory behind
// one lock, the checks a glossary passes before it is saved, the ids of new glossaries, and the rewrite
// of the file after every change (an array with two-space indentation, no line break at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/data_file.h"
#include "wire/records/context.h"

namespace lurafe::cloud {

// The most terms a glossary keeps.
inline constexpr std::size_t kMaxGlossaryTerms = 200;

// The file's text for a list of glossaries.
std::string encode_glossaries(const std::vector<wire::Glossary>& glossaries);
// The file's content read back: one array of glossaries, a key named twice refused, nothing after it.
Result<std::vector<wire::Glossary>, std::string> parse_glossaries(std::string_view text);

class GlossaryStore {
 public:
  // Nanoseconds since 1970 for the ids of new glossaries; the system clock unless replaced (tests).
  using Clock = std::function<std::int64_t()>;

  // Empty and without a path: kept in memory only.
  GlossaryStore();
  GlossaryStore(const GlossaryStore&) = delete;
  GlossaryStore& operator=(const GlossaryStore&) = delete;

  // Replaces the list with the file's (an unreadable or invalid file gives an empty list, and is kept
  // aside before the first rewrite); every glossary without a source language gets "ja". Later writes
  // go to `path`.
  void load(std::filesystem::path path);

  // A copy of the list, in the store's order; empty when the store is unusable.
  std::vector<wire::Glossary> list() const;
  // Checks the glossary (name, languages, terms), gives a new one an id, replaces the first glossary
  // with its id or appends it, and rewrites the file. The glossary as saved, or the message of the
  // first check that failed, or the write's error (the list keeps the change).
  Result<wire::Glossary, Error> save(wire::Glossary glossary);
  // Removes every glossary with the id and rewrites the file, also when none had it.
  Result<void, Error> remove(std::string_view id);

  const std::optional<std::filesystem::path>& path() const noexcept { return file_->path(); }
  void set_clock(Clock clock);

 private:
  Result<void, Error> write_file_locked();
  std::string new_id_locked();

  mutable std::mutex mutex_;
  // Set when a holder of the lock ended by an exception: the list may be half changed.
  bool unusable_ = false;
  std::vector<wire::Glossary> glossaries_;
  std::unique_ptr<DataFile> file_;
  Clock clock_;
  std::int64_t last_id_ = -1;
};

}  // namespace lurafe::cloud
