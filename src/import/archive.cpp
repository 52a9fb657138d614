#include "import/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/utf8.h"
#include "codec/codec.h"

namespace lurafe::import {
namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text && *text ? std::string(text) : std::string(fallback));
}

std::string member_name(archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) return u;
  if (const char* raw = archive_entry_pathname(e)) return utf8::lossy(raw);
  return {};
}

// Enough first bytes for every signature the codec recognises.
constexpr std::size_t kSniffBytes = 64;

// Why reading a member stopped: an error of the archive or the caps, or bytes that start like no image
// (reported as the probe of the page would report them, so a member fails the same way however early
// it is found out).
struct MemberFailure {
  Error error;
  bool unrecognised = false;
};

Error larger_than_cap() { return Error(fmt::format("the member is larger than {} bytes", kMaxFileBytes)); }

// Reads the current member whole. Its first bytes are sniffed before the rest is inflated; its bytes
// count against the member cap and the choice's budget as they come, and never beyond the size it
// declares, so a member that inflates without end costs no more than what the caps allow.
Result<std::vector<std::uint8_t>, MemberFailure> read_member(archive* a, archive_entry* e, ChoiceBudget* budget) {
  auto failed = [](Error error) { return unexpected(MemberFailure{std::move(error)}); };
  const bool declared = archive_entry_size_is_set(e) && archive_entry_size(e) >= 0;
  const std::uint64_t declared_size = declared ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  if (declared && declared_size > kMaxFileBytes) return failed(larger_than_cap());
  // The most the member may hold: its declared size (a member must hold exactly that), else the cap.
  const std::uint64_t limit = declared ? declared_size : kMaxFileBytes;
  std::vector<std::uint8_t> data;
  std::uint64_t taken = 0;  // of the budget
  // Takes the budget for the member's bytes up to `end`: a declared size at once, once the member is
  // known to start like an image (a member that must fail costs nothing); otherwise as it grows.
  auto take_until = [&](std::uint64_t end) -> Result<void, Error> {
    if (!budget || end <= taken) return {};
    auto ok = budget->take(end - taken);
    taken = end;
    return ok;
  };
  bool sniffed = false;
  auto sniff_now = [&]() -> Result<void, MemberFailure> {
    sniffed = true;
    if (!codec::sniff(data)) return unexpected(MemberFailure{Error("the bytes match no known image format"), true});
    if (declared) {
      if (auto ok = take_until(declared_size); !ok) return unexpected(MemberFailure{std::move(ok).error()});
      data.reserve(static_cast<std::size_t>(declared_size));
    }
    return {};
  };
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return failed(archive_error(a, "cannot decompress the member"));
    // Blocks of a sparse member may leave holes; they read as zeros.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > limit || size > limit - static_cast<std::uint64_t>(offset))
      return failed(declared ? Error(fmt::format("the member holds more than the {} bytes it declares", declared_size))
                             : larger_than_cap());
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t end = at + size;
    if (!declared) {
      if (auto ok = take_until(end); !ok) return failed(std::move(ok).error());
      // Grown by half again each time, not doubled: at most a third more than the member is held.
      if (end > data.capacity()) data.reserve(std::max(end, data.capacity() + data.capacity() / 2));
    }
    if (at > data.size()) data.resize(at);
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (at == data.size()) {
      data.insert(data.end(), bytes, bytes + size);
    } else {
      if (end > data.size()) data.resize(end);
      std::memcpy(data.data() + at, bytes, size);
    }
    if (!sniffed && data.size() >= kSniffBytes) {
      if (auto ok = sniff_now(); !ok) return unexpected(std::move(ok).error());
    }
  }
  if (!sniffed) {
    if (auto ok = sniff_now(); !ok) return unexpected(std::move(ok).error());
  }
  // A member split across volumes ends early in this one; so does a damaged one.
  if (declared && data.size() != declared_size)
    return failed(Error(fmt::format("the member holds {} bytes, not the {} it declares", data.size(), declared_size)));
  if (data.capacity() > data.size() + data.size() / 8) data.shrink_to_fit();
  return data;
}

}  // namespace

bool is_page_member(std::string_view name, bool directory) {
  if (directory || name.empty() || name.back() == '/' || name.back() == '\\') return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string_view file = parts.back();
  if (file.empty() || !utf8::is_valid(file)) return false;
  if (file.starts_with("._")) return false;
  for (std::string_view junk : {"desktop.ini", "thumbs.db", ".ds_store"})
    if (utf8::ascii_iequals(file, junk)) return false;
  for (std::string_view part : parts)
    if (utf8::ascii_iequals(part, "__macosx")) return false;
  return kind_of(fs::path(std::string(file))) == ImportSourceKind::Image;
}

