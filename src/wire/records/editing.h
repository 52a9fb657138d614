// The editing and canvas argument records: the points and brush of a paint stroke, the typography of
// a line (`Typography`, with its `FontStyle`, `TextAlignment` and `WritingMode`), the typography update
// of one line, the export format and where an imported volume comes from. Records read as objects
// (snake_case keys only, other keys skipped) or as arrays of their fields in order.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/ids.h"
#include "wire/decode.h"
#include "wire/json_writer.h"

namespace lurafe::wire {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  void write(JsonWriter& w) const;
};

struct PaintBrush {
  float diameter = 0;
  Rgba color{};  // red, green, blue, alpha
  friend bool operator==(const PaintBrush&, const PaintBrush&) = default;
};

// Lower case on the wire.
enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };
inline constexpr std::array<std::string_view, 3> kFontStyleNames = {"normal", "italic", "oblique"};
// PascalCase on the wire, as declared.
enum class TextAlignment : std::uint8_t { Start, Center, End, Justify };
inline constexpr std::array<std::string_view, 4> kTextAlignmentNames = {"Start", "Center", "End", "Justify"};
enum class WritingMode : std::uint8_t { Horizontal, Vertical };
inline constexpr std::array<std::string_view, 2> kWritingModeNames = {"Horizontal", "Vertical"};

struct Typography {
  std::optional<std::string> preferred_font;
  std::optional<std::uint16_t> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<float> size;
  bool auto_fit = false;
  std::optional<Rgba> color;
  std::optional<Rgba> stroke_color;
  std::optional<float> stroke_width;
  std::optional<TextAlignment> alignment;
  std::optional<WritingMode> writing_mode;
  std::optional<float> line_height;
  std::optional<float> letter_spacing;
  friend bool operator==(const Typography&, const Typography&) = default;
  void write(JsonWriter& w) const;
};

struct TypographyUpdate {
  record::EntityId layer;
  Typography typography;
  friend bool operator==(const TypographyUpdate&, const TypographyUpdate&) = default;
};

enum class ExportFormat : std::uint8_t { Png, Psd, Cbz, Pdf, LongImage, Slices };
inline constexpr std::array<std::string_view, 6> kExportFormatNames = {"png", "psd", "cbz", "pdf", "long_image", "slices"};

// A file dialog, a folder dialog, or files and folders dropped on the window.
struct PageImportSource {
  enum class Kind : std::uint8_t { Files, Folder, Dropped };
  Kind kind = Kind::Files;
  std::vector<std::filesystem::path> dropped;  // Dropped only
  friend bool operator==(const PageImportSource&, const PageImportSource&) = default;
};

template <>
struct Decoder<Point> {
  static Result<Point, Reason> decode(const Json& v);
};
template <>
struct Decoder<PaintBrush> {
  static Result<PaintBrush, Reason> decode(const Json& v);
};
template <>
struct Decoder<FontStyle> {
  static Result<FontStyle, Reason> decode(const Json& v);
};
template <>
struct Decoder<TextAlignment> {
  static Result<TextAlignment, Reason> decode(const Json& v);
};
template <>
struct Decoder<WritingMode> {
  static Result<WritingMode, Reason> decode(const Json& v);
};
template <>
struct Decoder<Typography> {
  static Result<Typography, Reason> decode(const Json& v);
};
template <>
struct Decoder<TypographyUpdate> {
  static Result<TypographyUpdate, Reason> decode(const Json& v);
};
template <>
struct Decoder<ExportFormat> {
  static Result<ExportFormat, Reason> decode(const Json& v);
};
template <>
struct Decoder<PageImportSource> {
  static Result<PageImportSource, Reason> decode(const Json& v);
};

}  // namespace lurafe::wire
