/*
 * Reads and writes the side files a project folder keeps for the shelf: the summary JSON (format
 * version, state-file time, last opening, cached numbers) and the cover image. Every read goes
 * through read_side_file, which accepts only a regular file within a size cap, so a pipe, device
 * or huge file neither blocks the listing nor fills memory. cached_summary trusts stored numbers
 * only while the version equals kSummaryVersion and the stored state time equals the newest state
 * file's mtime. store_stats and record_opened_in each read the whole summary, change their own
 * fields and write it back through write_summary, which logs a failure instead of returning it.
 */
#include "library/summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "log/log.h"
#include "session/project_name.h"
#include "wire/strict_json.h"

namespace lurafe::shelf {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Field readers: a missing optional key keeps the default; a key of the wrong type fails.
bool get_u64(const json& obj, const char* key, bool required, std::uint64_t& out) {
  // An absent key passes only when it is optional, and then `out` is left untouched, so the
  // caller's default stays. Only unsigned JSON numbers pass: a negative or fractional value fails
  // instead of wrapping.
  const auto it = obj.find(key);
  if (it == obj.end()) return !required;
  if (!it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

// There is no optional form: an absent string key always fails.
bool get_string(const json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// `ok` is set to true only on the last step, so every early return leaves it false. The caller
// then drops the whole summary. editions, glossary, cover_page and webtoon may be absent and keep
// the Stats defaults; glossary and cover_page also accept null.
std::optional<Stats> parse_stats(const json& s, bool& ok) {
  ok = false;
  Stats st;
  if (!get_u64(s, "pages", true, st.pages) || !get_u64(s, "done", true, st.done) ||
      !get_u64(s, "blocked", true, st.blocked) || !get_string(s, "target_lang", st.target_lang) ||
      !get_u64(s, "bytes", true, st.bytes))
    return std::nullopt;
  if (const auto it = s.find("editions"); it != s.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const json& e : *it) {
      if (!e.is_object()) return std::nullopt;
      EditionStats ed;
      if (!get_string(e, "lang", ed.lang) || !get_u64(e, "done", true, ed.done)) return std::nullopt;
      st.editions.push_back(std::move(ed));
    }
  }
  if (const auto it = s.find("glossary"); it != s.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    st.glossary = it->get<std::string>();
  }
  if (const auto it = s.find("cover_page"); it != s.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    // If EntityId::parse rejects the text, the whole stats object fails, not just the cover.
    st.cover_page = EntityId::parse(it->get<std::string>());
    if (!st.cover_page) return std::nullopt;
  }
  if (const auto it = s.find("webtoon"); it != s.end()) {
    if (!it->is_boolean()) return std::nullopt;
    st.webtoon = it->get<bool>();
  }
  ok = true;
  return st;
}

// A side file of the project folder, read only when it is a regular file of at most `cap` bytes. A
// missing file is silently none; any other refusal is logged with `warning`.
std::optional<std::string> read_side_file(const fs::path& p, std::size_t cap, std::string_view warning) {
  // Logs the path and the error under the caller's warning text, then yields none.
  const auto refuse = [&](std::string error) -> std::optional<std::string> {
    const std::string path = p.string();
    log::warn(kShelfLogTarget, warning, {{"path", path}, {"error", error}});
    return std::nullopt;
  };
  // Non-blocking: a pipe in place of the file must not hang the listing waiting for a writer.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // ENOENT or ENOTDIR means there is simply no file yet, the usual case before a first summary, so
  // it stays silent.
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return refuse(os_error(fmt::format("cannot open {}", p.string()), errno).to_string());
  }
  // Closes the descriptor on every return once open has succeeded.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return refuse(os_error(fmt::format("cannot stat {}", p.string()), errno).to_string());
  // The check runs on the opened descriptor, so a symlink is judged by its target. A link to a
  // character device is refused here.
  if (!S_ISREG(st.st_mode)) return refuse(fmt::format("{} is not a regular file", p.string()));
  if (static_cast<std::uint64_t>(st.st_size) > cap)
    return refuse(fmt::format("{} is larger than {} bytes", p.string(), cap));
  // One byte more than fstat saw, so that a file that grew since is noticed.
  const auto size = static_cast<std::size_t>(st.st_size);
  // Example: fstat reports 10 bytes, so the buffer holds 11. A read that fills all 11 means the
  // file grew and is refused below. A read that ends at 10 is trimmed to 10.
  std::string s(size + 1, '\0');
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::read(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(os_error(fmt::format("cannot read {}", p.string()), errno).to_string());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank is not refused; its shorter text is returned as read.
  if (done > size) return refuse(fmt::format("{} changed while it was read", p.string()));
  s.resize(done);
  return s;
}

std::uint64_t mtime_ms(const fs::path& p) {
  struct stat st{};
  // A missing state file counts as 0, so state_modified takes the other file's time.
  if (::stat(p.c_str(), &st) != 0) return 0;
  return file_time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace

// ordered_json keeps the keys in the order they are set here. Absent stats become null, and an
// absent glossary or cover page is written as null rather than left out. dump throws on strings
// that are not valid UTF-8, and the catch turns that into an error.
Result<std::string, Error> encode_summary(const Summary& summary) {
  try {
    nlohmann::ordered_json j;
    j["version"] = summary.version;
    j["state_modified"] = summary.state_modified;
    j["opened"] = summary.opened;
    if (!summary.stats) {
      j["stats"] = nullptr;
    } else {
      const Stats& s = *summary.stats;
      nlohmann::ordered_json st;
      st["pages"] = s.pages;
      st["done"] = s.done;
      st["blocked"] = s.blocked;
      st["target_lang"] = s.target_lang;
      st["editions"] = nlohmann::ordered_json::array();
      for (const EditionStats& e : s.editions) {
        nlohmann::ordered_json ed;
        ed["lang"] = e.lang;
        ed["done"] = e.done;
        st["editions"].push_back(std::move(ed));
      }
      st["glossary"] = s.glossary ? nlohmann::ordered_json(*s.glossary) : nlohmann::ordered_json(nullptr);
      st["bytes"] = s.bytes;
      st["cover_page"] =
          s.cover_page ? nlohmann::ordered_json(s.cover_page->to_string()) : nlohmann::ordered_json(nullptr);
      st["webtoon"] = s.webtoon;
      j["stats"] = std::move(st);
    }
    return j.dump();
  } catch (const std::exception& e) {
    return unexpected(Error("failed to encode the summary", Error(e.what())));
  }
}

// Malformed JSON, a non-object, a field of the wrong type or an out-of-range version all yield
// none. An absent `opened` stays at its default, and absent or null stats leave s.stats empty.
std::optional<Summary> parse_summary(std::string_view text) {
  std::optional<json> tree;
  try {
    if (auto parsed = wire::parse_strict_json(text)) tree = std::move(parsed).value();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!tree || !tree->is_object()) return std::nullopt;
  const json& j = *tree;
  Summary s;
  std::uint64_t version = 0;
  // The version is read as 64 bits and range-checked before narrowing, so 4294967296 is rejected
  // instead of becoming 0.
  if (!get_u64(j, "version", true, version) || version > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  s.version = static_cast<std::uint32_t>(version);
  if (!get_u64(j, "state_modified", true, s.state_modified) || !get_u64(j, "opened", false, s.opened))
    return std::nullopt;
  if (const auto it = j.find("stats"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    bool ok = false;
    s.stats = parse_stats(*it, ok);
    if (!ok) return std::nullopt;
  }
  return s;
}

// Negative seconds (before 1970) clamp to 0. Example: 1'700'000'000 s and 999'999'999 ns give
// 1'700'000'000'999 ms.
std::uint64_t file_time_ms(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
}

std::uint64_t now_ms() noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Gives 0 when neither state file exists.
std::uint64_t state_modified(const fs::path& folder) {
  return std::max(mtime_ms(folder / kStateFileA), mtime_ms(folder / kStateFileB));
}

// Gives 0 when statx fails or the filesystem does not report a birth time.
std::uint64_t created_time(const fs::path& folder) {
  struct statx sx{};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return 0;
  return file_time_ms(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
}

// An unreadable or malformed summary becomes a default Summary. A caller that rewrites it starts
// over from defaults instead of failing.
Summary read_summary(const fs::path& folder) {
  const auto text = read_side_file(folder / kSummaryFileName, kMaxSummaryBytes, "could not read a project summary");
  if (!text) return {};
  return parse_summary(*text).value_or(Summary{});
}

std::optional<Stats> cached_summary(const fs::path& folder) {
  Summary s = read_summary(folder);
  // Example: the summary was stored with state time 1000, then a later save moved a state file to
  // 1005. The times differ, so none is returned and the listing opens the project again.
  if (s.version != kSummaryVersion || s.state_modified != state_modified(folder)) return std::nullopt;
  return std::move(s.stats);
}

// The `opened` time comes from the existing summary and is kept. The state time is taken now, when
// the numbers are stored.
void store_stats(const fs::path& folder, const Stats& stats) {
  Summary s = read_summary(folder);
  s.version = kSummaryVersion;
  s.state_modified = state_modified(folder);
  s.stats = stats;
  write_summary(folder, s);
}

// When find_folder finds no folder for the name, nothing is recorded.
void record_opened(const fs::path& library_root, std::string_view name) {
  auto v = project::find_folder(library_root, name);
  if (!v) return;
  record_opened_in(v->folder);
}

void record_opened_in(const fs::path& folder) {
  Summary s = read_summary(folder);
  s.opened = now_ms();
  write_summary(folder, s);
}

// Both an encoding failure and a write failure end in the same warning. Nothing is returned to the
// caller.
void write_summary(const fs::path& folder, const Summary& summary) {
  auto encoded = encode_summary(summary);
  Result<void, Error> written = encoded ? write_atomically(folder / kSummaryFileName,
                                                           std::span<const std::uint8_t>(
                                                               reinterpret_cast<const std::uint8_t*>(encoded->data()),
                                                               encoded->size()))
                                        : Result<void, Error>(unexpected(std::move(encoded).error()));
  if (!written) {
    const std::string dir = folder.string();
    const std::string error = written.error().to_string();
    log::warn(kShelfLogTarget, "could not save a project summary", {{"dir", dir}, {"error", error}});
  }
}

Result<void, Error> write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  AtomicWriteOptions options;
  // The temporary name is built from the target's stem; for summary.json it is "summary.{}.tmp".
  options.temp_pattern = path.stem().string() + ".{}.tmp";
  auto r = write_file_atomically(path, bytes, options);
  if (!r) return unexpected(Error(fmt::format("failed to write {}", path.string()), std::move(r).error()));
  return {};
}

std::string cover_file_name(const EntityId& page) { return "cover-" + page.to_string() + ".webp"; }

void save_cover(const fs::path& folder, const EntityId& page, std::span<const std::uint8_t> image) {
  const std::string name = cover_file_name(page);
  if (auto r = write_atomically(folder / name, image); !r) {
    // The older covers stay: a stale cover is better than none.
    const std::string dir = folder.string();
    const std::string error = r.error().to_string();
    log::warn(kShelfLogTarget, "could not save a cover", {{"dir", dir}, {"error", error}});
    return;
  }
  // After the new cover is written, every other cover-*.webp in the folder is removed. Paths are
  // collected first and removed after the loop, so the folder is not changed while it is iterated.
  // Errors while listing or removing are ignored.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Raw bytes give the same answers as the names with bad UTF-8 replaced: the tests are all ASCII.
    const std::string entry = it->path().filename().string();
    if (entry != name && entry.size() >= 6 && entry.starts_with("cover-") && entry.ends_with(".webp"))
      stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove(p, ec);
}

// Covers pass the same regular-file checks as summaries, with their own cap, kMaxCoverBytes.
std::optional<std::vector<std::uint8_t>> read_cover(const fs::path& folder, const EntityId& page) {
  const auto text = read_side_file(folder / cover_file_name(page), kMaxCoverBytes, "could not read a cover");
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Counts regular files only, judged by symlink_status, so a link is never followed into its
// target's size. A folder that cannot be opened counts 0.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      // An entry that cannot be read counts nothing; go on with the next one.
      ec.clear();
      continue;
    }
    std::error_code e2;
    const fs::file_status st = it->symlink_status(e2);
    if (e2 || st.type() != fs::file_type::regular) continue;
    const std::uintmax_t size = it->file_size(e2);
    if (!e2) total += size;
  }
  return total;
}

}  // namespace lurafe::shelf
