/*
 * Writes the story context records (characters, story, terms, glossaries, context sizes) as JSON
 * objects and decodes Character, Story, Term and Glossary from JSON. Each decoder opens a
 * RecordReader over its field names, and the helper `strings` fills the leading text fields in one
 * pass. Every decoded field is defaulted, so an absent one leaves an empty string, an empty list
 * or an absent glossary. finish is called last, and its failure replaces the record.
 */
#include "wire/records/context.h"

namespace lurafe::wire {

namespace {

// Reads the string fields [first, first + n) of a defaulted record into `out`.
Result<void, Reason> strings(const RecordReader& r, std::size_t first, std::initializer_list<std::string*> out) {
  // Indexes are taken in the order of `out`, so the pointer list must follow kFields. For Story,
  // first 0 with six pointers reads fields 0 to 5 and leaves 6 and 7 to the caller. The first
  // failing field stops the loop and its Reason is returned, while the strings before it stay
  // assigned.
  std::size_t i = first;
  for (std::string* s : out) *s = LURAFE_TRY(r.or_default<std::string>(i++, std::string()));
  return {};
}

}  // namespace

void Character::write(JsonWriter& w) const {
  w.begin_object();
  w.field("name", name).field("reading", reading).field("translation", translation).field("called", called);
  w.field("pronouns", pronouns).field("role", role).field("speech", speech);
  w.end_object();
}

void Story::write(JsonWriter& w) const {
  w.begin_object();
  w.field("series", series).field("genre", genre).field("setting", setting).field("background", background);
  w.field("tone", tone).field("honorifics", honorifics).field("characters", characters).field("glossary", glossary);
  w.end_object();
}

void Term::write(JsonWriter& w) const {
  w.begin_object().field("source", source).field("target", target).field("kind", kind).field("note", note).end_object();
}

void Glossary::write(JsonWriter& w) const {
  w.begin_object();
  w.field("id", id).field("name", name).field("source_lang", source_lang).field("target_lang", target_lang);
  w.field("terms", terms);
  w.end_object();
}

void ContextSize::write(JsonWriter& w) const {
  w.begin_object();
  w.field("story", story).field("characters", characters).field("glossary", glossary).field("notes", notes);
  w.field("total", total).field("limit", limit);
  w.end_object();
}

void ProjectContextView::write(JsonWriter& w) const {
  w.begin_object().field("story", story).field("notes", notes).field("size", size).end_object();
}

Result<Character, Reason> Decoder<Character>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"name", "reading", "translation", "called", "pronouns", "role", "speech"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Character", kFields, std::size(kFields)));
  Character c;
  LURAFE_TRY(strings(r, 0, {&c.name, &c.reading, &c.translation, &c.called, &c.pronouns, &c.role, &c.speech}));
  LURAFE_TRY(r.finish());
  return c;
}

Result<Story, Reason> Decoder<Story>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"series", "genre",      "setting",    "background",
                                                 "tone",   "honorifics", "characters", "glossary"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Story", kFields, std::size(kFields)));
  Story s;
  LURAFE_TRY(strings(r, 0, {&s.series, &s.genre, &s.setting, &s.background, &s.tone, &s.honorifics}));
  // characters is index 6 and glossary index 7, the two fields after the six read by strings. An
  // absent characters list becomes empty, and an absent glossary stays nullopt and writes as null.
  s.characters = LURAFE_TRY(r.or_default<std::vector<Character>>(6, {}));
  s.glossary = LURAFE_TRY(r.optional<std::string>(7));
  LURAFE_TRY(r.finish());
  return s;
}

Result<Term, Reason> Decoder<Term>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"source", "target", "kind", "note"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Term", kFields, std::size(kFields)));
  Term t;
  LURAFE_TRY(strings(r, 0, {&t.source, &t.target, &t.kind, &t.note}));
  LURAFE_TRY(r.finish());
  return t;
}

Result<Glossary, Reason> Decoder<Glossary>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"id", "name", "source_lang", "target_lang", "terms"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Glossary", kFields, std::size(kFields)));
  Glossary g;
  LURAFE_TRY(strings(r, 0, {&g.id, &g.name, &g.source_lang, &g.target_lang}));
  // terms follows the four text fields at index 4; when absent it becomes an empty list.
  g.terms = LURAFE_TRY(r.or_default<std::vector<Term>>(4, {}));
  LURAFE_TRY(r.finish());
  return g;
}

}  // namespace lurafe::wire
