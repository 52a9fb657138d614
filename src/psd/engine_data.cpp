/*
 * Builds the text-engine description that a PSD text layer carries and serializes it to bytes.
 * psd_write_engine_data turns the layer's text into paragraphs that each end in a carriage return.
 * It then assembles a tree of EngineValue dictionaries, arrays and scalars: the engine dictionary,
 * plus two resource dictionaries built from the same inputs with fonts, style and paragraph
 * sheets, and kinsoku sets. write_engine_value walks that tree recursively and carries the current
 * entry's key down, so format_engine_number can decide whether a number prints as a real or as an
 * integer. Strings are written as big-endian UTF-16 with their delimiter bytes escaped.
 */
#include "psd/engine_data.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/saturate.h"
#include "psd/text16.h"

namespace lurafe::psd {

EngineValue EngineValue::dict(std::vector<EngineEntry> entries) { return {Dict{std::move(entries)}}; }

namespace {

using V = EngineValue;

// Numbers under these keys always print with a decimal point even when whole, so FontSize 24
// prints as 24.0; whole numbers under other keys print as integers.
constexpr std::array<std::string_view, 27> kRealKeys = {
    "XY",          "Axis",        "Zone",          "Tsume",         "Values",          "Leading",
    "GridSize",    "FontSize",    "EndIndent",     "PointBase",     "BoxBounds",       "SpaceAfter",
    "WordSpacing", "StartIndent", "SpaceBefore",   "GridLeading",   "AutoLeading",     "GlyphSpacing",
    "OutlineWidth", "LetterSpacing", "VerticalScale", "BaselineShift", "FirstLineIndent", "TransformPoint0",
    "TransformPoint1", "TransformPoint2", "HorizontalScale"};

// A linear search over the 27 keys; a value with no key, such as the root, is never a real key.
bool is_real_key(std::optional<std::string_view> key) {
  if (!key) return false;
  for (std::string_view k : kRealKeys)
    if (k == *key) return true;
  return false;
}

// "%.5f" rounds to five decimals, then trailing zeros are cut but one digit after the point is
// kept: 0.25 gives "0.25000" and then "0.25", 12 gives "12.0", and 0.583 gives "0.583". The
// 400-byte buffer fits the fixed-point text of the largest finite double, which has about 309
// integer digits.
std::string real_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // glibc prints the exact binary value correctly rounded, an exact tie to the even digit.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.5f", value);
  // A negative snprintf result yields an empty string instead of being used as a length.
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) {
    while (text.size() > dot + 2 && text.back() == '0') text.pop_back();
  }
  return text;
}

V reals(std::initializer_list<double> values) {
  std::vector<V> items;
  for (double d : values) items.push_back(V::real(d));
  return V::array(std::move(items));
}

V dict(std::vector<EngineEntry> entries) { return V::dict(std::move(entries)); }

// A high surrogate followed by another unit is merged with it into one code point: 0xD83D then
// 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
V string16(std::u16string_view units) {
  // Strings are held as UTF-8 in the tree; code units outside UTF-8's reach do not occur here.
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    utf8::append(text, cp);
  }
  return V::string(std::move(text));
}

V chars(std::initializer_list<char16_t> units) { return string16(std::u16string_view(units.begin(), units.size())); }

// Alignments 1 and 2 are swapped into justifications 2 and 1, and any other value becomes 0; all
// the other entries are fixed defaults shared by every paragraph.
std::vector<EngineEntry> paragraph_properties(std::uint8_t alignment) {
  const std::int32_t justification = alignment == 1 ? 2 : alignment == 2 ? 1 : 0;
  return {
      {"Justification", V::integer(justification)},
      {"FirstLineIndent", V::real(0)},
      {"StartIndent", V::real(0)},
      {"EndIndent", V::real(0)},
      {"SpaceBefore", V::real(0)},
      {"SpaceAfter", V::real(0)},
      {"AutoHyphenate", V::boolean(true)},
      {"HyphenatedWordSize", V::integer(6)},
      {"PreHyphen", V::integer(2)},
      {"PostHyphen", V::integer(2)},
      {"ConsecutiveHyphens", V::integer(8)},
      {"Zone", V::real(36)},
      {"WordSpacing", reals({0.8, 1, 1.33})},
      {"LetterSpacing", reals({0, 0, 0})},
      {"GlyphSpacing", reals({1, 1, 1})},
      {"AutoLeading", V::real(1.2)},
      {"LeadingType", V::integer(0)},
      {"Hanging", V::boolean(false)},
      {"Burasagari", V::boolean(false)},
      {"KinsokuOrder", V::integer(0)},
      {"EveryLineComposer", V::boolean(false)},
  };
}

