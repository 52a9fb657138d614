/*
 * Renders a project's story as the plain-text cards the translator reads and measures them in
 * Unicode scalar values. Each card is built from trimmed fields, and a blank field adds nothing.
 * story_context_chars sums the two cards through char_count, and story_to_json serializes through
 * the story's own writer.
 */
#include "cloud/story.h"

#include <limits>

#include "base/utf8.h"
#include "scene/components/component_ops.h"
#include "wire/json_writer.h"

namespace lurafe::cloud {

namespace {

std::string_view trimmed(const std::string& text) noexcept { return utf8::trim_white_space(text); }

// The phrase the translator reads for a stored honorifics word; exact, case-sensitive words only.
std::string_view honorifics_phrase(std::string_view word) noexcept {
  // The words are compared as they stand, so "Keep" or " keep" fall through to the empty view and
  // add_line then drops the Honorifics line.
  if (word == "keep") return "keep Japanese honorifics (-san, -sensei)";
  if (word == "translate") return "translate honorifics (Mr., Doctor)";
  if (word == "drop") return "leave honorifics out";
  return {};
}

void add_line(std::string& out, std::string_view label, std::string_view value) {
  // An empty value drops the whole line, label included, which is how blank fields vanish from the
  // card.
  if (value.empty()) return;
  // The line feed goes only between lines, so the card never starts or ends with one.
  if (!out.empty()) out.push_back('\n');
  out.append(label).append(": ").append(value);
}

}  // namespace

std::uint64_t char_count(std::string_view text) noexcept {
  std::uint64_t n = 0;
  // n rises once per decode step, and the loop ends when pos reaches the end of the text, so every
  // step counts as one character.
  for (std::size_t pos = 0; pos < text.size(); ++n) utf8::decode(text, pos);
  return n;
}

std::uint32_t char_count_u32(std::string_view text) noexcept {
  const std::uint64_t n = char_count(text);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Counts above 4294967295 are clamped to that value instead of wrapping; 4294967296 gives
  // 4294967295, not 0.
  return static_cast<std::uint32_t>(n > kMax ? kMax : n);
}

std::string story_card_text(const wire::Story& story) {
  std::string out;
  add_line(out, "Series", trimmed(story.series));
  add_line(out, "Genre", trimmed(story.genre));
  add_line(out, "Time and place", trimmed(story.setting));
  add_line(out, "Background", trimmed(story.background));
  add_line(out, "Tone", trimmed(story.tone));
  add_line(out, "Honorifics", honorifics_phrase(story.honorifics));
  return out;
}

std::string characters_card(std::span<const wire::Character> characters) {
  std::string lines;
  for (const wire::Character& c : characters) {
    const std::string_view name = trimmed(c.name);
    // A character whose trimmed name is blank is skipped entirely, even when its translation or
    // other parts are filled.
    if (name.empty()) continue;
    if (!lines.empty()) lines.push_back('\n');
    lines.append("- ").append(name);
    if (auto reading = trimmed(c.reading); !reading.empty()) lines.append(" (").append(reading).append(")");
    if (auto translation = trimmed(c.translation); !translation.empty()) lines.append(" = ").append(translation);
    // The labelled parts always appear in this order (pronouns, who, called, speaks), each only
    // when its trimmed value is non-empty.
    const std::pair<std::string_view, const std::string*> labelled[] = {
        {"pronouns", &c.pronouns}, {"who", &c.role}, {"called", &c.called}, {"speaks", &c.speech}};
    for (const auto& [label, field] : labelled) {
      const std::string_view value = trimmed(*field);
      if (!value.empty()) lines.append("; ").append(label).append(": ").append(value);
    }
  }
  // With no named character the header "Characters:" is left out too, so the card is empty.
  if (lines.empty()) return lines;
  return "Characters:\n" + lines;
}

std::uint64_t story_context_chars(const wire::Story& story) {
  // Each card is counted as rendered, labels and line feeds included, and notes are not part of
  // this sum.
  return char_count(story_card_text(story)) + char_count(characters_card(story.characters));
}

std::string story_to_json(const wire::Story& story) {
  wire::JsonWriter w;
  story.write(w);
  return std::move(w).take();
}

}  // namespace lurafe::cloud
