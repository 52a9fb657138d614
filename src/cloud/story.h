// The translator's side card built from a project's story: the story card, the characters card, their
// size in characters, and the stored form of the story (compact JSON inside the project's context
// component). Characters are Unicode scalar values throughout; "trimmed" removes Unicode white space at
// both ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "scene/state/snapshot.h"
#include "session/project_readers.h"
#include "wire/records/context.h"

namespace lurafe::cloud {

// The most characters of story card, characters card and notes a translation request carries.
inline constexpr std::uint32_t kContextLimit = 4000;

// Unicode scalar values in the text (an invalid byte counts as one).
std::uint64_t char_count(std::string_view text) noexcept;
// Saturated to the largest 32-bit count.
std::uint32_t char_count_u32(std::string_view text) noexcept;

// One "Label: value" line per non-blank field (series, genre, setting, background, tone, honorifics as
// its phrase), joined with line feeds; empty when no field gives a line.
std::string story_card_text(const wire::Story& story);
// "Characters:\n" and one "- name (reading) = translation; pronouns: …" line per named character;
// empty when no character has a name.
std::string characters_card(std::span<const wire::Character> characters);
// Characters of the story card plus those of the characters card.
std::uint64_t story_context_chars(const wire::Story& story);

// The story as it is stored: compact JSON, every field, `glossary` null when none.
std::string story_to_json(const wire::Story& story);
// The stored text read back (the project readers own it).
using project::parse_story_json;

}  // namespace lurafe::cloud