// Colors are packed with alpha in the top byte; engine_color shows the order in which the other
// channels are read.
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
constexpr std::uint32_t kOpaqueBlue = 0xFFFF0000u;

// Only the font index varies; every other style entry is a fixed default.
std::vector<EngineEntry> default_style_sheet(std::int32_t font_index) {
  return {
      {"Font", V::integer(font_index)},
      {"FontSize", V::real(12)},
      {"FauxBold", V::boolean(false)},
      {"FauxItalic", V::boolean(false)},
      {"AutoLeading", V::boolean(true)},
      {"Leading", V::real(0)},
      {"HorizontalScale", V::real(1)},
      {"VerticalScale", V::real(1)},
      {"Tracking", V::integer(0)},
      {"AutoKerning", V::boolean(true)},
      {"Kerning", V::integer(0)},
      {"BaselineShift", V::real(0)},
      {"FontCaps", V::integer(0)},
      {"FontBaseline", V::integer(0)},
      {"Underline", V::boolean(false)},
      {"Strikethrough", V::boolean(false)},
      {"Ligatures", V::boolean(true)},
      {"DLigatures", V::boolean(false)},
      {"BaselineDirection", V::integer(2)},
      {"Tsume", V::real(0)},
      {"StyleRunAlignment", V::integer(2)},
      {"Language", V::integer(0)},
      {"NoBreak", V::boolean(false)},
      {"FillColor", dict(engine_color(kOpaqueBlack))},
      {"StrokeColor", dict(engine_color(kOpaqueBlack))},
      {"FillFlag", V::boolean(true)},
      {"StrokeFlag", V::boolean(false)},
      {"FillFirst", V::boolean(true)},
      {"YUnderline", V::integer(1)},
      {"OutlineWidth", V::real(1)},
      {"CharacterDirection", V::integer(0)},
      {"HindiNumbers", V::boolean(false)},
      {"Kashida", V::integer(1)},
      {"DiacriticPos", V::integer(2)},
  };
}

// Every set shares the same Keep and Hanging lists; only the name and the no-start and no-end
// lists differ.
V kinsoku_set(std::string_view name, V no_start, V no_end) {
  return dict({
      {"Name", V::string(std::string(name))},
      {"NoStart", std::move(no_start)},
      {"NoEnd", std::move(no_end)},
      {"Keep", chars({0x2015, 0x2025})},
      {"Hanging", chars({0x3001, 0x3002, 0x002E, 0x002C})},
  });
}

// Two sets in order, hard then soft, where each of the soft lists is shorter than its hard
// counterpart.
V kinsoku_sets() {
  V hard = kinsoku_set(
      "PhotoshopKinsokuHard",
      chars({0x3001, 0x3002, 0xFF0C, 0xFF0E, 0x30FB, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF01, 0x30FC, 0x2015, 0x2019, 0x201D,
             0xFF09, 0x3015, 0xFF3D, 0xFF5D, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x30FD, 0x30FE, 0x309D, 0x309E,
             0x3005, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x30A1, 0x30A3,
             0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x309B, 0x309C, 0x003F,
             0x0021, 0x0029, 0x005D, 0x007D, 0x002C, 0x002E, 0x003A, 0x003B, 0x2103, 0x2109, 0x00A2, 0xFF05, 0x2030}),
      chars({0x2018, 0x201C, 0xFF08, 0x3014, 0xFF3B, 0xFF5B, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x0028, 0x005B,
             0x007B, 0xFFE5, 0xFF04, 0x00A3, 0xFF20, 0x00A7, 0x3012, 0xFF03}));
  V soft = kinsoku_set(
      "PhotoshopKinsokuSoft",
      chars({0x3001, 0x3002, 0xFF0C, 0xFF0E, 0x30FB, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF01, 0x2019, 0x201D, 0xFF09, 0x3015,
             0xFF3D, 0xFF5D, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x30FD, 0x30FE, 0x309D, 0x309E, 0x3005}),
      chars({0x2018, 0x201C, 0xFF08, 0x3014, 0xFF3B, 0xFF5B, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010}));
  return V::array({std::move(hard), std::move(soft)});
}

