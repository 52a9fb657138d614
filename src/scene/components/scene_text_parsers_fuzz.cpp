// The text parsers that the page's arguments reach: language tags, component keys and asset roles.
// Each is checked against the rule written out independently here: it must accept exactly the texts the
// rule allows, keep an accepted text as it is, and refuse the rest with an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scene/components/component_access.h"
#include "scene/components/component_write.h"

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// 2 to 63 bytes: parts of ASCII letters and digits joined by single "-".
bool tag_rule(std::string_view t) {
  if (t.size() < 2 || t.size() > 63 || t.front() == '-' || t.back() == '-') return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '-') {
      if (t[i - 1] == '-') return false;
    } else if (!alnum(t[i])) {
      return false;
    }
  }
  return true;
}

// 1 to 255 bytes with at least one ".", every "."-separated part non-empty letters, digits, "_", "-".
bool key_rule(std::string_view t) {
  if (t.empty() || t.size() > 255 || t.find('.') == std::string_view::npos) return false;
  std::size_t part = 0;
  for (char c : t) {
    if (c == '.') {
      if (part == 0) return false;
      part = 0;
    } else if (alnum(c) || c == '_' || c == '-') {
      ++part;
    } else {
      return false;
    }
  }
  return part > 0;
}

// 1 to 127 bytes of letters, digits, "-", "." and "_".
bool role_rule(std::string_view t) {
  if (t.empty() || t.size() > 127) return false;
  for (char c : t) {
    if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::scene;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto tag = parse_language_tag(text);
  if (tag.has_value() != tag_rule(text)) std::abort();
  if (tag ? tag->text != text : tag.error().message().empty()) std::abort();

  auto key = parse_component_key(text);
  if (key.has_value() != key_rule(text)) std::abort();
  if (key ? key->text() != text : key.error().message() != "invalid project: component key is invalid") std::abort();

  auto role = parse_asset_role(text);
  if (role.has_value() != role_rule(text)) std::abort();
  if (role ? role->text != text : role.error().message().empty()) std::abort();
  return 0;
}