void sort_entries(std::vector<ImportEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ImportEntry& a, const ImportEntry& b) { return natural_less(a.name, b.name); });
}

Result<std::vector<ImportEntry>, Error> read_zip(const fs::path& path, ProgressTracker* tracker,
                                                 ChoiceBudget* budget) {
  const std::string where = utf8::lossy(path.native());
  auto fd = open_regular_file(path);
  if (!fd) return unexpected(std::move(fd).error().context(fmt::format("failed to open ZIP/CBZ container {}", where)));
  Fd owner{*fd};
  ArchivePtr a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_fd(a.get(), owner.fd, 1 << 16) != ARCHIVE_OK)
    return unexpected(archive_error(a.get(), "not a ZIP archive").context(fmt::format("failed to read ZIP/CBZ container {}", where)));
  std::vector<ImportEntry> entries;
  for (std::size_t index = 0;; ++index) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    auto member_failed = [&](Error cause) {
      return unexpected(std::move(cause).context(fmt::format("failed to read member {} from ZIP/CBZ container {}", index, where)));
    };
    if (rc < ARCHIVE_WARN) return member_failed(archive_error(a.get(), "cannot open the member"));
    if (archive_entry_is_encrypted(e)) return member_failed(Error("the member is encrypted"));
    const std::string name = member_name(e);
    if (!is_page_member(name, archive_entry_filetype(e) == AE_IFDIR)) continue;
    auto data = read_member(a.get(), e, budget);
    if (!data) {
      if (data.error().unrecognised) return unexpected(unrecognised_image(path, name, std::move(data).error().error));
      return unexpected(std::move(data).error().error.context(
          fmt::format("failed to read image member {} from ZIP/CBZ container {}", name, where)));
    }
    entries.push_back(ImportEntry{name, Bytes::from_vector(std::move(*data))});
    add_total(tracker, 1);
    add_done(tracker, 1);
  }
  sort_entries(entries);
  if (entries.empty())
    return unexpected(Error(fmt::format("ZIP/CBZ container {} contains no supported raster images", where)));
  return entries;
}

std::optional<RarSink> choose_rar_entry(std::string_view name, bool directory, ProgressTracker* tracker) {
  if (!is_page_member(name, directory)) return std::nullopt;
  add_total(tracker, 1);
  add_done(tracker, 1);
  return RarSink{std::string(name), {}};
}

void collect_rar_entry(RarSink sink, std::vector<ImportEntry>& list) {
  list.push_back(ImportEntry{std::move(sink.name), Bytes::from_vector(std::move(sink.bytes))});
}

Result<std::vector<ImportEntry>, Error> read_rar(const fs::path& path, ProgressTracker* tracker,
                                                 ChoiceBudget* budget) {
  const std::string where = utf8::lossy(path.native());
  const std::string open_failed = fmt::format("failed to open RAR archive {}", where);
  const std::string extract_failed = fmt::format("failed to extract RAR archive {}", where);
  auto fd = open_regular_file(path);
  if (!fd) return unexpected(std::move(fd).error().context(open_failed));
  Fd owner{*fd};
  ArchivePtr a(archive_read_new());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  if (archive_read_open_fd(a.get(), owner.fd, 1 << 16) != ARCHIVE_OK)
    return unexpected(archive_error(a.get(), "not a RAR archive").context(open_failed));
  std::vector<ImportEntry> list;
  while (true) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN)
      return unexpected(archive_error(a.get(), "cannot read the member header").context(extract_failed));
    if (archive_entry_is_encrypted(e)) {
      if (is_page_member(member_name(e), archive_entry_filetype(e) == AE_IFDIR))
        return unexpected(Error("the member is encrypted").context(extract_failed));
      continue;
    }
    auto sink = choose_rar_entry(member_name(e), archive_entry_filetype(e) == AE_IFDIR, tracker);
    if (!sink) {
      if (archive_read_data_skip(a.get()) < ARCHIVE_WARN)
        return unexpected(archive_error(a.get(), "cannot skip the member").context(extract_failed));
      continue;
    }
    auto data = read_member(a.get(), e, budget);
    if (!data) {
      if (data.error().unrecognised) return unexpected(unrecognised_image(path, sink->name, std::move(data).error().error));
      return unexpected(std::move(data).error().error.context(extract_failed));
    }
    sink->bytes = std::move(*data);
    collect_rar_entry(std::move(*sink), list);
  }
  sort_entries(list);
  if (list.empty()) return unexpected(Error(fmt::format("RAR archive {} contains no supported raster images", where)));
  return list;
}

}  // namespace lurafe::import
