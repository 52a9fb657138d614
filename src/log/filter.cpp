/*
 * Parses filter text into directives and decides whether a level and target pass. parse splits on
 * commas and turns each trimmed piece into a Directive or an error sent to warn. It passes the
 * good ones to add, which keeps one directive per target, orders them longest target first and
 * recomputes max_level_. enabled rejects anything more verbose than max_level_, then lets the
 * first directive whose target matches decide.
 */
#include "log/filter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

namespace lurafe::log {
namespace {

constexpr std::string_view kLevelError =
    "invalid level filter: error parsing level filter: expected one of \"off\", \"error\", \"warn\", "
    "\"info\", \"debug\", \"trace\", or a number 0-5";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ParsedLevel {
  bool ok = false;
  std::optional<Level> level;  // nullopt: "off"
};

ParsedLevel parse_level(std::string_view s) {
  const std::string l = lower(s);
  // Case-insensitive. "off" succeeds with no level, and ok tells that apart from a failure.
  if (l == "off" || l == "0") return {true, std::nullopt};
  if (l == "error" || l == "1") return {true, Level::Error};
  if (l == "warn" || l == "warning" || l == "2") return {true, Level::Warn};
  if (l == "info" || l == "3") return {true, Level::Info};
  if (l == "debug" || l == "4") return {true, Level::Debug};
  if (l == "trace" || l == "5") return {true, Level::Trace};
  return {};
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass, so UTF-8 names are accepted.
    return std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.' || u >= 0x80;
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Returns the directive or the parse error text.
std::variant<Filter::Directive, std::string> parse_directive(std::string_view text) {
  if (text.find_first_of("[]{}") != std::string_view::npos) {
    return std::string("invalid filter directive: span and field filters are not supported");
  }
  const auto eq = text.find('=');
  // Without '=' a level word sets the default and anything else is a target at Trace: "debug"
  // gives {"", Debug} and "net::http" gives {"net::http", Trace}. The level is tried first, so a
  // target spelled like a level cannot be given bare.
  if (eq == std::string_view::npos) {
    if (auto level = parse_level(text); level.ok) return Filter::Directive{"", level.level};
    if (!valid_target(text)) return std::string("invalid filter directive");
    return Filter::Directive{std::string(text), Level::Trace};
  }
  const std::string_view target = trim(text.substr(0, eq));
  const std::string_view level_text = trim(text.substr(eq + 1));
  if (level_text.find('=') != std::string_view::npos) return std::string("invalid filter directive");
  const ParsedLevel level = parse_level(level_text);
  if (!level.ok) return std::string(kLevelError);
  // An empty target, as in "=warn", sets the default.
  if (target.empty()) return Filter::Directive{"", level.level};
  if (!valid_target(target)) return std::string("invalid filter directive");
  return Filter::Directive{std::string(target), level.level};
}

}  // namespace

bool target_matches(std::string_view prefix, std::string_view target) noexcept {
  if (prefix.empty()) return true;
  if (!target.starts_with(prefix)) return false;
  if (target.size() == prefix.size()) return true;
  // Only whole path segments match: "a" matches "a::b" but not "ab".
  return target.substr(prefix.size()).starts_with("::");
}

Filter::Filter() {
  add({"", Level::Info});
  add({std::string(kDetectorRuntimeTarget), Level::Warn});
}

void Filter::add(Directive d) {
  // A later directive for the same target replaces the earlier one.
  std::erase_if(directives_, [&](const Directive& e) { return e.target == d.target; });
  directives_.push_back(std::move(d));
  // Longest target first, so the first match in enabled is the most specific, and the empty
  // default sorts last.
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  max_level_.reset();
  // The most verbose level named by any directive that is not off; nullopt if all are off.
  for (const Directive& e : directives_) {
    if (e.level && (!max_level_ || *e.level < *max_level_)) max_level_ = e.level;
  }
}

Filter Filter::parse(std::string_view text, const std::function<void(std::string_view)>& warn) {
  Filter f;
  // Starts empty so the text alone decides, apart from the wrapper's limit added at the end.
  f.directives_.clear();
  f.max_level_.reset();
  std::size_t start = 0;
  // <= lets the piece after the last comma be read; "info," yields "info", then an empty piece
  // that is skipped, after which start passes the end.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    auto parsed = parse_directive(part);
    if (auto* err = std::get_if<std::string>(&parsed)) {
      if (warn) warn(fmt::format("ignoring `{}`: {}", part, *err));
      continue;
    }
    f.add(std::get<Directive>(std::move(parsed)));
  }
  // Only when nothing parsed; "off" alone keeps every target off except the wrapper.
  if (f.directives_.empty()) f.add({"", Level::Info});
  f.add({std::string(kDetectorRuntimeTarget), Level::Warn});
  return f;
}

Filter Filter::from_env() {
  const char* v = std::getenv("LURAFE_LOG");
  return parse(v ? std::string_view(v) : std::string_view(), [](std::string_view line) {
    std::string out(line);
    out += '\n';
    // Warnings go straight to stderr, not through the log being configured.
    std::fwrite(out.data(), 1, out.size(), stderr);
  });
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  if (!max_level_ || level < *max_level_) return false;
  for (const Directive& d : directives_) {
    // The first match decides: "warn,net=debug" admits Debug for "net::http" through "net" but not
    // for "db", which falls to the default. A target that no directive matches is rejected.
    if (target_matches(d.target, target)) return d.level && level >= *d.level;
  }
  return false;
}

}  // namespace lurafe::log
