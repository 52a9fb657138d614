/*
 * Parses translation-script text into pages of lines, reads script files, matches script pages to
 * a project's pages and summarises the outcome. Text is split into lines, then parsed as labelplus
 * if any line is a page header, else as markers. Both parsers keep a pointer to the list's last
 * entry as the current page and pop that entry again when it ends without a line. Matching assigns
 * each script page to a project page by position or by file name and concatenates the lines per
 * project page. summarize runs parse and then matching, and counts the result. The file also
 * upper-cases lettered text for some target languages and maps source-language tags.
 */
#include "page/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/utf8.h"

namespace lurafe::page::script {
namespace {

// Decodes one code point at a time, so multi-byte white space is judged as a whole; an all-white
// string gives an empty view.
std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!utf8::is_white_space(utf8::decode(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// Walks the whole string and keeps the end offset of the last non-white code point, so "ab  "
// gives "ab" and an all-white string gives an empty view.
std::string_view trim_end(std::string_view s) {
  std::size_t pos = 0, end = 0;
  while (pos < s.size()) {
    const char32_t c = utf8::decode(s, pos);
    if (!utf8::is_white_space(c)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// The lines of the text: split at LF, a CR directly before the LF removed with it.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Only a byte order mark at the very start is dropped; one later in the text stays part of its
  // line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final LF ends the loop without adding an empty last line; a lone CR is no break, so "1#\ra"
  // stays one line.
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// An optional sign, digits with an optional fraction, and an optional exponent.
std::optional<float> read_float(std::string_view s) {
  // The syntax is checked by hand because from_chars also takes forms such as "inf" or "nan". At
  // least one digit is needed before or after the point, so "." and "-" fail while ".5" and "5."
  // pass.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t digits_at = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  bool any = i > digits_at;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    any = any || i > frac;
  }
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent mark or sign without digits, as in "1e" or "1e+", rejects the whole value.
    if (i == exp) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars does not accept a leading '+', so the '+' is stripped here.
  std::string_view body = s.front() == '+' ? s.substr(1) : s;
  float v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the float range: clamping below makes it 0 or 1 all the same.
    v = body.front() == '-' ? -INFINITY : INFINITY;
    // A '-' after the exponent mark means the value was too small, so "1e-99" becomes 0, while
    // "1e99" stays +infinity and "-1e99" -infinity.
    const bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                      body.find('-', body.find_first_of("eE")) != std::string_view::npos;
    if (tiny) v = 0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return v;
}

// A labelplus label line's position.
std::optional<std::pair<float, float>> label_position(std::string_view line) {
  // The position is read from the last bracket pair of a trimmed line that starts with "----" and
  // ends with ']'.
  const std::string_view t = trim(line);
  if (t.size() < 4 || !t.starts_with("----") || !t.ends_with(']')) return std::nullopt;
  const std::size_t open = t.rfind('[');
  if (open == std::string_view::npos || open + 1 > t.size() - 1) return std::nullopt;
  const std::string_view inner = t.substr(open + 1, t.size() - 1 - (open + 1));
  const std::size_t comma = inner.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // x is the text before the first comma and y runs to a second comma; anything after that is
  // ignored. "[0.25,1.5,1]" gives x 0.25 and y 1.5, which is clamped below to 1.
  const std::size_t next = inner.find(',', comma + 1);
  const std::string_view xs = trim(inner.substr(0, comma));
  const std::string_view ys = trim(inner.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                          : next - comma - 1));
  const auto x = read_float(xs), y = read_float(ys);
  // A bracket without a comma, such as "[2]", or an unreadable value, such as "[x,1]", leaves the
  // line as plain label text.
  if (!x || !y) return std::nullopt;
  return std::pair{std::clamp(*x, 0.0f, 1.0f), std::clamp(*y, 0.0f, 1.0f)};
}

// Lines before the first header, and a page's lines before its first label, are dropped.
std::optional<Script> parse_labelplus(const std::vector<std::string_view>& lines) {
  Script script;
  script.format = ScriptFormat::LabelPlus;
  ScriptPage* page = nullptr;  // the last entry of the list while it is current
  struct Label {
    std::pair<float, float> position;
    std::vector<std::string_view> text;
  };
  std::optional<Label> label;
  auto flush_label = [&] {
    if (!label) return;
    std::string joined;
    for (std::size_t i = 0; i < label->text.size(); ++i) {
      if (i) joined += '\n';
      joined += label->text[i];
    }
    // Label lines were trimmed only at the end, so trimming the joined text drops blank lines at
    // either end and the first line's indent; a label left empty adds no line.
    const std::string_view text = trim(joined);
    if (!text.empty() && page) {
      ScriptLine line = parse_line(text);
      line.position = label->position;
      page->lines.push_back(std::move(line));
    }
    label.reset();
  };
  auto flush_page = [&] {
    flush_label();
    // page is always the list's last entry here, so pop_back removes exactly this page when it got
    // no line.
    if (page && page->lines.empty()) script.pages.pop_back();
    page = nullptr;
  };
  for (std::string_view line : lines) {
    if (auto name = parse_header(line)) {
      // The previous page is closed first because its pop_back removes the last entry. page is
      // then re-pointed, since push_back may move the elements.
      flush_page();
      script.pages.push_back(ScriptPage{ScriptPageKey(std::move(*name)), {}});
      page = &script.pages.back();
      continue;
    }
    if (!page) continue;
    if (auto position = label_position(line)) {
      flush_label();
      label = Label{*position, {}};
      continue;
    }
    // Any other line inside a label, blank or marker-like, is kept as label text.
    if (label) label->text.push_back(trim_end(line));
  }
  flush_page();
  if (script.pages.empty()) return std::nullopt;
  return script;
}

// One to four ASCII digits, so a page number cannot overflow and is at most 9999.
bool ascii_digits(std::string_view s) {
  return !s.empty() && s.size() <= 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> page_marker(std::string_view t) {
  if (!t.ends_with('#')) return std::nullopt;
  const std::string_view before = trim_end(t.substr(0, t.size() - 1));
  // "12-13#" gives 12: a range keeps its first number, and its second number must also be one to
  // four digits. A second dash, an empty half as in "3-#", five digits or 0 leave the line as
  // text; "007#" gives 7.
  const std::size_t dash = before.find('-');
  std::string_view first = before, second;
  if (dash != std::string_view::npos) {
    first = before.substr(0, dash);
    second = before.substr(dash + 1);
    if (second.find('-') != std::string_view::npos) return std::nullopt;
    if (!ascii_digits(trim(second))) return std::nullopt;
  }
  first = trim(first);
  if (!ascii_digits(first)) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : first) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  if (n < 1) return std::nullopt;
  return n;
}

// Needs at least two code points, each one of * - = _ ~ or an em dash; a single "-" stays text.
bool separator(std::string_view t) {
  std::size_t pos = 0, count = 0;
  while (pos < t.size()) {
    const char32_t c = utf8::decode(t, pos);
    if (c != U'*' && c != U'-' && c != U'=' && c != U'_' && c != U'~' && c != U'\u2014') return false;
    ++count;
  }
  return count >= 2;
}

std::optional<Script> parse_markers(const std::vector<std::string_view>& lines) {
  Script script;
  script.format = ScriptFormat::Markers;
  // The current page lives in the script's list from its marker on and is dropped again when it ends
  // without a line (an optional page trips g++ 12's uninitialised-use analysis).
  ScriptPage* page = nullptr;
  auto flush_page = [&] {
    if (page && page->lines.empty()) script.pages.pop_back();
    page = nullptr;
  };
  for (std::string_view raw : lines) {
    const std::string_view t = trim(raw);
    // "END#" in any ASCII case stops the whole parse, so later markers are ignored as well.
    if (utf8::ascii_iequals(t, "end#")) break;
    if (auto n = page_marker(t)) {
      flush_page();
      script.pages.push_back(ScriptPage{ScriptPageKey(*n), {}});
      page = &script.pages.back();
      continue;
    }
    // Lines before the first marker and blank lines are skipped.
    if (!page || t.empty()) continue;
    if (separator(t)) continue;
    // A line in double brackets is a note and is dropped; "[[keep" without a closing pair stays
    // text.
    if (t.size() >= 2 && t.starts_with("[[") && t.ends_with("]]")) continue;
    if (utf8::ascii_iequals(t, "[blank]")) {
      // Discards the lines gathered so far for this page; if none follow, flush_page drops the
      // page.
      page->lines.clear();
      continue;
    }
    // A "//" line continues the page's last line after a newline and skips parse_line, so its tags
    // stay in the text. Only on a page without lines does it start a new line, with its tags
    // parsed.
    if (t.starts_with("//")) {
      const std::string_view rest = trim(t.substr(2));
      if (rest.empty()) continue;
      if (!page->lines.empty()) {
        page->lines.back().text += '\n';
        page->lines.back().text += rest;
      } else {
        page->lines.push_back(parse_line(rest));
      }
      continue;
    }
    ScriptLine line = parse_line(t);
    // A line that is empty once its tags are stripped, such as "[a] ", adds nothing.
    if (!line.text.empty()) page->lines.push_back(std::move(line));
  }
  flush_page();
  if (script.pages.empty()) return std::nullopt;
  return script;
}

}  // namespace

std::string_view format_name(ScriptFormat format) noexcept {
  return format == ScriptFormat::LabelPlus ? "labelplus" : "markers";
}

// Marks at both ends count together, so ">[a]<" passes with two and ">[a]" fails with one. Only
// the line is trimmed, so the marks must touch the brackets: ">> [a] <<" is not a header.
std::optional<std::string> parse_header(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.starts_with('>')) return std::nullopt;
  std::size_t marks = 0;
  while (!t.empty() && t.front() == '>') {
    t.remove_prefix(1);
    ++marks;
  }
  while (!t.empty() && t.back() == '<') {
    t.remove_suffix(1);
    ++marks;
  }
  if (marks < 2 || t.size() < 2 || !t.starts_with('[') || !t.ends_with(']')) return std::nullopt;
  const std::string_view name = trim(t.substr(1, t.size() - 2));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

ScriptLine parse_line(std::string_view text) {
  ScriptLine line;
  // Strips leading tags one at a time. "[[" is not a tag, and a '[' without ']' ends the stripping
  // and stays in the text; "[SFX][loud] Boom" gives "Boom" as a sound effect.
  while (text.starts_with('[') && !text.starts_with("[[")) {
    const std::size_t close = text.find(']', 1);
    if (close == std::string_view::npos) break;
    if (utf8::ascii_iequals(trim(text.substr(1, close - 1)), "sfx")) line.sound_effect = true;
    text = trim_start(text.substr(close + 1));
  }
  line.text = std::string(trim(text));
  return line;
}

std::optional<Script> parse(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // A single header anywhere makes the whole text labelplus, so marker lines in such a file become
  // label text or are dropped.
  const bool labelplus = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return parse_header(l).has_value(); });
  return labelplus ? parse_labelplus(lines) : parse_markers(lines);
}

namespace {

// Matching is case-sensitive: "en-GB" falls under "en", but "EN", "de_AT" and "es" fall under no
// entry, and "es-419" covers only itself.
bool uppercase_language(std::string_view language) {
  for (std::string_view entry : kUppercaseLanguages) {
    if (language == entry) return true;
    if (entry.find('-') == std::string_view::npos && language.size() > entry.size() && language.starts_with(entry) &&
        language[entry.size()] == '-')
      return true;
  }
  return false;
}

std::string utf8_of(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Full Unicode case mapping, independent of any locale's special rules.
std::string lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  return utf8_of(s);
}

}  // namespace

std::string target_language_of(std::string_view language, std::string_view text) {
  // The root locale's full mappings give "STRASSE" for "straße", and "I" for "i" also when the
  // language is "id".
  if (!uppercase_language(language)) return std::string(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  return utf8_of(s);
}

std::string_view source_language_of(std::string_view tag) noexcept {
  for (std::string_view known : {"zh-Hans", "zh-Hant", "ko", "en"})
    if (tag == known) return known;
  return "ja";
}

Result<ScriptFile, Error> read_script_text(const std::filesystem::path& path) {
  const std::string shown = utf8::lossy(path.native());
  auto fail = [&](Error cause) { return unexpected(std::move(cause).context("could not read " + shown)); };
  auto data = read_regular_text_file(path, kMaxScriptBytes);
  if (!data) return fail(std::move(data).error());
  std::string name = path.filename().native();
  // A path ending in "." or ".." has no real file name, so the name is left empty.
  if (name == "." || name == "..") name.clear();
  return ScriptFile{utf8::lossy(name), utf8::lossy(*data)};
}

std::vector<ProjectPage> project_pages(const scene::SceneSnapshot& snapshot) {
  std::vector<ProjectPage> pages;
  // Pages follow the snapshot's page order; a page whose record cannot be read gets an empty
  // label.
  for (const record::EntityId& id : snapshot.state().page_order()) {
    std::string label;
    if (auto ref = snapshot.page_ref(id)) {
      if (auto page = ref->page()) label = page->label;
    }
    pages.push_back(ProjectPage{id, std::move(label)});
  }
  return pages;
}

namespace {

// The last component ("/" and "\" both separate) without its last extension, in lower case.
std::string stem_key(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // A dot at position 0 is no extension, so ".hidden" keeps its whole name; "Vol/ÉTÉ.jpg" gives
  // "été".
  if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  return lower(last);
}

}  // namespace

ScriptMatch match_script_pages(std::span<const ProjectPage> pages, const Script& script) {
  ScriptMatch match;
  std::vector<std::string> stems;
  stems.reserve(pages.size());
  // Stems are computed once per project page and not once per script page.
  for (const ProjectPage& p : pages) stems.push_back(stem_key(p.label));
  for (const ScriptPage& sp : script.pages) {
    const ProjectPage* target = nullptr;
    if (const auto* n = std::get_if<std::uint32_t>(&sp.key)) {
      // A number outside 1 to the page count leaves the script page unmatched.
      if (*n >= 1 && *n <= pages.size()) target = &pages[*n - 1];
    } else {
      const std::string& name = std::get<std::string>(sp.key);
      const std::string key = stem_key(name);
      // The earliest page wins. "007.jpg" finds "007.PNG" by stem, while "7.jpg" finds nothing.
      for (std::size_t i = 0; i < pages.size() && !target; ++i)
        if (utf8::ascii_iequals(pages[i].label, name) || stems[i] == key) target = &pages[i];
    }
    if (!target) {
      // Counts script pages, not lines.
      ++match.unmatched;
      continue;
    }
    // Script pages that match the same project page have their lines appended in file order, so
    // two "2#" entries land on one page.
    auto& lines = match.lines_by_page[target->id];
    lines.insert(lines.end(), sp.lines.begin(), sp.lines.end());
  }
  return match;
}

ScriptMatch match_script_pages(const scene::SceneSnapshot& snapshot, const Script& script) {
  const std::vector<ProjectPage> pages = project_pages(snapshot);
  return match_script_pages(pages, script);
}

ScriptSummary summarize(const ScriptFile& file, std::span<const ProjectPage> pages) {
  ScriptSummary s;
  s.file = file.file;
  s.total = static_cast<std::uint32_t>(pages.size());
  const std::optional<Script> script = parse(file.text);
  // Text with no page still lists every project page as missing, under the markers format name.
  if (!script) {
    s.format = "markers";
    s.no_pages = true;
    for (std::uint32_t i = 1; i <= s.total; ++i) s.missing.push_back(i);
    return s;
  }
  const ScriptMatch match = match_script_pages(pages, *script);
  s.format = std::string(format_name(script->format));
  // Counts distinct project pages with lines, which can be fewer than the script's pages.
  s.pages = static_cast<std::uint32_t>(match.lines_by_page.size());
  s.no_pages = s.pages == 0;
  for (const auto& [id, lines] : match.lines_by_page) {
    s.lines += static_cast<std::uint32_t>(lines.size());
    for (const ScriptLine& l : lines) s.sound_effects += l.sound_effect ? 1 : 0;
  }
  for (std::uint32_t i = 0; i < s.total; ++i)
    if (!match.lines_by_page.contains(pages[i].id)) s.missing.push_back(i + 1);
  s.unmatched = match.unmatched;
  return s;
}

}  // namespace lurafe::page::script
