// The text engine data of a PSD type layer: a dictionary in the text engine's own syntax describing the
// layer's text (one paragraph run per paragraph, one style run over the whole text), its default sheets,
// the composition grid, the kinsoku and mojikumi sets, the font set and the box shape. Most of the tree
// is constant; every byte of it is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lurafe::psd {

struct TextEngineInput {
  std::string text;
  std::vector<std::string> fonts;
  std::int32_t font_index = 0;  // written unchecked
  double font_size = 0;
  double box_width = 0;
  double box_height = 0;
  std::uint32_t color = 0;  // red bits 0-7, green 8-15, blue 16-23, alpha 24-31
  bool faux_bold = false;
  bool faux_italic = false;
  std::uint8_t orientation = 0;  // 0 horizontal, 1 vertical
  std::uint8_t alignment = 0;    // 0 left, 1 centre, 2 right
};

struct EngineEntry;
struct EngineValue {
  struct Array {
    std::vector<EngineValue> items;
  };
  struct Dict {
    std::vector<EngineEntry> entries;  // written in insertion order
  };
  std::variant<std::int32_t, double, bool, std::string, Array, Dict> value;

  static EngineValue integer(std::int32_t v);
  static EngineValue real(double v);
  static EngineValue boolean(bool v);
  static EngineValue string(std::string v);
  static EngineValue array(std::vector<EngineValue> items);
  static EngineValue dict(std::vector<EngineEntry> entries);
};
struct EngineEntry {
  std::string key;
  EngineValue value;
};

// Defined once both types are complete.
inline EngineValue EngineValue::integer(std::int32_t v) { return {v}; }
inline EngineValue EngineValue::real(double v) { return {v}; }
inline EngineValue EngineValue::boolean(bool v) { return {v}; }
inline EngineValue EngineValue::string(std::string v) { return {std::move(v)}; }
inline EngineValue EngineValue::array(std::vector<EngineValue> items) { return {Array{std::move(items)}}; }

std::vector<std::uint8_t> psd_write_engine_data(const TextEngineInput& input);

// Appends a value: depth tabs of indent, inline after a dictionary key, `key` the one that governs the
// number rule of reals (the entry's own key; for array elements the array's key).
void write_engine_value(std::vector<std::uint8_t>& out, const EngineValue& value, std::size_t depth, bool inline_value,
                        std::optional<std::string_view> key);

// Reals under the 27 real keys keep a decimal point; other whole values are written as integers
// (clamped to 32 bits); the rest with five decimals, trailing zeros trimmed to one digit.
std::string format_engine_number(double value, std::optional<std::string_view> key);
std::string format_engine_integer(std::int32_t value);

// "Type" 1 and "Values" [alpha, red, green, blue] each / 255.
std::vector<EngineEntry> engine_color(std::uint32_t color);
EngineValue engine_font_entry(std::string_view name);
std::vector<EngineEntry> engine_resource_dict(EngineValue font_set, std::vector<EngineEntry> paragraph_properties,
                                              std::vector<EngineEntry> default_style);

}  // namespace lurafe::psd
