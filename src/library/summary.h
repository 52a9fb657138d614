// The shelf's own files in a project folder: `summary.json`, which caches a project's numbers together
// with the state-file time they were computed from, and the cover `cover-<first page id>.webp`.
//
// Reading never fails (an unreadable file is the empty summary); writing goes to a temporary file with a
// unique name beside the target, which is then moved over it, so two writers never share a temporary
// and a reader sees the old file or the new one. Write failures are logged, never returned. Everything
// here is blocking file work: callers on the runtime run it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"

namespace lurafe::shelf {

using record::EntityId;

inline constexpr std::string_view kShelfLogTarget = "lurafe_app::commands::shelf";
inline constexpr std::uint32_t kSummaryVersion = 3;
inline constexpr std::string_view kSummaryFileName = "summary.json";
inline constexpr std::string_view kStateFileA = "state-a.luf";
inline constexpr std::string_view kStateFileB = "state-b.luf";
// Side files larger than these are not read (a summary is a few hundred bytes, a cover a small image).
inline constexpr std::size_t kMaxSummaryBytes = 1 << 20;
inline constexpr std::size_t kMaxCoverBytes = 16 << 20;

struct EditionStats {
  std::string lang;
  std::uint64_t done = 0;
  friend bool operator==(const EditionStats&, const EditionStats&) = default;
};

// The shelf's numbers of one project.
struct Stats {
  std::uint64_t pages = 0;
  std::uint64_t done = 0;     // in target_lang: translated, or read and found without text
  std::uint64_t blocked = 0;  // in target_lang
  std::string target_lang = "en";
  std::vector<EditionStats> editions;
  std::optional<std::string> glossary;
  std::uint64_t bytes = 0;
  std::optional<EntityId> cover_page;
  bool webtoon = false;
  friend bool operator==(const Stats&, const Stats&) = default;
};

// The content of summary.json; the default value is the empty summary.
struct Summary {
  std::uint32_t version = 0;
  std::uint64_t state_modified = 0;
  std::uint64_t opened = 0;
  std::optional<Stats> stats;
  friend bool operator==(const Summary&, const Summary&) = default;
};

// Compact JSON, keys in their fixed order, absent values as null.
Result<std::string, Error> encode_summary(const Summary& summary);
// Strict: duplicate keys, wrong types, integers out of range, missing required keys or anything after the
// object give none. Unknown keys are ignored.
std::optional<Summary> parse_summary(std::string_view text);

// Whole milliseconds since 1970 of a file time; times before 1970 are 0.
std::uint64_t file_time_ms(std::int64_t seconds, std::int64_t nanoseconds) noexcept;
// Now in the same unit (0 when the clock is before 1970).
std::uint64_t now_ms() noexcept;

// The later modification time of the two state files; files whose metadata cannot be read are left out.
std::uint64_t state_modified(const std::filesystem::path& folder);
// The folder's creation (birth) time, 0 when the system cannot tell.
std::uint64_t created_time(const std::filesystem::path& folder);

// Reads only a regular file of at most kMaxSummaryBytes; anything else (a pipe, a device, a folder, a
// larger file) is logged as "could not read a project summary" and gives the empty summary.
Summary read_summary(const std::filesystem::path& folder);
// The stored numbers when they are current: layout 3 and computed from the state files as they are now.
std::optional<Stats> cached_summary(const std::filesystem::path& folder);
// Stores numbers as current, keeping the recorded opening time.
void store_stats(const std::filesystem::path& folder, const Stats& stats);
// Records an opening now under the project's folder (the one the name leads to); a refused name writes
// nothing.
void record_opened(const std::filesystem::path& library_root, std::string_view name);
// The same in a known project folder.
void record_opened_in(const std::filesystem::path& folder);
// Writes summary.json; a failure is logged as "could not save a project summary".
void write_summary(const std::filesystem::path& folder, const Summary& summary);

// Replaces `path` in one step through a uniquely named temporary "<stem>.<random>.tmp" beside it (flushed
// before the move). Fails with "failed to write {path}" and the cause; no temporary stays behind.
Result<void, Error> write_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// "cover-<page id>.webp".
std::string cover_file_name(const EntityId& page);
// Writes the cover of `page` first, then deletes the covers of other pages, so a failed write never
// leaves the project without any cover. A failed write is logged as "could not save a cover".
void save_cover(const std::filesystem::path& folder, const EntityId& page, std::span<const std::uint8_t> image);
// None for a missing cover, and for anything but a regular file of at most kMaxCoverBytes.
std::optional<std::vector<std::uint8_t>> read_cover(const std::filesystem::path& folder, const EntityId& page);

// The sizes of every regular file below the folder, links neither followed nor counted; entries that
// cannot be read count 0. Never fails.
std::uint64_t folder_bytes(const std::filesystem::path& folder);

}  // namespace lurafe::shelf
