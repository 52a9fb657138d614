// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "library/shelf.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.h"
#include "library/stats.h"
#include "log/log.h"
#include "runtime/pool.h"
#include "session/open_project.h"
#include "session/project_name.h"

namespace lurafe::shelf {
namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);  // a link counts for what it points at
}

bool is_extension(std::string_view ext) { return utf8::ascii_iequals(ext, kProjectFolderExtension); }

ProjectSummary card(const ShelfEntry& entry, Stats stats, std::uint64_t created) {
  ProjectSummary c;
  c.name = entry.name;
  c.pages = stats.pages;
  c.done = stats.done;
  c.blocked = stats.blocked;
  c.bytes = stats.bytes;
  c.target_lang = std::move(stats.target_lang);
  c.glossary = std::move(stats.glossary);
  c.editions = std::move(stats.editions);
  c.opened = entry.time;
  c.created = created;
  c.webtoon = stats.webtoon;
  return c;
}

}  // namespace

std::optional<ShelfEntry> shelf_entry(const fs::path& folder) {
  const std::string file = folder.filename().string();
  const auto dot = file.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view ext = std::string_view(file).substr(dot + 1);
  if (!utf8::is_valid(ext) || !is_extension(ext)) return std::nullopt;
  if (!regular_file(folder / kStateFileA) && !regular_file(folder / kStateFileB)) return std::nullopt;
  std::string name = file.substr(0, dot);
  if (!utf8::is_valid(name)) return std::nullopt;
  const std::uint64_t time = std::max(read_summary(folder).opened, state_modified(folder));
  return ShelfEntry{std::move(name), time, folder};
}

Result<std::vector<ShelfEntry>, Error> scan_library(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return unexpected(Error(fmt::format("failed to read {}", root.string()), Error(ec.message())));
  std::vector<ShelfEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing itself failed part-way: keep what was found
    std::error_code e2;
    if (it->symlink_status(e2).type() != fs::file_type::directory || e2) continue;
    auto entry = shelf_entry(it->path());
    if (!entry) continue;
    // A card opens its project by name: only the folder that the name leads to can be one.
    if (it->path().filename().string() != entry->name + std::string(project::kFolderSuffix)) {
      auto found = project::find_folder(root, entry->name);
      if (!found || found->folder != it->path()) {
        const std::string folder = it->path().string();
        const std::string reason = found ? fmt::format("the name leads to {}", found->folder.string())
                                         : found.error().to_string();
        log::warn(project::kProjectLogTarget, "a project folder is hidden by another of the same name",
                  {{"name", entry->name}, {"folder", folder}, {"error", reason}});
        continue;
      }
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

void sort_entries(std::vector<ShelfEntry>& entries) {
  std::vector<std::pair<std::string, ShelfEntry>> keyed;
  keyed.reserve(entries.size());
  for (ShelfEntry& e : entries) keyed.emplace_back(lower_case(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.time != b.second.time) return a.second.time > b.second.time;
    return a.first < b.first;  // std::string compares bytes as unsigned char
  });
  entries.clear();
  for (auto& k : keyed) entries.push_back(std::move(k.second));
}

void ProjectSummary::write(wire::JsonWriter& w) const {
  w.begin_object();
  w.field("name", name);
  w.field("pages", pages);
  w.field("done", done);
  w.field("blocked", blocked);
  w.field("bytes", bytes);
  w.field("target_lang", target_lang);
  w.field("glossary", glossary);
  w.key("editions").begin_array();
  for (const EditionStats& e : editions) w.begin_object().field("lang", e.lang).field("done", e.done).end_object();
  w.end_array();
  w.field("opened", opened);
  w.field("created", created);
  w.field("webtoon", webtoon);
  w.end_object();
}

std::string to_json(const ProjectSummary& card) { return wire::to_json_text(card, 256); }

std::string to_json(const std::vector<ProjectSummary>& shelf) { return wire::to_json_text(shelf, 64 + 256 * shelf.size()); }

ProjectReader open_and_compute() {
  return [](fs::path /*root*/, std::string name, fs::path folder) -> runtime::Task<Result<Stats, Error>> {
    // The card's own folder, never another that the name might fit too.
    auto opened = co_await project::open_session_at(folder, std::move(name));
    if (!opened) co_return unexpected(std::move(opened).error());
    session::SnapshotPtr snapshot = opened->session.current_snapshot();
    Result<Stats, Error> stats = co_await runtime::blocking([&] { return compute_stats(*snapshot, folder); });
    // Close before the caller writes anything into the folder.
    snapshot.reset();
    { session::OpenProject closing = std::move(opened).value(); }
    co_return stats;
  };
}

runtime::Task<Result<std::vector<ProjectSummary>, Error>> list_projects(fs::path library_root,
                                                                         std::optional<OpenProjectView> open,
                                                                         ProjectReader reader) {
  struct Row {
    ShelfEntry entry;
    bool is_open = false;
    std::optional<Stats> stats;
    std::uint64_t created = 0;
  };
  // The open project's live scene counts first (nothing is stored for it), and its snapshot, which keeps
  // the project's blobs and lock alive, is let go of before any other project is looked at.
  std::optional<Stats> live;
  std::uint64_t live_created = 0;
  if (open && open->snapshot) {
    auto counted = co_await runtime::blocking([&]() -> Result<Stats, Error> {
      live_created = created_time(open->folder);
      return compute_stats(*open->snapshot, open->folder);
    });
    open->snapshot.reset();
    if (!counted) co_return unexpected(std::move(counted).error());
    live = std::move(counted).value();
  }
  const auto is_open_folder = [&](const fs::path& folder) {
    if (!live) return false;
    if (folder == open->folder) return true;
    std::error_code ec;
    return fs::equivalent(folder, open->folder, ec);
  };
  // One trip to the blocking pool for the scan and every summary that can be reused: a listing of a
  // library whose summaries are all current does no other file work.
  auto scanned = co_await runtime::blocking([&]() -> Result<std::vector<Row>, Error> {
    std::vector<ShelfEntry> entries = LURAFE_TRY(scan_library(library_root));
    sort_entries(entries);
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (ShelfEntry& e : entries) {
      Row row;
      row.entry = std::move(e);
      row.is_open = is_open_folder(row.entry.folder);
      if (!row.is_open) row.stats = cached_summary(row.entry.folder);
      if (row.stats) row.created = created_time(row.entry.folder);
      rows.push_back(std::move(row));
    }
    return rows;
  });
  if (!scanned) co_return unexpected(std::move(scanned).error());

  std::vector<ProjectSummary> shelf;
  for (Row& row : *scanned) {
    if (row.is_open) {
      row.stats = *live;
      row.created = live_created;
    } else if (!row.stats) {
      Result<Stats, Error> read = co_await reader(library_root, row.entry.name, row.entry.folder);
      if (!read) {
        const std::string error = read.error().to_string();
        log::warn(project::kProjectLogTarget, "could not read a project",
                  {{"name", row.entry.name}, {"error", error}});
        continue;
      }
      row.stats = std::move(read).value();
      co_await runtime::blocking([&] {
        store_stats(row.entry.folder, *row.stats);
        row.created = created_time(row.entry.folder);
      });
    }
    shelf.push_back(card(row.entry, std::move(*row.stats), row.created));
  }
  co_return shelf;
}

}  // namespace lurafe::shelf
