// The font set: the families the application letters with, each with its role, the languages it
// serves and its face files (size and SHA-256). One JSON format, `index.json`, serves the copy built
// into the program, the copy kept in the fonts folder and the index the translation service publishes.
// A parsed set never changes; it is shared by reference counting and replaced as a whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::fonts {

enum class FamilyRole : std::uint8_t { Dialogue, Narration, Sfx };
enum class FaceStyle : std::uint8_t { Normal, Italic };

std::string_view to_string(FamilyRole role) noexcept;
std::string_view to_string(FaceStyle style) noexcept;

struct SetFace {
  std::string file;
  std::uint16_t weight = 400;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> weight_range;
  FaceStyle style = FaceStyle::Normal;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool bundled = false;

  bool operator==(const SetFace&) const = default;
};

struct SetFamily {
  std::string family;
  FamilyRole role = FamilyRole::Dialogue;
  std::vector<std::string> languages;
  std::string license;
  std::string source;
  std::vector<SetFace> faces;

  bool operator==(const SetFamily&) const = default;
};

// Whether the program carries the bytes of the face with this exact file name.
using IsCarriedFace = std::function<bool(std::string_view file)>;

struct FontSet {
  std::uint32_t v = 1;
  std::vector<SetFamily> families;

  bool operator==(const FontSet&) const = default;

  // Reads the document and applies the checks a set must pass: format 1, a dialogue family for
  // English, and no face marked bundled that the program does not carry.
  static Result<FontSet, Error> parse(std::span<const std::uint8_t> document, const IsCarriedFace& carried);
  static Result<FontSet, Error> parse(std::string_view document, const IsCarriedFace& carried);

  // Reads the document without the checks (for the program's own stored text).
  static Result<FontSet, Error> read(std::string_view document);

  // Compact JSON, every key written, keys in their fixed order.
  std::string encode() const;

  // The dialogue family listing the tag (byte for byte), else the first dialogue family listing "en",
  // else "Playpen Sans".
  std::string dialogue_family_for(std::string_view tag) const;

  // The families resolution adds behind the requested ones: the language's dialogue family, then every
  // other dialogue family with a carried face. Never empty, never a name twice.
  std::vector<std::string> fallback_families(std::optional<std::string_view> tag) const;
};

using SharedFontSet = std::shared_ptr<const FontSet>;

// The family with this name (ASCII case ignored), or null.
const SetFamily* find_by_name(const FontSet& set, std::string_view name);

// The families a renderer starts with.
std::vector<std::string> default_family_list();

}  // namespace lurafe::fonts
