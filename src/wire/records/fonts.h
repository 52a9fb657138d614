// The font and block results: the families `get_fonts` lists (with their metadata, sources, faces and
// weight ranges), the installed fonts `get_installed_fonts` lists, the blocks of `page_blocks`, and the
// progress of a font download. Written only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/ids.h"
#include "wire/json_writer.h"
#include "wire/records/editing.h"

namespace lurafe::wire {

struct FontRange {
  std::uint16_t minimum = 0;
  std::uint16_t maximum = 0;
  friend bool operator==(const FontRange&, const FontRange&) = default;
  void write(JsonWriter& w) const;
};

struct FontFace {
  std::string postscript_name;
  std::uint16_t weight = 400;
  std::optional<FontRange> weight_range;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const FontFace&, const FontFace&) = default;
  void write(JsonWriter& w) const;
};

struct FontMetadata {
  std::optional<std::string> primary_script;
  std::vector<std::string> scripts;
  std::vector<std::string> languages;
  std::optional<std::string> category;
  std::vector<std::string> classifications;
  std::vector<std::string> use_cases;
  friend bool operator==(const FontMetadata&, const FontMetadata&) = default;
  void write(JsonWriter& w) const;
};

enum class FontSource : std::uint8_t { Bundled, Downloaded, Available, Computer };
inline constexpr std::array<std::string_view, 4> kFontSourceNames = {"bundled", "downloaded", "available", "computer"};

struct FontFamily {
  std::string name;
  std::vector<std::string> aliases;
  FontMetadata metadata;
  std::vector<FontSource> sources;
  std::vector<FontFace> faces;
  std::string role;
  std::uint32_t download_bytes = 0;
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
  void write(JsonWriter& w) const;
};

struct InstalledFont {
  std::string name;
  std::vector<std::string> languages;
  friend bool operator==(const InstalledFont&, const InstalledFont&) = default;
  void write(JsonWriter& w) const;
};

struct PageBlock {
  record::EntityId region;
  std::array<std::uint32_t, 4> area{};  // x1, y1, x2, y2 in page pixels
  std::string source;
  bool retouched = false;
  friend bool operator==(const PageBlock&, const PageBlock&) = default;
  void write(JsonWriter& w) const;
};

}  // namespace lurafe::wire
