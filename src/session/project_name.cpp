#include "session/project_name.h"

#include <array>

#include "base/utf8.h"

namespace lurafe::project {
namespace {

constexpr std::string_view kUnusable =
    "project name contains characters that cannot be used in a file name";

bool is_refused(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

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

}  // namespace

Result<ValidatedName, Error> validate_name(const std::filesystem::path& library_root,
                                           std::string_view text) {
  const std::string_view name = utf8::trim_white_space(text);
  if (name.empty()) return unexpected(Error("project name cannot be empty"));
  if (name.back() == ' ' || name.back() == '.') return unexpected(Error(std::string(kUnusable)));
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_refused(utf8::decode(name, pos))) return unexpected(Error(std::string(kUnusable)));
  }
  if (is_reserved(name.substr(0, name.find('.'))))
    return unexpected(Error("project name is reserved by Windows"));
  ValidatedName out;
  out.name = std::string(name);
  out.folder = library_root / (out.name + std::string(kFolderSuffix));
  return out;
}

}  // namespace lurafe::project
