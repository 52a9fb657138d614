// What a translation request carries besides its lines, built from a project snapshot: the glossary
// terms (the chosen glossary's, then the characters' names), the context text sent as the request's
// notes, and the size of each part against the context limit. Pure functions; nothing is locked.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "scene/state/snapshot.h"
#include "wire/records/context.h"

namespace lurafe::cloud::context {

// The most glossary entries one request carries.
inline constexpr std::size_t kMaxRequestTerms = 200;

// Trimmed source -> trimmed rendering, ordered by the source's bytes, at most 200 entries. The story's
// glossary (the first with its id) counts only for the project's source language and `target_lang`;
// a later term with the same source replaces the rendering; a character's name never replaces one.
using GlossaryTerms = std::map<std::string, std::string>;
GlossaryTerms glossary_terms(const wire::Story& story, std::string_view source_lang,
                             std::span<const wire::Glossary> glossaries, std::string_view target_lang);
GlossaryTerms glossary_terms(const scene::SceneSnapshot& snapshot, const wire::Story& story,
                             std::span<const wire::Glossary> glossaries, std::string_view target_lang);

// The sizes the context view shows; every count saturates at the largest 32-bit value.
wire::ContextSize context_size(const wire::Story& story, std::string_view notes, std::string_view source_lang,
                               std::span<const wire::Glossary> glossaries, std::string_view target_lang);
// From the snapshot's own story, notes and source language.
wire::ContextSize context_size(const scene::SceneSnapshot& snapshot, std::span<const wire::Glossary> glossaries,
                               std::string_view target_lang);

// The story card, the characters card and "Notes: " with the trimmed notes, the empty ones left out,
// joined with line feeds and cut to the first 4000 characters.
std::string context_text(const wire::Story& story, std::string_view notes);
std::string context_text(const scene::SceneSnapshot& snapshot);

}  // namespace lurafe::cloud::context
