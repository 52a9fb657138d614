/*
 * Turns the paths a user chose into a volume's sources. Each folder is walked depth first with an
 * explicit stack of directory iterators, and every path is kept or dropped by its extension. The
 * sources are ordered by natural comparison of their file names. The helpers also make the preview
 * label and suggested name from the same file-name rules. ChoiceBudget's atomic counter is shared
 * by all readers of one choice and caps the bytes they keep in total.
 */
#include "import/selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "log/log.h"

namespace lurafe::import {
namespace fs = std::filesystem;

namespace {

// The path without trailing separators (so "ch01/" names "ch01"), keeping a lone "/".
fs::path without_trailing_separators(const fs::path& path) {
  // "ch01//" becomes "ch01", while "/" is kept whole.
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

std::string raw_file_name(const fs::path& path) {
  const fs::path p = without_trailing_separators(path);
  std::string name = p.filename().native();
  // "." and ".." name no file, so they give empty text like a path without a file name.
  if (name == ".." || name == "." || name == "/") return {};
  return name;
}

}  // namespace

ImportSourceKind classify_extension(std::string_view ext) {
  // Text that is not valid UTF-8 is rejected before any comparison.
  if (!utf8::is_valid(ext)) return ImportSourceKind::Unsupported;
  for (std::string_view e : {"png", "jpg", "jpeg", "webp"})
    if (utf8::ascii_iequals(ext, e)) return ImportSourceKind::Image;
  if (utf8::ascii_iequals(ext, "zip") || utf8::ascii_iequals(ext, "cbz")) return ImportSourceKind::Zip;
  if (utf8::ascii_iequals(ext, "rar")) return ImportSourceKind::Rar;
  if (utf8::ascii_iequals(ext, "pdf")) return ImportSourceKind::Pdf;
  return ImportSourceKind::Unsupported;
}

std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = raw_file_name(path);
  const auto dot = name.rfind('.');
  // "a.tar.cbz" gives "cbz" and ".cbz" gives none; "a." gives an empty extension, which classifies
  // as unsupported.
  if (name.empty() || dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

ImportSourceKind kind_of(const fs::path& path) {
  const auto ext = extension_of(path);
  return ext ? classify_extension(*ext) : ImportSourceKind::Unsupported;
}

std::string file_name_text(const fs::path& path) { return utf8::lossy(raw_file_name(path)); }

int natural_compare(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number; equal lengths compare digit-wise.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      const int c = a.substr(is, ie - is).compare(b.substr(js, je - js));
      if (c != 0) return c < 0 ? -1 : 1;
      // Equal runs such as "007" and "7" are passed over and comparison goes on after them.
      i = ie;
      j = je;
      continue;
    }
    // Decoding advances i and j past one whole character each.
    const char32_t ca = utf8::decode(a, i), cb = utf8::decode(b, j);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first: "a" comes before "a1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

void sort_sources(std::vector<fs::path>& sources) {
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(sources.size());
  for (auto& p : sources) {
    std::string name = raw_file_name(p);
    // Each key is computed once, and a path with no file name is keyed by its whole text.
    keyed.emplace_back(utf8::lossy(name.empty() ? p.native() : name), std::move(p));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return natural_less(x.first, y.first); });
  sources.clear();
  for (auto& [key, p] : keyed) sources.push_back(std::move(p));
}

namespace {

Error too_many() { return Error(fmt::format("the selection holds more than {} files", kMaxSources)); }

void warn_entry(const std::error_code& ec, const fs::path& where) {
  const std::string text = fmt::format("{}: {}", utf8::lossy(where.native()), ec.message());
  log::warn(kLogTarget, "could not inspect an import directory entry", {{"error", log::Value(text)}});
}

// Depth first, in the order the file system lists each folder; links are not followed.
Result<void, Error> walk(const fs::path& root, std::vector<fs::path>& out) {
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  fs::directory_iterator first(root, ec);
  if (ec) {
    warn_entry(ec, root);
    // A root that cannot be listed is logged and adds no sources; it does not fail the selection.
    return {};
  }
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *it;
    // The iterator advances before any descent, so this folder resumes after the entry once the
    // subfolder is done.
    it.increment(ec);
    if (ec) {
      warn_entry(ec, entry.path());
      // The folder cannot be listed further; what it gave so far stands.
      stack.back() = fs::directory_iterator();
      ec.clear();
    }
    // symlink_status reports a link as a link, so it is neither descended into nor kept.
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) {
      warn_entry(ec, entry.path());
      ec.clear();
      continue;
    }
    if (st.type() == fs::file_type::directory) {
      fs::directory_iterator sub(entry.path(), ec);
      if (ec) {
        warn_entry(ec, entry.path());
        ec.clear();
        continue;
      }
      stack.push_back(std::move(sub));
    } else if (st.type() == fs::file_type::regular && kind_of(entry.path()) != ImportSourceKind::Unsupported) {
      // The cap is checked before each push, so `out` never grows past kMaxSources.
      if (out.size() >= kMaxSources) return unexpected(too_many());
      out.push_back(entry.path());
    }
  }
  return {};
}

}  // namespace

Result<std::vector<fs::path>, Error> expand_selection(std::span<const fs::path> chosen) {
  std::vector<fs::path> out;
  for (const fs::path& path : chosen) {
    std::error_code ec;
    // is_directory follows links for a chosen path; an error reads as false, and the path is then
    // judged by its extension.
    if (fs::is_directory(path, ec)) {
      auto walked = walk(path, out);
      if (!walked) return unexpected(std::move(walked).error());
    } else if (kind_of(path) != ImportSourceKind::Unsupported) {
      if (out.size() >= kMaxSources) return unexpected(too_many());
      out.push_back(path);
    }
  }
  return out;
}

std::string choice_label(std::span<const fs::path> chosen) {
  if (chosen.empty()) return {};
  std::string label = file_name_text(chosen.front());
  // ["a.cbz", "b.cbz", "c"] gives "a.cbz +2".
  if (chosen.size() > 1) label += fmt::format(" +{}", chosen.size() - 1);
  return label;
}

std::string choice_name(std::span<const fs::path> chosen) {
  if (chosen.empty()) return {};
  const fs::path& first = chosen.front();
  std::error_code ec;
  std::string name = raw_file_name(first);
  if (name.empty() || fs::is_directory(first, ec)) return utf8::lossy(name);
  const auto dot = name.rfind('.');
  // A folder keeps its whole name, while a file loses its last extension: "vol.01.cbz" gives
  // "vol.01".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return utf8::lossy(name);
}

std::uint64_t source_bytes(std::span<const fs::path> sources) {
  std::uint64_t total = 0;
  for (const auto& p : sources) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (!ec) total += n;
  }
  return total;
}

Result<void, Error> ChoiceBudget::take(std::uint64_t n) {
  // The amount is added even when the take fails, so after one failure every later take fails as
  // well.
  const std::uint64_t before = used_.fetch_add(n, std::memory_order_relaxed);
  // The second test catches wrap-around of the 64-bit sum.
  if (before + n > cap_ || before + n < before)
    return unexpected(Error(fmt::format("the chosen volume holds more than {} bytes", cap_)));
  return {};
}

Result<Bytes, Error> read_source_file(const fs::path& path) {
  auto data = read_regular_file(path, kMaxFileBytes);
  if (!data) return unexpected(std::move(data).error());
  return Bytes::from_vector(std::move(data).value());
}

}  // namespace lurafe::import