void indent(std::vector<std::uint8_t>& out, std::size_t depth) { out.insert(out.end(), depth, '\t'); }

void put(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Parenthesis and backslash bytes (0x28, 0x29, 0x5C) get a backslash in front of them, so they are
// not read as the string's delimiters.
void put_escaped(std::vector<std::uint8_t>& out, std::uint8_t b) {
  if (b == 0x28 || b == 0x29 || b == 0x5C) out.push_back(0x5C);
  out.push_back(b);
}

// Any nested array or dictionary makes the array multi-line; otherwise it is written on one line.
bool holds_containers(const V::Array& a) {
  for (const V& v : a.items)
    if (std::holds_alternative<V::Array>(v.value) || std::holds_alternative<V::Dict>(v.value)) return true;
  return false;
}

// A scalar without any prefix.
void write_scalar(std::vector<std::uint8_t>& out, const V& value, std::optional<std::string_view> key) {
  // The key matters only for doubles; integers, booleans and strings ignore it.
  if (const auto* i = std::get_if<std::int32_t>(&value.value)) {
    put(out, format_engine_integer(*i));
  } else if (const auto* d = std::get_if<double>(&value.value)) {
    put(out, format_engine_number(*d, key));
  } else if (const auto* b = std::get_if<bool>(&value.value)) {
    put(out, *b ? "true" : "false");
  } else if (const auto* s = std::get_if<std::string>(&value.value)) {
    // A string is written as "(", then the bytes FE FF, then each UTF-16 code unit high byte first
    // with each byte escaped, then ")".
    out.push_back(0x28);
    out.push_back(0xFE);
    out.push_back(0xFF);
    for (char16_t u : to_utf16(*s)) {
      put_escaped(out, static_cast<std::uint8_t>(u >> 8));
      put_escaped(out, static_cast<std::uint8_t>(u & 0xFF));
    }
    out.push_back(0x29);
  }
}

}  // namespace

std::string format_engine_integer(std::int32_t value) { return std::to_string(value); }

// Whole values under keys that are not real keys print as integers after saturating_cast to int32,
// so 3.0 gives "3". NaN and infinities fail the whole-number test, because inf minus trunc(inf) is
// NaN, and go to real_text.
std::string format_engine_number(double value, std::optional<std::string_view> key) {
  if (is_real_key(key)) return real_text(value);
  if (value - std::trunc(value) == 0) return format_engine_integer(saturating_cast<std::int32_t>(value));
  return real_text(value);
}

// Alpha is read from the top byte, then come the low byte, the second byte and the third, each
// divided by 255: 0xFF112233 gives 1, 0x33/255, 0x22/255 and 0x11/255. Because "Values" is a real
// key, each prints with a decimal point even when it is 0 or 1.
std::vector<EngineEntry> engine_color(std::uint32_t color) {
  return {
      {"Type", V::integer(1)},
      {"Values", reals({(color >> 24) / 255.0, (color & 255) / 255.0, ((color >> 8) & 255) / 255.0,
                        ((color >> 16) & 255) / 255.0})},
  };
}

// Only the name varies; script, font type and synthetic are fixed at 0.
EngineValue engine_font_entry(std::string_view name) {
  return dict({
      {"Name", V::string(std::string(name))},
      {"Script", V::integer(0)},
      {"FontType", V::integer(0)},
      {"Synthetic", V::integer(0)},
  });
}

// Both resource dictionaries in the output come from this function with the same inputs; the
// mojikumi sets are given by name only.
std::vector<EngineEntry> engine_resource_dict(EngineValue font_set, std::vector<EngineEntry> paragraph_properties,
                                              std::vector<EngineEntry> default_style) {
  std::vector<V> mojikumi;
  for (const char* name : {"Photoshop6MojiKumiSet1", "Photoshop6MojiKumiSet2", "Photoshop6MojiKumiSet3",
                           "Photoshop6MojiKumiSet4"})
    mojikumi.push_back(dict({{"InternalName", V::string(name)}}));
  return {
      {"KinsokuSet", kinsoku_sets()},
      {"MojiKumiSet", V::array(std::move(mojikumi))},
      {"TheNormalStyleSheet", V::integer(0)},
      {"TheNormalParagraphSheet", V::integer(0)},
      {"ParagraphSheetSet", V::array({dict({
                                {"Name", V::string("Normal RGB")},
                                {"DefaultStyleSheet", V::integer(0)},
                                {"Properties", dict(std::move(paragraph_properties))},
                            })})},
      {"StyleSheetSet", V::array({dict({
                            {"Name", V::string("Normal RGB")},
                            {"StyleSheetData", dict(std::move(default_style))},
                        })})},
      {"FontSet", std::move(font_set)},
      {"SuperscriptSize", V::real(0.583)},
      {"SuperscriptPosition", V::real(0.333)},
      {"SubscriptSize", V::real(0.583)},
      {"SubscriptPosition", V::real(0.333)},
      {"SmallCapSize", V::real(0.7)},
  };
}

