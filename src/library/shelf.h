// The shelf: every project folder of the library as a card with its numbers, newest first. Numbers come
// from the open project's live scene, from a current summary, or else from opening the project once,
// which leaves a current summary behind for the next listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/json_writer.h"

#include "base/error.h"
#include "base/result.h"
#include "library/summary.h"
#include "runtime/task.h"
#include "session/scene_session.h"

namespace lurafe::shelf {

inline constexpr std::string_view kProjectFolderExtension = "lurafe";

struct ShelfEntry {
  std::string name;
  std::uint64_t time = 0;  // last opened or saved, ms since 1970
  std::filesystem::path folder;
  friend bool operator==(const ShelfEntry&, const ShelfEntry&) = default;
};

// A library entry that is a project: a folder (not a link) named "<name>.lurafe" (extension in any
// case) holding a state file; none for anything else. Blocking.
std::optional<ShelfEntry> shelf_entry(const std::filesystem::path& folder);
// Every project entry of the library folder, in listing order; "failed to read {root}" when the folder
// itself cannot be listed. An entry whose name leads to another folder (`project::find_folder`: beside
// "Real.lurafe", "Real.LURAFE" cannot be reached by its name) is left out with the warning "a project
// folder is hidden by another of the same name". Blocking.
Result<std::vector<ShelfEntry>, Error> scan_library(const std::filesystem::path& root);
// The full Unicode lower-case mapping (root locale) of UTF-8 text.
std::string lower_case(std::string_view text);
// Newest first; equal times by lower-cased name, byte by byte.
void sort_entries(std::vector<ShelfEntry>& entries);

// One card of the shelf.
struct ProjectSummary {
  std::string name;
  std::uint64_t pages = 0;
  std::uint64_t done = 0;
  std::uint64_t blocked = 0;
  std::uint64_t bytes = 0;
  std::string target_lang;
  std::optional<std::string> glossary;
  std::vector<EditionStats> editions;
  std::uint64_t opened = 0;
  std::uint64_t created = 0;
  bool webtoon = false;
  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;

  void write(wire::JsonWriter& w) const;
};

// The card's JSON text, and the shelf's: an array of cards in order.
std::string to_json(const ProjectSummary& card);
std::string to_json(const std::vector<ProjectSummary>& shelf);

// The open project as the listing sees it: its own folder and its current snapshot, taken under the
// current-project lock, which the caller lets go before the listing starts: no other project's files are
// read while that lock is held. The listing counts the snapshot first and lets go of it before it reads
// anything else.
struct OpenProjectView {
  std::filesystem::path folder;
  session::SnapshotPtr snapshot;
};

// Opens a project that is not open, computes its numbers and closes it again (sessions and lock
// released) before it returns.
using ProjectReader = std::function<runtime::Task<Result<Stats, Error>>(
    std::filesystem::path library_root, std::string name, std::filesystem::path folder)>;
// The reader through the scene session's `project::open_session`.
ProjectReader open_and_compute();

// The listing. Fails only when the library folder cannot be listed or the open project's numbers cannot
// be computed; a project that cannot be read is left out with the warning "could not read a project".
// File work runs on the blocking pool.
runtime::Task<Result<std::vector<ProjectSummary>, Error>> list_projects(std::filesystem::path library_root,
                                                                         std::optional<OpenProjectView> open,
                                                                         ProjectReader reader);

}  // namespace lurafe::shelf
