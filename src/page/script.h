// Translation scripts: the two plain-text formats a translator writes the lines of a volume in
// ("markers": a page number and "#" start each page, one line per lettering line; "labelplus": a
// header names each page's image file, labels carry a position), reading a script file, matching its
// pages to a project's pages, and the language rules applied to lettered text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "scene/state/snapshot.h"
#include "wire/records/results.h"

namespace lurafe::page::script {

enum class ScriptFormat { Markers, LabelPlus };
std::string_view format_name(ScriptFormat format) noexcept;  // "markers", "labelplus"

struct ScriptLine {
  std::string text;
  std::optional<std::pair<float, float>> position;  // labelplus: fractions of the page, clamped to 0..1
  bool sound_effect = false;
  bool operator==(const ScriptLine&) const = default;
};

// A page number (markers, at least 1) or an image file name (labelplus).
using ScriptPageKey = std::variant<std::uint32_t, std::string>;

struct ScriptPage {
  ScriptPageKey key;
  std::vector<ScriptLine> lines;  // never empty
  bool operator==(const ScriptPage&) const = default;
};

struct Script {
  std::vector<ScriptPage> pages;  // never empty, in file order
  ScriptFormat format = ScriptFormat::Markers;
  bool operator==(const Script&) const = default;
};

// None when the text yields no page with a line. Never fails.
std::optional<Script> parse(std::string_view text);
// The file name of a labelplus page header line.
std::optional<std::string> parse_header(std::string_view line);
// Leading bracketed tags removed ("sfx", any case, marks a sound effect); no position.
ScriptLine parse_line(std::string_view text);

// The languages lettered in capitals; an entry without a region also covers its regional tags.
inline constexpr std::array<std::string_view, 7> kUppercaseLanguages = {"en", "es-419", "pt-BR", "fr",
                                                                         "it", "de", "id"};
// The text as lettered in the language: upper-cased by the full Unicode rules where it is set in capitals.
std::string target_language_of(std::string_view language, std::string_view text);
// The source language a tag stands for: "zh-Hans", "zh-Hant", "ko" and "en" exactly; all else "ja".
std::string_view source_language_of(std::string_view tag) noexcept;

// Scripts larger than this are refused when read.
inline constexpr std::uint64_t kMaxScriptBytes = 64ull << 20;

struct ScriptFile {
  std::string file;  // the last path component, lossy
  std::string text;  // the content, invalid UTF-8 replaced
};
// "could not read {path}" with the system's reason as cause. Only regular files are read.
Result<ScriptFile, Error> read_script_text(const std::filesystem::path& path);

// A project page as matching sees it: its id and its page record's label (empty when unreadable).
struct ProjectPage {
  record::EntityId id;
  std::string label;
};
std::vector<ProjectPage> project_pages(const scene::SceneSnapshot& snapshot);

struct ScriptMatch {
  std::map<record::EntityId, std::vector<ScriptLine>> lines_by_page;  // every list non-empty
  std::uint32_t unmatched = 0;
};
// Numbers match the page at that position (from 1); file names the first page whose label equals it
// ignoring ASCII case, or whose stem equals its stem in Unicode lower case.
ScriptMatch match_script_pages(std::span<const ProjectPage> pages, const Script& script);
ScriptMatch match_script_pages(const scene::SceneSnapshot& snapshot, const Script& script);

// What a script holds for a project, as the interface's summary record.
using wire::ScriptSummary;
ScriptSummary summarize(const ScriptFile& file, std::span<const ProjectPage> pages);

}  // namespace lurafe::page::script