// A dictionary that is the value of a key starts on a new line; one at the top or as an array item
// starts indented at depth. Each entry goes on its own line as a tab-indented "/Key" followed by
// its value, and that entry's key replaces the inherited key for formatting its numbers.
void write_engine_value(std::vector<std::uint8_t>& out, const EngineValue& value, std::size_t depth, bool inline_value,
                        std::optional<std::string_view> key) {
  if (const auto* d = std::get_if<V::Dict>(&value.value)) {
    if (inline_value)
      out.push_back('\n');
    else
      indent(out, depth);
    put(out, "<<\n");
    for (const EngineEntry& e : d->entries) {
      indent(out, depth + 1);
      out.push_back('/');
      put(out, e.key);
      write_engine_value(out, e.value, depth + 1, true, e.key);
      out.push_back('\n');
    }
    indent(out, depth);
    put(out, ">>");
    return;
  }
  // A non-dictionary value after a key is separated from it by a space; as an array item it is
  // indented on its own line.
  if (inline_value)
    out.push_back(' ');
  else
    indent(out, depth);
  if (const auto* a = std::get_if<V::Array>(&value.value)) {
    // An array of containers puts each item on its own line one level deeper and closes with "]"
    // at the current depth. A scalar array stays on one line, so XY gives "[ 0.0 0.0 ]". Items
    // inherit the array's key, so the numbers in a "Values" array still print as reals.
    if (holds_containers(*a)) {
      put(out, "[\n");
      for (const V& item : a->items) {
        write_engine_value(out, item, depth + 1, false, key);
        out.push_back('\n');
      }
      indent(out, depth);
      out.push_back(']');
    } else {
      out.push_back('[');
      for (const V& item : a->items) {
        out.push_back(' ');
        write_scalar(out, item, key);
      }
      put(out, " ]");
    }
    return;
  }
  write_scalar(out, value, key);
}

