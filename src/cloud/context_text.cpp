/*
 * Builds what a translation request carries besides its lines: the glossary terms, the context
 * text and the size report. glossary_terms merges the story's chosen glossary with the characters'
 * names into one capped map. context_size sums character counts of the story card, characters
 * card, those terms and the labelled notes. context_text joins the cards and notes and cuts the
 * result at kContextLimit characters. Each snapshot overload only reads the story, notes or source
 * language out of the snapshot and calls the story-based form.
 */
#include "cloud/context_text.h"

#include <limits>

#include "base/utf8.h"
#include "cloud/story.h"
#include "session/open_project.h"

namespace lurafe::cloud::context {

namespace {

// Clamps b to the 32-bit maximum before adding, so the 64-bit sum cannot overflow; the result is
// then clamped again. For example, a = 4294967295 and b = 2 gives a sum of 4294967297, which comes
// back as 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + (b > kMax ? kMax : b);
  return static_cast<std::uint32_t>(sum > kMax ? kMax : sum);
}

constexpr std::string_view kNotesLabel = "Notes: ";

}  // namespace

GlossaryTerms glossary_terms(const wire::Story& story, std::string_view source_lang,
                             std::span<const wire::Glossary> glossaries, std::string_view target_lang) {
  GlossaryTerms terms;
  if (story.glossary) {
    for (const wire::Glossary& g : glossaries) {
      // Glossaries whose id differs from the story's are skipped, so the first one with a matching
      // id is the only candidate.
      if (g.id != *story.glossary) continue;
      if (g.source_lang == source_lang && g.target_lang == target_lang) {
        for (const wire::Term& t : g.terms) {
          const std::string_view source = utf8::trim_white_space(t.source);
          const std::string_view target = utf8::trim_white_space(t.target);
          // The cap is checked before the insert. Once 200 entries exist, later terms are dropped
          // even when they would only replace an existing rendering.
          if (source.empty() || target.empty() || terms.size() >= kMaxRequestTerms) continue;
          terms.insert_or_assign(std::string(source), std::string(target));
        }
      }
      // The loop breaks even when the languages did not match, so a later glossary with the same
      // id is never used.
      break;  // only the first glossary with the id counts
    }
  }
  for (const wire::Character& c : story.characters) {
    const std::string_view name = utf8::trim_white_space(c.name);
    const std::string_view translation = utf8::trim_white_space(c.translation);
    if (name.empty() || translation.empty() || terms.size() >= kMaxRequestTerms) continue;
    // try_emplace leaves an existing glossary rendering in place, so a character named like a
    // glossary term keeps the glossary's translation.
    terms.try_emplace(std::string(name), std::string(translation));
  }
  return terms;
}

GlossaryTerms glossary_terms(const scene::SceneSnapshot& snapshot, const wire::Story& story,
                             std::span<const wire::Glossary> glossaries, std::string_view target_lang) {
  return glossary_terms(story, project::source_language(snapshot), glossaries, target_lang);
}

wire::ContextSize context_size(const wire::Story& story, std::string_view notes, std::string_view source_lang,
                               std::span<const wire::Glossary> glossaries, std::string_view target_lang) {
  wire::ContextSize size;
  size.story = char_count_u32(story_card_text(story));
  size.characters = char_count_u32(characters_card(story.characters));
  // Each entry adds its source and target counts plus 2. For example, "Ana" to "Anna" adds 3 + 4 +
  // 2 = 9. These glossary counts go into the total even though context_text never writes the
  // terms.
  for (const auto& [source, target] : glossary_terms(story, source_lang, glossaries, target_lang)) {
    size.glossary = saturating_add(size.glossary, char_count_u32(source));
    size.glossary = saturating_add(size.glossary, char_count_u32(target));
    size.glossary = saturating_add(size.glossary, 2);
  }
  const std::string_view trimmed_notes = utf8::trim_white_space(notes);
  // Notes count only when they are non-empty after trimming, and the 7 bytes of kNotesLabel are
  // added on top.
  if (!trimmed_notes.empty()) size.notes = saturating_add(char_count_u32(trimmed_notes), kNotesLabel.size());
  // The total can exceed limit. limit is only reported here; nothing is cut.
  size.total = saturating_add(saturating_add(saturating_add(size.story, size.characters), size.glossary), size.notes);
  size.limit = kContextLimit;
  return size;
}

wire::ContextSize context_size(const scene::SceneSnapshot& snapshot, std::span<const wire::Glossary> glossaries,
                               std::string_view target_lang) {
  return context_size(project::read_story(snapshot), project::read_notes(snapshot), project::source_language(snapshot),
                      glossaries, target_lang);
}

std::string context_text(const wire::Story& story, std::string_view notes) {
  std::string text;
  auto add_part = [&text](std::string_view part) {
    // Empty parts are skipped, so no blank line or leading line feed appears. The joining line
    // feeds count toward the limit in the cut below.
    if (part.empty()) return;
    if (!text.empty()) text.push_back('\n');
    text.append(part);
  };
  add_part(story_card_text(story));
  add_part(characters_card(story.characters));
  if (const std::string_view trimmed_notes = utf8::trim_white_space(notes); !trimmed_notes.empty())
    add_part(std::string(kNotesLabel) + std::string(trimmed_notes));
  // Cut after the 4000th character, never inside one.
  std::size_t pos = 0;
  // utf8::decode advances pos past one character per step. If the text is shorter than the limit,
  // pos reaches text.size() and the resize changes nothing.
  for (std::uint32_t n = 0; n < kContextLimit && pos < text.size(); ++n) utf8::decode(text, pos);
  text.resize(pos);
  return text;
}

std::string context_text(const scene::SceneSnapshot& snapshot) {
  return context_text(project::read_story(snapshot), project::read_notes(snapshot));
}

}  // namespace lurafe::cloud::context
