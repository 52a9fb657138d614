// Layer enumerations and the payload records of the three layer components: `TextLayout`
// (`dev.lurafe.layer.text`), `Typography` (`dev.lurafe.text.typography`) and `RasterLayer`
// (`dev.lurafe.layer.raster`).
//
// TextLayout and Typography grew: they are written at revision 2 and read at 1 or 2, the fields that
// revision 1 lacks reading as absent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "record/codec.h"
#include "scene/error.h"
#include "scene/stored/origin.h"

namespace lurafe::scene {

// Discriminants are declaration positions; they are what records store.
enum class RasterLayerKind : std::uint8_t { Cleanup, Paint };
enum class TextLayoutKind : std::uint8_t { Point, Paragraph };
enum class TextAlignment : std::uint8_t { Start, Center, End, Justify };
enum class WritingMode : std::uint8_t { Horizontal, Vertical };
enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

// The record name, the number of variants and the interface names of each enumeration.
template <class E>
struct LayerEnum;
template <>
struct LayerEnum<RasterLayerKind> {
  static constexpr std::string_view kName = "RasterLayerKind";
  static constexpr std::array<std::string_view, 2> kNames = {"cleanup", "paint"};
};
template <>
struct LayerEnum<TextLayoutKind> {
  static constexpr std::string_view kName = "TextLayoutKind";
  static constexpr std::array<std::string_view, 2> kNames = {"point", "paragraph"};
};
template <>
struct LayerEnum<TextAlignment> {
  static constexpr std::string_view kName = "TextAlignment";
  static constexpr std::array<std::string_view, 4> kNames = {"Start", "Center", "End", "Justify"};
};
template <>
struct LayerEnum<WritingMode> {
  static constexpr std::string_view kName = "WritingMode";
  static constexpr std::array<std::string_view, 2> kNames = {"Horizontal", "Vertical"};
};
template <>
struct LayerEnum<FontStyle> {
  static constexpr std::string_view kName = "FontStyle";
  static constexpr std::array<std::string_view, 3> kNames = {"normal", "italic", "oblique"};
};

// Record form: revision 1, then the discriminant (two bytes for every value).
template <class E>
void encode_layer_enum(RecordWriter& w, E value) {
  w.enum_frame(1, static_cast<std::uint32_t>(value));
}
template <class E>
CodecResult<E> decode_layer_enum(RecordReader& r) {
  auto d = r.enum_frame(1, LayerEnum<E>::kName, static_cast<std::uint32_t>(LayerEnum<E>::kNames.size()));
  if (!d) return unexpected(std::move(d).error());
  return static_cast<E>(*d);
}

// Interface names.
template <class E>
std::string_view interface_name(E value) noexcept {
  return LayerEnum<E>::kNames[static_cast<std::size_t>(value)];
}
template <class E>
std::optional<E> from_interface_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < LayerEnum<E>::kNames.size(); ++i) {
    if (LayerEnum<E>::kNames[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// JSON: exactly the interface names; anything else throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, RasterLayerKind v);
void from_json(const nlohmann::json& j, RasterLayerKind& v);
void to_json(nlohmann::json& j, TextLayoutKind v);
void from_json(const nlohmann::json& j, TextLayoutKind& v);
void to_json(nlohmann::json& j, TextAlignment v);
void from_json(const nlohmann::json& j, TextAlignment& v);
void to_json(nlohmann::json& j, WritingMode v);
void from_json(const nlohmann::json& j, WritingMode& v);
void to_json(nlohmann::json& j, FontStyle v);
void from_json(const nlohmann::json& j, FontStyle& v);

struct TextLayout {
  static constexpr std::string_view kTypeName = "TextLayout";
  static constexpr std::uint16_t kRevision = 2;

  Origin origin;
  TextLayoutKind kind = TextLayoutKind::Point;
  std::optional<float> angle;

  void encode(RecordWriter& w) const;
  static CodecResult<TextLayout> decode(RecordReader& r);
  // The angle first ("text layout angle must be finite"), then the stamp.
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const TextLayout&, const TextLayout&) = default;
};

using Color = std::array<std::uint8_t, 4>;
using TypographyExtensions = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxTypographyExtensions = 1024;
inline constexpr std::size_t kMaxTypographyExtensionValueLen = 65'536;

struct Typography {
  static constexpr std::string_view kTypeName = "Typography";
  static constexpr std::uint16_t kRevision = 2;

  Origin origin;
  std::optional<std::string> preferred_font;
  std::optional<std::uint16_t> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<float> size;
  bool auto_fit = true;
  std::optional<Color> color;
  std::optional<Color> stroke_color;
  std::optional<float> stroke_width;
  std::optional<TextAlignment> alignment;
  std::optional<WritingMode> writing_mode;
  TypographyExtensions extensions;
  std::optional<float> line_height;
  std::optional<float> letter_spacing;

  void encode(RecordWriter& w) const;
  static CodecResult<Typography> decode(RecordReader& r);
  // The value ranges ("typography intent is invalid"), the stamp, then the extensions ("typography
  // extensions are invalid").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const Typography&, const Typography&) = default;
};

struct RasterLayer {
  static constexpr std::string_view kTypeName = "RasterLayer";
  static constexpr std::uint16_t kRevision = 1;

  Origin origin;
  std::string name;
  RasterLayerKind kind = RasterLayerKind::Paint;

  void encode(RecordWriter& w) const;
  static CodecResult<RasterLayer> decode(RecordReader& r);
  // The stamp, then the name: 1 to 4096 bytes without NUL ("raster layer name is invalid").
  SceneResult<void> validate() const;
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const RasterLayer&, const RasterLayer&) = default;
};

}  // namespace lurafe::scene