std::vector<std::uint8_t> psd_write_engine_data(const TextEngineInput& input) {
  // Text: every CR LF, lone CR and lone LF becomes one carriage return, and one more ends the text.
  std::string text;
  text.reserve(input.text.size() + 1);
  // "a\r\nb\nc" becomes "a\rb\rc" here and "a\rb\rc\r" once the final return is added; an empty
  // text becomes a single "\r".
  for (std::size_t i = 0; i < input.text.size(); ++i) {
    const char c = input.text[i];
    if (c == '\r') {
      if (i + 1 < input.text.size() && input.text[i + 1] == '\n') ++i;
      text.push_back('\r');
    } else if (c == '\n') {
      text.push_back('\r');
    } else {
      text.push_back(c);
    }
  }
  text.push_back('\r');
  const std::u16string units = to_utf16(text);
  // Run lengths count UTF-16 code units, not bytes, so a character outside the basic plane counts
  // as 2; clamp_cast keeps the count within int32.
  const std::int32_t total = clamp_cast<std::int32_t>(units.size());
  std::vector<V> paragraph_lengths;
  std::size_t start = 0;
  // Each length includes its closing return, so "a\rb\rc\r" gives 2, 2, 2, which sums to the total
  // of 6. Because the text always ends with a return, the lengths cover every unit.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\r') {
      paragraph_lengths.push_back(V::integer(clamp_cast<std::int32_t>(i + 1 - start)));
      start = i + 1;
    }
  }

  const std::vector<EngineEntry> properties = paragraph_properties(input.alignment);
  const std::vector<EngineEntry> default_style = default_style_sheet(input.font_index);
  // A single style run spans the whole text, so only these per-layer values differ from the
  // default style sheet.
  std::vector<EngineEntry> style_run_data = {
      {"Font", V::integer(input.font_index)},
      {"FontSize", V::real(input.font_size)},
      {"FauxBold", V::boolean(input.faux_bold)},
      {"FauxItalic", V::boolean(input.faux_italic)},
      {"AutoKerning", V::boolean(true)},
      {"Kerning", V::integer(0)},
      {"FillColor", dict(engine_color(input.color))},
  };
  std::vector<V> fonts;
  for (const std::string& f : input.fonts) fonts.push_back(engine_font_entry(f));
  const V font_set = V::array(std::move(fonts));

  // A lambda, so each use builds a fresh dictionary.
  auto adjustments = [] { return dict({{"Axis", reals({1, 0, 1})}, {"XY", reals({0, 0})}}); };
  // There is one paragraph run per paragraph, and each carries the same properties.
  std::vector<V> paragraph_runs;
  for (std::size_t i = 0; i < paragraph_lengths.size(); ++i)
    paragraph_runs.push_back(dict({
        {"ParagraphSheet", dict({{"DefaultStyleSheet", V::integer(0)}, {"Properties", dict(properties)}})},
        {"Adjustments", adjustments()},
    }));
  // Orientation is used as it is for procession and doubled for writing direction: 0 gives 0 and
  // 0, and 1 gives procession 1 and direction 2.
  const std::int32_t writing_direction = 2 * static_cast<std::int32_t>(input.orientation);
  const std::int32_t procession = input.orientation;

  V engine = dict({
      {"Editor", dict({{"Text", V::string(text)}})},
      {"ParagraphRun",
       dict({
           {"DefaultRunData",
            dict({
                {"ParagraphSheet", dict({{"DefaultStyleSheet", V::integer(0)}, {"Properties", dict({})}})},
                {"Adjustments", adjustments()},
            })},
           {"RunArray", V::array(std::move(paragraph_runs))},
           {"RunLengthArray", V::array(std::move(paragraph_lengths))},
           {"IsJoinable", V::integer(1)},
       })},
      {"StyleRun",
       dict({
           {"DefaultRunData", dict({{"StyleSheet", dict({{"StyleSheetData", dict({})}})}})},
           {"RunArray", V::array({dict({{"StyleSheet", dict({{"StyleSheetData", dict(std::move(style_run_data))}})}})})},
           {"RunLengthArray", V::array({V::integer(total)})},
           {"IsJoinable", V::integer(2)},
       })},
      {"GridInfo", dict({
                       {"GridIsOn", V::boolean(false)},
                       {"ShowGrid", V::boolean(false)},
                       {"GridSize", V::real(18)},
                       {"GridLeading", V::real(22)},
                       {"GridColor", dict(engine_color(kOpaqueBlue))},
                       {"GridLeadingFillColor", dict(engine_color(kOpaqueBlue))},
                       {"AlignLineHeightToGridFlags", V::boolean(false)},
                   })},
      {"AntiAlias", V::integer(4)},
      {"UseFractionalGlyphWidths", V::boolean(true)},
      {"Rendered",
       dict({
           {"Version", V::integer(1)},
           {"Shapes",
            dict({
                {"WritingDirection", V::integer(writing_direction)},
                {"Children",
                 V::array({dict({
                     {"ShapeType", V::integer(1)},
                     {"Procession", V::integer(procession)},
                     {"Lines", dict({{"WritingDirection", V::integer(writing_direction)}, {"Children", V::array({})}})},
                     {"Cookie",
                      dict({{"Photoshop",
                             dict({
                                 {"ShapeType", V::integer(1)},
                                 {"BoxBounds", reals({0, 0, input.box_width, input.box_height})},
                                 {"Base", dict({
                                              {"ShapeType", V::integer(1)},
                                              {"TransformPoint0", reals({1, 0})},
                                              {"TransformPoint1", reals({0, 1})},
                                              {"TransformPoint2", reals({0, 0})},
                                          })},
                             })}})},
                 })})},
            })},
       })},
  });

  // ResourceDict and DocumentResources come from identical calls, so they hold the same content.
  V root = dict({
      {"EngineDict", std::move(engine)},
      {"ResourceDict", dict(engine_resource_dict(font_set, properties, default_style))},
      {"DocumentResources", dict(engine_resource_dict(font_set, properties, default_style))},
  });
  std::vector<std::uint8_t> out;
  out.reserve(16384);
  // Output starts at depth 0 with no key; since the root is not inline, it begins with "<<" and a
  // newline, and a final newline follows the closing ">>".
  write_engine_value(out, root, 0, false, std::nullopt);
  out.push_back('\n');
  return out;
}

}  // namespace lurafe::psd
