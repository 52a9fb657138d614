// The pipeline's request types (stage, scope, operation) and its translation context records.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

// Four stages in snake_case; Operation's Through and Only each name one, Stages names a list, and
// Job reports one as optional.
Definition stage(Registry&) { return names({"Detection", "Ocr", "Translation", "Inpainting"}, snake_case()); }

// All four fields are f64, unlike Frame in desktop.cpp, which is f32 and adds an angle.
Definition bounds(Registry&) {
  return record({field("x", f64()), field("y", f64()), field("width", f64()), field("height", f64())});
}

// Four variants of different shapes: Project with no data, Pages and Entities as lists of entity
// ids, and Region as a page id plus Bounds; snake_case is passed both "scope" and "value" here.
Definition scope(Registry& r) {
  return union_of({unit_variant("Project"), unnamed_variant("Pages", r.list_of(r.reference(kEntityId))),
                   fields_variant("Region", {field("page", r.reference(kEntityId)), field("bounds", r.reference(kBounds))}),
                   unnamed_variant("Entities", r.list_of(r.reference(kEntityId)))},
                  snake_case("scope", "value"));
}

// snake_case is passed only "operation" here; Full is the unit variant and the other three carry
// named fields.
Definition operation(Registry& r) {
  return union_of({unit_variant("Full"), fields_variant("Through", {field("stage", r.reference(kStage))}),
                   fields_variant("Only", {field("stage", r.reference(kStage))}),
                   fields_variant("Stages", {field("stages", r.list_of(r.reference(kStage)))})},
                  snake_case("operation"));
}

// with_defaults() is used on Story, Character, Glossary and Term and on none of the other records
// shown; glossary holds only an optional id text, not an embedded Glossary.
Definition story(Registry& r) {
  return record({field("series", text()), field("genre", text()), field("setting", text(), " Time and place."),
                 field("background", text(), " What a reader of this volume already knows."), field("tone", text()),
                 field("honorifics", text(),
                       " `keep` (such as -san, -sensei), `translate` (such as Mr., Doctor) or\n"
                       " `drop`; empty: the translator decides."),
                 field("characters", r.list_of(r.reference(kCharacter))),
                 field("glossary", opt(text()), " Id of the glossary the project uses (`Glossary::id`).")},
                with_defaults());
}

// Every field is text, so a character is fully described by strings, and with_defaults() applies
// as it does to Story.
Definition character(Registry&) {
  return record({field("name", text(), " As written in the Japanese."), field("reading", text()),
                 field("translation", text(), " Always written this way in the translation."),
                 field("called", text(), " What others call them."), field("pronouns", text()),
                 field("role", text(), " Who they are."), field("speech", text(), " How they speak.")},
                with_defaults());
}

// id is what Story's glossary field holds; source_lang and target_lang are plain text, limited
// only by the language lists their docs name.
Definition glossary(Registry& r) {
  return record({field("id", text()), field("name", text()),
                 field("source_lang", text(),
                       " One of `SOURCE_LANGUAGES`: the language its sources are in (glossaries\n"
                       " saved before there was a choice are Japanese)."),
                 field("target_lang", text(), " One of `TARGET_LANGUAGES`."),
                 field("terms", r.list_of(r.reference(kTerm)))},
                with_defaults());
}

// kind is plain text with three values given in its doc, not a names() enumeration like Stage.
Definition term(Registry&) {
  return record({field("source", text()), field("target", text()),
                 field("kind", text(), " `name`, `place` or `term`."), field("note", text())},
                with_defaults());
}

// Six u32 sizes: the four parts, then total and limit.
Definition context_size(Registry&) {
  return record({field("story", u32()), field("characters", u32()), field("glossary", u32()), field("notes", u32()),
                 field("total", u32()), field("limit", u32())});
}

}  // namespace

// Module paths differ here: Stage, then Scope with Bounds, then Operation, then the four context
// records and ContextSize under one path.
const Descriptor kStage{"lurafe_pipeline::stage", "Stage", "", &stage};
const Descriptor kScope{"lurafe_pipeline::scope", "Scope", "", &scope};
const Descriptor kBounds{"lurafe_pipeline::scope", "Bounds", "", &bounds};
const Descriptor kOperation{"lurafe_pipeline::request", "Operation", "", &operation};
const Descriptor kStory{"lurafe_pipeline::context", "Story", " Every field may be empty.", &story};
const Descriptor kCharacter{"lurafe_pipeline::context", "Character", "", &character};
const Descriptor kGlossary{"lurafe_pipeline::context", "Glossary",
                           " A glossary for one language pair, usually one per series.", &glossary};
const Descriptor kTerm{"lurafe_pipeline::context", "Term", "", &term};
const Descriptor kContextSize{"lurafe_pipeline::context", "ContextSize",
                              " What the translator gets, part by part (the side card).", &context_size};

}  // namespace lurafe::wire::types
