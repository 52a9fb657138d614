// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "fonts/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/bytes.h"
#include "base/hash.h"
#include "base/hex.h"
#include "log/log.h"
#include "runtime/pool.h"
#include "runtime/sync.h"

namespace lurafe::fonts {
namespace fs = std::filesystem;
namespace {

// The client's own cap lies this far past the sizes checked here, so that a longer body meets the
// checks below, which name the sizes, before the client's cap.
constexpr std::uint64_t kBodySlack = std::uint64_t{1} << 20;

// Clamps to the largest 32-bit value for the progress fields: 5,000,000,000 becomes 4294967295,
// and 1000 stays 1000.
std::uint32_t saturate32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// A sum that would pass the 64-bit range stops at its maximum instead of wrapping, so a total is
// never smaller than any of its parts.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The size of the regular file at the path, or none.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat st{};
  // stat follows symbolic links, so a link to a regular file reports that file's size; a missing
  // path, a folder or a device gives none.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Error io_error(std::string message, const std::error_code& ec) {
  // Keeps the caller's message as the error and the system's description of ec as its cause.
  return Error(std::move(message), Error(ec.message()));
}

// Writes all bytes to the path (created or truncated) and flushes them to disk.
Result<void, Error> write_flushed(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // O_TRUNC lets a partial file left by an interrupted download be overwritten from its start; the
  // mode is still reduced by the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(os_error("open", errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried; a short write moves done forward and the loop
    // writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may change it.
      const int err = errno;
      ::close(fd);
      return unexpected(os_error("write", err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before close, so the bytes are on disk before the caller renames the partial file into
  // place.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(os_error("fsync", err));
  }
  if (::close(fd) != 0) return unexpected(os_error("close", errno));
  return {};
}

// One lock per fonts folder: two downloads into one folder would write the same partial file.
std::shared_ptr<runtime::AsyncMutex> folder_lock(const fs::path& folder) {
  static std::mutex mutex;
  // Entries hold weak pointers: a lock lives while some download holds it, and the map never keeps
  // one alive by itself.
  static auto* locks = new std::map<std::string, std::weak_ptr<runtime::AsyncMutex>>;
  std::lock_guard guard(mutex);
  // The path is lexically normalised, so "fonts/./a" and "fonts/a" map to the same lock.
  const std::string key = folder.lexically_normal().string();
  // Entries whose every holder has released the lock are dropped here, so the map holds only
  // folders in use.
  std::erase_if(*locks, [](const auto& e) { return e.second.expired(); });
  if (auto it = locks->find(key); it != locks->end()) {
    // Holders release without taking this mutex, so an entry can still expire after the prune; a
    // fresh lock then replaces it below.
    if (auto live = it->second.lock()) return live;
  }
  auto lock = std::make_shared<runtime::AsyncMutex>();
  (*locks)[key] = lock;
  return lock;
}

// Percent-encodes what a URL path cannot hold; brackets and the other characters allowed in a path
// segment stay as they are.
std::string path_segment(std::string_view file) {
  std::string out;
  for (const char ch : file) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters, digits and the listed marks are kept; every other byte, each byte of a UTF-8
    // sequence included, becomes %XX in upper-case hex: "Noto Sans[wght].ttf" becomes
    // "Noto%20Sans[wght].ttf".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@[]").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

runtime::Task<std::set<std::string, std::less<>>> registered_files(FontSystem& system) {
  SharedRegistry registry = co_await load_once(system);
  // The names are copied out under the registry's mutex, so the caller works on a snapshot that
  // later additions do not change.
  std::lock_guard guard(registry->mutex);
  co_return registry->registry.registered_files();
}

}  // namespace

std::optional<FontSet> load_from_dir(const fs::path& folder) {
  // Far beyond any real set; a larger file is not read.
  auto text = read_regular_text_file(folder / "index.json", kMaxIndexBytes);
  if (!text) return std::nullopt;
  // A set that parse refuses gives none, as a missing or oversized file does, so callers fall back
  // instead of failing.
  auto set = FontSet::parse(*text, is_carried_face);
  if (!set) return std::nullopt;
  return std::move(set).value();
}

Result<void, Error> save(const FontSet& set, const fs::path& folder) {
  std::error_code ec;
  // Every missing parent is made, so a folder several levels deep works; an error here stops
  // before anything is written.
  fs::create_directories(folder, ec);
  if (ec) return unexpected(io_error(fmt::format("could not make {}", folder.string()), ec));
  AtomicWriteOptions options;
  options.temp_pattern = "index.json.partial.{}";
  return write_file_atomically(folder / "index.json", set.encode(), options);
}

SharedFontSet starting_font_set(const std::optional<fs::path>& folder) {
  // With no folder, or with a kept set that does not load, the built-in set is used and nothing is
  // logged.
  if (folder) {
    if (auto kept = load_from_dir(*folder)) return std::make_shared<const FontSet>(std::move(*kept));
  }
  return built_in_font_set();
}

runtime::Task<void> refresh_font_set(FontSystem& system, Result<std::shared_ptr<CatalogueClient>, Error> client,
                                     std::string_view host) {
  // Every failure path ends through fail, so the task logs exactly one warning and leaves the
  // installed set as it was.
  const auto fail = [](const Error& e) {
    const std::string chain = e.to_string();
    log::warn(kRefreshLogTarget, "font set not refreshed; the one kept is used", {{"error", chain}});
  };
  if (!client) {
    fail(client.error());
    co_return;
  }
  CatalogueClient& c = **client;
  std::string body;
  // The client's cap lies kBodySlack past kMaxIndexBytes, so an oversized index meets the
  // callback's check, whose message names the limit, before the client's cap.
  auto got = co_await c.get(c.base_address() + "/fonts/index.json", kIndexTimeout, kMaxIndexBytes + kBodySlack,
                            [&](std::span<const std::uint8_t> chunk) -> Result<void, Error> {
                              // body.size() never passes kMaxIndexBytes, so the subtraction cannot
                              // wrap. With 10 bytes of room left, a chunk of 11 is refused and the
                              // transfer stops.
                              if (chunk.size() > kMaxIndexBytes - body.size()) {
                                return unexpected(Error(
                                    fmt::format("the font set index is larger than {} bytes", kMaxIndexBytes)));
                              }
                              body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                              return {};
                            });
  if (!got) {
    fail(got.error().context("could not fetch the font set index"));
    co_return;
  }
  auto parsed = FontSet::parse(body, is_carried_face);
  if (!parsed) {
    fail(parsed.error().context("the font set index is not usable"));
    co_return;
  }
  auto fetched = std::make_shared<const FontSet>(std::move(parsed).value());
  const std::string message = fmt::format("font set refreshed from {}", host);
  // An unchanged set is neither saved nor rebuilt; it is still logged as refreshed, with changed
  // false.
  if (*fetched == *system.font_set()) {
    log::info(kRefreshLogTarget, message, {{"changed", false}});
    co_return;
  }
  // The set is kept on disk before it is installed, so a failed save leaves the folder and the
  // running set both on the old one.
  if (const auto& folder = system.fonts_folder()) {
    auto saved = co_await runtime::blocking([&] { return save(*fetched, *folder); });
    if (!saved) {
      fail(saved.error().context("could not keep the font set"));
      co_return;
    }
  }
  std::optional<fs::path> folder = system.fonts_folder();
  // Captures the set pointer and a copy of the folder by value, so nothing it uses belongs to this
  // frame while it runs on the compute pool.
  auto build = [fetched, folder] {
    return std::make_shared<LockedRegistry>(FontRegistry::build(fetched, folder));
  };
  SharedRegistry registry = co_await runtime::compute(std::move(build));
  system.install(fetched, std::move(registry));
  log::info(kRefreshLogTarget, message, {{"changed", true}});
}

runtime::Task<Result<std::vector<std::uint8_t>, Error>> fetch_font_file(CatalogueClient& client, const SetFace& face,
                                                                       std::function<void(std::uint64_t)> on_chunk) {
  // The size is refused before any request is made, so a set naming an oversized face costs no
  // transfer.
  if (face.bytes > kMaxFaceBytes) {
    co_return unexpected(
        Error(fmt::format("{} is {} bytes, more than the {} a face may have", face.file, face.bytes, kMaxFaceBytes)));
  }
  // Reserved at the set's size (at most kMaxFaceBytes, checked above): untouched pages of the
  // reservation cost no memory, so what is resident grows with what came, and nothing is copied as
  // the buffer fills.
  std::vector<std::uint8_t> buffer;
  buffer.reserve(static_cast<std::size_t>(face.bytes));
  std::uint64_t came = 0;
  const std::string url = fmt::format("{}/fonts/{}", client.base_address(), path_segment(face.file));
  // face.bytes is at most kMaxFaceBytes here, so adding kBodySlack cannot overflow; the slack lets
  // the came > face.bytes check below fire first.
  auto got = co_await client.get(url, kFaceTimeout, face.bytes + kBodySlack,
                                 [&](std::span<const std::uint8_t> chunk) -> Result<void, Error> {
    if (chunk.empty()) return {};
    // A face of 1000 bytes sent as 600 then 500 gives came 1100 on the second chunk. That chunk is
    // refused before it is appended, so the buffer never grows past face.bytes.
    came += chunk.size();
    // Never past the set's size: a longer body is refused as soon as it is.
    if (came > face.bytes) {
      return unexpected(Error(fmt::format("{}: {} bytes came, the set says {}", face.file, came, face.bytes)));
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    // on_chunk gets the running total for this face, not the size of the chunk.
    if (on_chunk) on_chunk(buffer.size());
    return {};
  });
  if (!got) co_return unexpected(std::move(got).error());
  // A body shorter than the set's size ends without a callback error, so it is caught here.
  if (buffer.size() != face.bytes) {
    co_return unexpected(Error(fmt::format("{}: {} bytes came, the set says {}", face.file, buffer.size(), face.bytes)));
  }
  // The hex text of the digest is compared with the set's sha256 string exactly as it stands.
  if (to_hex(Sha256::digest(buffer)) != face.sha256) {
    co_return unexpected(Error(fmt::format("{} is not the file Lurafe's set names", face.file)));
  }
  co_return buffer;
}

runtime::Task<Result<void, Error>> add_downloaded_face(FontSystem& system, std::string file,
                                                       std::vector<std::uint8_t> bytes) {
  SharedRegistry registry = co_await load_once(system);
  auto add = [&]() -> Result<void, Error> {
    // The registry's mutex is held only while the face is added. The lambda runs on the compute
    // pool and refers to file and bytes, which the frame keeps alive across the co_await.
    std::lock_guard guard(registry->mutex);
    return registry->registry.add_downloaded_face(file, std::move(bytes));
  };
  auto added = co_await runtime::compute(add);
  if (!added) co_return unexpected(Error("font resource operation failed", std::move(added).error()));
  // Reached only after the registry has accepted the face.
  system.note_change();
  co_return Result<void, Error>{};
}

runtime::Task<Result<void, Error>> download_family(FontSystem& system, CatalogueClient* client, std::string family,
                                                   DownloadProgress progress, DownloadOptions options) {
  // One snapshot of the set serves the whole download, even if a refresh installs another
  // meanwhile.
  const SharedFontSet set = system.font_set();
  const std::optional<fs::path>& folder = system.fonts_folder();
  if (!folder && !options.folder_only_when_fetching) {
    co_return unexpected(Error("this computer has no folder for Lurafe's fonts"));
  }
  const SetFamily* found = find_by_name(*set, family);
  if (found == nullptr) co_return unexpected(Error(fmt::format("{} is not a font of Lurafe's set", family)));
  // Every non-bundled face name is checked before anything is fetched, so one bad name fails the
  // family with nothing written.
  for (const SetFace& face : found->faces) {
    if (face.bundled) continue;
    if (auto plain = check_plain_file_name(face.file); !plain) co_return unexpected(std::move(plain).error());
  }
  if (std::all_of(found->faces.begin(), found->faces.end(), [](const SetFace& f) { return f.bundled; })) {
    co_return Result<void, Error>{};
  }
  // With folder_only_when_fetching set and no folder, a family of bundled faces only has already
  // succeeded above; one needing a fetch fails here.
  if (!folder) co_return unexpected(Error("this computer has no folder for Lurafe's fonts"));

  // What is to fetch: faces missing from the folder, of another size, or there but not registered
  // (a file the registry could not use would otherwise count as downloaded for ever).
  const auto to_fetch = [&](const std::set<std::string, std::less<>>& registered) {
    std::vector<const SetFace*> out;
    for (const SetFace& face : found->faces) {
      if (face.bundled) continue;
      const auto size = regular_file_size(*folder / face.file);
      // A face counts as present only when it is a regular file of exactly the set's size and is
      // registered; its content is not hashed again here.
      if (size && *size == face.bytes && registered.contains(face.file)) continue;
      out.push_back(&face);
    }
    return out;
  };
  // This first look is taken without the folder lock, so a family that is already complete returns
  // without making the folder or waiting on other downloads.
  if (to_fetch(co_await registered_files(system)).empty()) co_return Result<void, Error>{};

  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) co_return unexpected(io_error(fmt::format("could not make {}", folder->string()), ec));

  // The lock is taken after the folder exists and is held until this task ends, across every
  // face's fetch and write.
  const std::shared_ptr<runtime::AsyncMutex> lock = folder_lock(*folder);
  auto guard = co_await lock->lock();
  // Another download may have brought some of them meanwhile.
  const std::vector<const SetFace*> faces = to_fetch(co_await registered_files(system));
  if (faces.empty()) co_return Result<void, Error>{};
  // A client is needed only when something is left to fetch, so a missing client fails only then,
  // naming the first face.
  if (client == nullptr) {
    co_return unexpected(Error(fmt::format("could not download {}", faces.front()->file),
                               Error("the translation service's client could not be made")));
  }

  std::uint64_t total = 0;
  // Faces of 300 and 700 bytes give a total of 1000; with 200 bytes of the second in, progress
  // reports 500 of 1000.
  for (const SetFace* f : faces) total = add_saturating(total, f->bytes);
  std::uint64_t done = 0;
  for (const SetFace* face : faces) {
    std::function<void(std::uint64_t)> on_chunk;
    if (progress) {
      // Refers to done and face by reference; it is only called while this iteration's fetch runs.
      on_chunk = [&](std::uint64_t n) {
        progress(FontDownload{family, face->file, saturate32(add_saturating(done, n)), saturate32(total)});
      };
    }
    auto bytes = co_await fetch_font_file(*client, *face, std::move(on_chunk));
    if (!bytes) co_return unexpected(Error(fmt::format("could not download {}", face->file), std::move(bytes).error()));

    const fs::path final_path = *folder / face->file;
    const fs::path partial = *folder / (face->file + ".part");
    auto written = co_await runtime::blocking([&] { return write_flushed(partial, *bytes); });
    if (!written) {
      co_return unexpected(Error(fmt::format("could not write {}", partial.string()), std::move(written).error()));
    }
    auto kept = co_await runtime::blocking([&]() -> Result<void, Error> {
      // rename replaces an older face file in one step; syncing the folder makes the new name last
      // on disk.
      if (::rename(partial.c_str(), final_path.c_str()) != 0) return unexpected(os_error("rename", errno));
      return sync_directory(*folder);
    });
    if (!kept) {
      co_return unexpected(Error(fmt::format("could not keep {}", final_path.string()), std::move(kept).error()));
    }
    // A face that is written but not registered stays on disk, and to_fetch counts it as missing
    // on the next download.
    auto added = co_await add_downloaded_face(system, face->file, std::move(*bytes));
    if (!added) co_return unexpected(std::move(added).error());
    // done advances by the set's size, which fetch_font_file has checked equals the bytes
    // received.
    done = add_saturating(done, face->bytes);
  }
  co_return Result<void, Error>{};
}

}  // namespace lurafe::fonts
