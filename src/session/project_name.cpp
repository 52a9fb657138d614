/*
 * Turns a typed project name into its folder in the library and, for opening, finds which existing
 * entry that name leads to. validate_name works on the text alone: it trims the name, refuses
 * blank names, names ending in a dot, characters and stems that Windows refuses, and appends the
 * ".lurafe" suffix. find_folder runs that check first and then looks at the disk. The exact path
 * wins if anything is there; otherwise case_variants lists entries whose suffix differs only in
 * letter case, and a single one that is a folder is taken.
 */
#include "session/project_name.h"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace lurafe::project {
namespace {

constexpr std::string_view kUnusable =
    "project name contains characters that cannot be used in a file name";

// Refuses C0 controls, DEL with the C1 block (so U+0085 inside a name fails), and the nine
// punctuation marks that Windows bars from file names.
bool is_refused(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// Only ASCII letters are uppercased, and only stems of three or four bytes can match. "lpt1"
// becomes "LPT1" and is reserved; "COM0" fails the digit test; "com10" and "CONSOLE" fail the
// length test.
bool is_reserved(std::string_view stem) {
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::array<char, 4> up{};
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view u(up.data(), stem.size());
  if (u.size() == 3) return u == "CON" || u == "PRN" || u == "AUX" || u == "NUL";
  return (u.substr(0, 3) == "COM" || u.substr(0, 3) == "LPT") && u[3] >= '1' && u[3] <= '9';
}

// True for ".LURAFE" or ".Lurafe", false for the exact suffix itself.
bool is_suffix_in_other_case(std::string_view ext) {
  return ext != kFolderSuffix && utf8::ascii_iequals(ext, kFolderSuffix);
}

// lstat does not follow links, so a dangling link still counts as present.
bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::filesystem::path> case_variants(const std::filesystem::path& library_root, std::string_view name) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(library_root, ec);
  if (ec) return out;
  // An error while listing stops the scan and keeps what was found so far; a library that cannot
  // be listed at all gives an empty list.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    // The name part must match exactly. For "Tales", "Tales.LURAFE" is kept, while "tales.LURAFE"
    // fails here and "Tales.lurafe" fails the suffix test.
    if (file.size() != name.size() + kFolderSuffix.size() || !std::string_view(file).starts_with(name)) continue;
    if (is_suffix_in_other_case(std::string_view(file).substr(name.size()))) out.push_back(it->path());
  }
  return out;
}

Result<ValidatedName, Error> find_folder(const std::filesystem::path& library_root, std::string_view name) {
  ValidatedName v = LURAFE_TRY(validate_name(library_root, name));
  // Anything at the exact path, even a file, is taken without looking at variants.
  if (exists_no_follow(v.folder)) return v;
  std::vector<std::filesystem::path> folders;
  for (auto& p : case_variants(library_root, v.name)) {
    if (is_folder(p)) folders.push_back(std::move(p));
  }
  if (folders.size() == 1) {
    v.folder = std::move(folders.front());
  } else if (folders.size() > 1) {
    std::string list;
    for (const auto& p : folders) {
      if (!list.empty()) list += ", ";
      list += utf8::quoted(p.filename().string());
    }
    return unexpected(Error(fmt::format("the name {} leads to more than one folder: {}", utf8::quoted(v.name), list)));
  }
  return v;
}

Result<ValidatedName, Error> validate_name(const std::filesystem::path& library_root,
                                           std::string_view text) {
  const std::string_view name = utf8::trim_white_space(text);
  if (name.empty()) return unexpected(Error("project name cannot be empty"));
  // Trimming runs first, so "Chapter. " becomes "Chapter." and is refused here.
  if (name.back() == ' ' || name.back() == '.') return unexpected(Error(std::string(kUnusable)));
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_refused(utf8::decode(name, pos))) return unexpected(Error(std::string(kUnusable)));
  }
  // The stem runs to the first dot: "con.book" checks "con", and ".hidden" checks an empty stem
  // and passes.
  if (is_reserved(name.substr(0, name.find('.'))))
    return unexpected(Error("project name is reserved by Windows"));
  ValidatedName out;
  out.name = std::string(name);
  out.folder = library_root / (out.name + std::string(kFolderSuffix));
  return out;
}

}  // namespace lurafe::project
