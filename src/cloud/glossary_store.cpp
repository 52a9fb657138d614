/*
 * Keeps the glossary list in memory behind one mutex and mirrors it to a DataFile after every
 * change. save runs check on its own copy without the lock, then under the lock gives an id if
 * needed, replaces or appends, and rewrites the whole file; remove erases and rewrites the same
 * way. The file's text is JsonWriter's compact output re-laid by indent_json, and load reads it
 * back through parse_glossaries. An exception while the lock is held leaves the store unusable
 * until the next load.
 */
#include "cloud/glossary_store.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "base/utf8.h"
#include "session/languages.h"
#include "wire/json_writer.h"
#include "wire/strict_json.h"

namespace lurafe::cloud {

namespace {

constexpr std::string_view kUnavailable = "the glossaries are unavailable";

// Re-lays compact JSON out with line breaks and two spaces per level, ": " after keys, and empty
// arrays and objects kept as "[]" and "{}". Strings are copied as the writer escaped them.
std::string indent_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(2 * depth, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      // DEL written escaped too, as other JSON tools lay it out.
      if (c == '\x7f') {
        out.append("\\u007f");
        continue;
      }
      out.push_back(c);
      // The byte after a backslash is copied unread, so an escaped quote such as \" does not end
      // the string.
      if (c == '\\') out.push_back(compact[++i]);
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // An empty container gets its closing bracket at once, so "[]" stays "[]" with no line
        // inside and depth is left unchanged.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Depth drops before the line break so the closer lines up with its opener: [{"a":1}]
        // becomes "[\n  {\n    \"a\": 1\n  }\n]".
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::int64_t system_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::int64_t>(ns);
}

// The checks that need no lock, in their order; the glossary is brought into its saved form.
Result<void, Error> check(wire::Glossary& g) {
  g.name = std::string(utf8::trim_white_space(g.name));
  if (g.name.empty()) return unexpected(Error("a glossary needs a name"));
  // A missing source language becomes "ja" before the language checks, so ("", "ja") fails as the
  // same language rather than as one Lurafe doesn't read.
  if (g.source_lang.empty()) g.source_lang = "ja";
  if (!project::is_source_language(g.source_lang))
    return unexpected(Error(fmt::format("Lurafe doesn't read {}", g.source_lang)));
  if (!project::is_target_language(g.target_lang))
    return unexpected(Error(fmt::format("Lurafe doesn't translate into {}", g.target_lang)));
  if (g.source_lang == g.target_lang) return unexpected(Error("a glossary is into another language than its own"));
  // Trimming only decides which terms are blank; kept terms stay as given, and blank ones go
  // before the count, so 201 terms with one blank source pass.
  std::erase_if(g.terms, [](const wire::Term& t) { return utf8::trim_white_space(t.source).empty(); });
  if (g.terms.size() > kMaxGlossaryTerms)
    return unexpected(Error(fmt::format("a glossary can have at most {} terms", kMaxGlossaryTerms)));
  return {};
}

}  // namespace

std::string encode_glossaries(const std::vector<wire::Glossary>& glossaries) {
  wire::JsonWriter w(256 + glossaries.size() * 256);
  w.value(glossaries);
  return indent_json(w.text());
}

Result<std::vector<wire::Glossary>, std::string> parse_glossaries(std::string_view text) {
  auto tree = wire::parse_strict_json(text);
  if (!tree) return unexpected(tree.error().to_string());
  auto list = wire::decode<std::vector<wire::Glossary>>(*tree);
  if (!list) return unexpected(std::move(list).error());
  return std::move(list).value();
}

GlossaryStore::GlossaryStore() : file_(std::make_unique<DataFile>()), clock_(system_nanos) {}

void GlossaryStore::load(std::filesystem::path path) {
  // The file is read and parsed before the lock is taken; only the swap below holds it.
  auto file = std::make_unique<DataFile>(std::move(path));
  std::vector<wire::Glossary> loaded;
  // When read gives no text the list stays empty and nothing is marked damaged; only text that
  // fails to parse is.
  if (auto text = file->read()) {
    if (auto list = parse_glossaries(*text)) loaded = std::move(list).value();
    else file->mark_damaged();
  }
  for (wire::Glossary& g : loaded)
    if (g.source_lang.empty()) g.source_lang = "ja";
  std::lock_guard lock(mutex_);
  glossaries_ = std::move(loaded);
  file_ = std::move(file);
  // A successful load is how the store leaves the unusable state.
  unusable_ = false;
}

std::vector<wire::Glossary> GlossaryStore::list() const {
  std::lock_guard lock(mutex_);
  if (unusable_) return {};
  return glossaries_;
}

void GlossaryStore::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::string GlossaryStore::new_id_locked() {
  std::int64_t ns = clock_();
  if (ns < 0) ns = 0;
  // Two glossaries saved within one clock tick still get different ids.
  if (ns <= last_id_) ns = last_id_ + 1;
  last_id_ = ns;
  return fmt::format("g{}", ns);
}

Result<void, Error> GlossaryStore::write_file_locked() { return file_->write(encode_glossaries(glossaries_)); }

Result<wire::Glossary, Error> GlossaryStore::save(wire::Glossary glossary) {
  // check only touches this copy, so it runs before the lock, and a refused glossary changes
  // neither the list nor the file.
  if (auto checked = check(glossary); !checked) return unexpected(std::move(checked).error());
  std::lock_guard lock(mutex_);
  if (unusable_) return unexpected(Error(std::string(kUnavailable)));
  try {
    if (glossary.id.empty()) glossary.id = new_id_locked();
    auto same = std::find_if(glossaries_.begin(), glossaries_.end(),
                             [&](const wire::Glossary& g) { return g.id == glossary.id; });
    // Only the first glossary with this id is replaced; an id not in the list, even one the caller
    // chose, is appended under that id.
    if (same != glossaries_.end()) *same = glossary;
    else glossaries_.push_back(glossary);
    // A failed write is returned, but the list keeps the change and the next successful write
    // carries it to the file.
    if (auto written = write_file_locked(); !written) return unexpected(std::move(written).error());
  } catch (...) {
    // The list may be half changed, so list, save and remove refuse until load; the exception
    // still reaches the caller.
    unusable_ = true;
    throw;
  }
  return glossary;
}

Result<void, Error> GlossaryStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (unusable_) return unexpected(Error(std::string(kUnavailable)));
  try {
    std::erase_if(glossaries_, [&](const wire::Glossary& g) { return g.id == id; });
    return write_file_locked();
  } catch (...) {
    unusable_ = true;
    throw;
  }
}

}  // namespace lurafe::cloud
