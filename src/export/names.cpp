/*
 * Builds every name an export writes or shows: format keys, language display names, the export
 * name, page stems, numbered page names, the save dialog's suggestion, progress labels and slice
 * names. Untrusted text takes one path: it is made valid with utf8::lossy, decoded to code points,
 * has control and forbidden characters replaced by '_' in clean_component, is encoded back, and is
 * then shortened by cut_at_char_boundary, so a byte limit never splits a character. kMaxName (255
 * bytes) is the budget from which each caller subtracts its prefix, separators and extension.
 * SliceNamer keeps the names it has handed out and a call counter across calls, so one instance
 * must serve the whole folder.
 */
#include "export/names.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"

namespace lurafe::output {
namespace {

// Byte limit for one whole file name, extension included; callers subtract what they append before
// cutting a stem.
constexpr std::size_t kMaxName = 255;

// Both lookups scan this table linearly, so each format and each key must appear once for the two
// directions to agree.
constexpr std::array<std::pair<std::string_view, ExportFormat>, 6> kFormats{{
    {"png", ExportFormat::Png},
    {"psd", ExportFormat::Psd},
    {"cbz", ExportFormat::Cbz},
    {"pdf", ExportFormat::Pdf},
    {"long_image", ExportFormat::LongImage},
    {"slices", ExportFormat::Slices},
}};

// Takes code points, not bytes: C0 controls, DEL and the C1 range U+0080 to U+009F.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

bool is_forbidden(char32_t c) {
  switch (c) {
    case ':': case '<': case '>': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

std::u32string decode_all(std::string_view text) {
  std::u32string out;
  // The loop relies on utf8::decode moving pos past each character it reads; callers pass text
  // already made valid by utf8::lossy.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8::decode(text, pos));
  return out;
}

std::string encode_all(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) utf8::append(out, c);
  return out;
}

// Control characters and characters no file name may hold become '_'.
std::string clean_component(std::u32string cps) {
  for (char32_t& c : cps)
    if (is_control(c) || is_forbidden(c)) c = U'_';
  return encode_all(cps);
}

}  // namespace

// Any value missing from kFormats, such as an out-of-range cast, is named "png".
std::string_view export_format_name(ExportFormat format) noexcept {
  for (const auto& [name, f] : kFormats)
    if (f == format) return name;
  return "png";
}

// Exact, case-sensitive match: "PNG" or " png" gives nullopt.
std::optional<ExportFormat> export_format_from_name(std::string_view name) noexcept {
  for (const auto& [n, f] : kFormats)
    if (n == name) return f;
  return std::nullopt;
}

std::string_view language_display_name(std::string_view code) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames{{
      {"en", "English"},
      {"ja", "日本語"},
      {"ko", "한국어"},
      {"zh-Hans", "简体中文"},
      {"zh-Hant", "繁體中文"},
      {"es-419", "Español (Latinoamérica)"},
      {"pt-BR", "Português (Brasil)"},
      {"fr", "Français"},
      {"it", "Italiano"},
      {"de", "Deutsch"},
      {"id", "Bahasa Indonesia"},
  }};
  // Exact match only, so "ja-JP" or "zh-hans" falls through to "English".
  for (const auto& [c, name] : kNames)
    if (c == code) return name;
  return "English";
}

std::string export_name(std::string_view project_name, std::string_view language_code) {
  // U+00B7 (middle dot) sits between single spaces, e.g. "Vol 1" with "ko" gives "Vol 1 · 한국어";
  // the project name is not cleaned here.
  return fmt::format("{} \u00B7 {}", project_name, language_display_name(language_code));
}

std::string cut_at_char_boundary(std::string text, std::size_t max_bytes) {
  // Example: "abé" is 61 62 C3 A9 with max 3; text[3] is A9, a continuation byte, so cut backs off
  // to 2 and the result is "ab".
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Back off continuation bytes so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string page_file_stem(std::string_view label) {
  const std::string valid = utf8::lossy(label);
  std::u32string cps = decode_all(utf8::trim_white_space(valid));
  while (!cps.empty() && (cps.back() == U'.' || utf8::is_white_space(cps.back()))) cps.pop_back();
  // The last full stop is cut even at position 0, so ".psd" becomes empty and the stem falls back
  // to "page".
  if (const auto dot = cps.rfind(U'.'); dot != std::u32string::npos) cps.resize(dot);
  // Example: "  Ch 1: a.b.psd. " trims to "Ch 1: a.b.psd.", loses its trailing stop, is cut to "Ch
  // 1: a.b", and is cleaned to "Ch 1_ a.b".
  std::string stem = cut_at_char_boundary(clean_component(std::move(cps)), kMaxName);
  if (stem.empty()) stem = "page";
  return stem;
}

std::string numbered_page_file_name(std::uint64_t index, std::uint64_t count, std::string_view stem,
                                    std::string_view extension) {
  // The width is at least 4 and grows with the digits of count: count 12 gives "0003_" for index
  // 3, count 123456 gives "000003_".
  const std::size_t width = std::max<std::size_t>(4, fmt::formatted_size("{}", count));
  const std::string prefix = fmt::format("{:0>{}}_", index, width);
  // Prefix "0003_" (5), dot (1) and "png" (3) leave 246 bytes for the stem; if those parts alone
  // reach 255, room falls to 1. The stem is otherwise used as given.
  const std::size_t room = kMaxName > prefix.size() + 1 + extension.size()
                               ? kMaxName - prefix.size() - 1 - extension.size()
                               : 1;
  return fmt::format("{}{}.{}", prefix, cut_at_char_boundary(std::string(stem), room), extension);
}

std::string suggested_file_name(const std::optional<std::string>& single_page_stem, ExportFormat format,
                                std::string_view export_name, std::string_view extension) {
  std::string name;
  // Only Png and Psd use the stem alone; every other format with one page prefixes the export
  // name.
  if (single_page_stem && (format == ExportFormat::Png || format == ExportFormat::Psd))
    name = *single_page_stem;
  else if (single_page_stem)
    name = fmt::format("{} - {}", export_name, *single_page_stem);
  else
    name = std::string(export_name);
  // A project name may carry anything; the suggestion is a file name like any other.
  name = clean_component(decode_all(utf8::lossy(name)));
  // Keeps name + "." + extension within 255 bytes: with "psd" the name may take 251.
  return cut_at_char_boundary(std::move(name), kMaxName - 1 - extension.size()) + "." + std::string(extension);
}

std::string progress_label(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  // For "out/folder/" the filename is empty and "folder" is used; "/" has no name either way and
  // reaches the whole-path case.
  if (name.empty()) name = path.parent_path().filename();  // "folder/" names the folder
  if (name.empty()) return utf8::lossy(path.native());
  return utf8::lossy(name.native());
}

std::string SliceNamer::next(std::string_view recorded_name) {
  // Counts every call, named or not, so the fallback number is the call's position: an unusable
  // third name gives "slice-3".
  ++count_;
  // Only the last component, whichever separator the recording system used.
  const auto sep = recorded_name.find_last_of("/\\");
  // "scans\\p1.tif" and "scans/p1.tif" both give "p1.tif".
  std::string_view last = sep == std::string_view::npos ? recorded_name : recorded_name.substr(sep + 1);
  std::u32string cps = decode_all(utf8::lossy(last));
  std::string stem;
  if (!(cps.empty() || cps == U"." || cps == U"..")) {
    // dot > 0 keeps a leading-dot name such as ".hidden" whole instead of emptying it.
    if (const auto dot = cps.rfind(U'.'); dot != std::u32string::npos && dot > 0) cps.resize(dot);
    stem = clean_component(std::move(cps));
  }
  if (stem.empty()) stem = fmt::format("slice-{}", count_);
  constexpr std::size_t kExt = 4;  // ".png"
  std::string base = cut_at_char_boundary(stem, kMaxName - kExt);
  std::string name = base + ".png";
  // Each suffix is built from the original stem, not the last candidate, and the stem is recut so
  // the suffix fits: "x.png" taken gives "x (2).png", then "x (3).png". A fallback such as
  // "slice-3.png" collides the same way with a recorded "slice-3".
  for (std::uint64_t n = 2; used_.count(name) != 0; ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    name = cut_at_char_boundary(stem, kMaxName - kExt - suffix.size()) + suffix + ".png";
  }
  // Stores the final name so later calls see it; comparison is by exact bytes.
  used_.insert(name);
  return name;
}

}  // namespace lurafe::output
