/*
 * Implements the shared line lookups by chaining snapshot queries. Each scene result passes
 * through lift, which turns a scene error into the app's Error. LURAFE_TRY then returns that error
 * from the enclosing function at the first step that fails.
 */
#include "app/commands/line_lookup.h"

#include <optional>

#include "base/utf8.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::app::commands {

namespace {
template <class T>
Result<T, Error> lift(scene::SceneResult<T> r) {
  if (!r) return unexpected(r.error().to_error());
  return std::move(r).value();
}
}  // namespace

Result<LineSource, Error> read_line_source(const scene::SceneSnapshot& s, const record::EntityId& layer) {
  const scene::EntityRef text = LURAFE_TRY(lift(s.text_layout(layer)));
  const scene::EntityRef content = LURAFE_TRY(lift(text.presented_content()));
  // An empty optional here means the content has no recognized-from relation. A content with
  // several such relations has already failed inside the finder.
  const std::optional<scene::RelationRef> from = LURAFE_TRY(lift(scene::find_recognized_from_relation(s, content.id())));
  if (!from) return unexpected(Error("text " + layer.to_string() + " has no region"));
  return LineSource{content.id(), from->record().relation.target};
}

Result<bool, Error> text_layer_translation(const scene::SceneSnapshot& s, const record::EntityId& line) {
  const std::optional<scene::TextRecord> translation = LURAFE_TRY(lift(s.translation(line)));
  // A line with no translation and a line whose translation is only white space both give false,
  // not an error.
  return translation && !utf8::trim_white_space(translation->text).empty();
}

Result<record::EntityId, Error> page_of_line(const scene::SceneSnapshot& s, const record::EntityId& line) {
  std::optional<record::EntityId> parent = LURAFE_TRY(lift(s.parent(line)));
  // Each step moves one parent up. The loop ends at the first page or when an entity has no
  // parent.
  while (parent) {
    if (s.state().is_page(*parent)) return *parent;
    parent = LURAFE_TRY(lift(s.parent(*parent)));
  }
  return unexpected(Error("line " + line.to_string() + " is not on a page"));
}

}  // namespace lurafe::app::commands
