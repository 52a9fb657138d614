// What a chosen set of paths becomes: the sources of a volume (folders walked, unsupported files left
// out), their natural order, the label and suggested name the import screen shows, and the size caps
// every reader of outside files keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace lurafe::import {

// The log target of the walk's warning.
inline constexpr std::string_view kLogTarget = "lurafe_app::commands::lifecycle";

// Caps on outside input: a file or archive member read into memory, all bytes of one choice, and the
// number of sources one selection may expand to.
inline constexpr std::uint64_t kMaxFileBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxChoiceBytes = 8ull << 30;
inline constexpr std::size_t kMaxSources = 100'000;

enum class ImportSourceKind { Image, Zip, Rar, Pdf, Unsupported };

// By extension, ASCII case ignored: png/jpg/jpeg/webp, zip/cbz, rar, pdf; anything else (including an
// extension that is not UTF-8) is unsupported.
ImportSourceKind classify_extension(std::string_view extension);
// The text after the last dot of the file name; none for a name whose only dot is its first character
// or a path without a file name.
std::optional<std::string> extension_of(const std::filesystem::path& path);
ImportSourceKind kind_of(const std::filesystem::path& path);

// The last component as the system shows it (invalid UTF-8 replaced): trailing separators are ignored,
// and ".." or an empty path has none (empty text).
std::string file_name_text(const std::filesystem::path& path);

// Natural order: runs of ASCII digits compare by value, everything else by Unicode scalar value.
// Numbers of equal value written with different leading zeros compare equal.
int natural_compare(std::string_view a, std::string_view b);
inline bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

// Stable sort by file name (the whole path when there is none) in natural order; folders play no part.
void sort_sources(std::vector<std::filesystem::path>& sources);

// Every chosen path in order: a directory walked depth first (symbolic links not followed, only regular
// files kept); any other path taken as it is; then only paths of a supported kind. An entry the walk
// cannot inspect is logged and skipped. More than kMaxSources sources fail.
Result<std::vector<std::filesystem::path>, Error> expand_selection(std::span<const std::filesystem::path> chosen);

// The preview's label ("first" or "first +N" for N further chosen paths) and suggested project name
// (a folder's name, else the file name without its last extension).
std::string choice_label(std::span<const std::filesystem::path> chosen);
std::string choice_name(std::span<const std::filesystem::path> chosen);
// The sum of the sources' file sizes; a size that cannot be read adds nothing.
std::uint64_t source_bytes(std::span<const std::filesystem::path> sources);

// Bytes kept by one choice, shared by its readers; taking more than the cap fails.
class ChoiceBudget {
 public:
  explicit ChoiceBudget(std::uint64_t cap = kMaxChoiceBytes) : cap_(cap) {}
  Result<void, Error> take(std::uint64_t n);

 private:
  std::uint64_t cap_;
  std::atomic<std::uint64_t> used_{0};
};

// Reads a whole regular file of at most kMaxFileBytes (base's capped reader, refusing FIFOs and other
// file types without blocking) as shared bytes.
Result<Bytes, Error> read_source_file(const std::filesystem::path& path);

}  // namespace lurafe::import
