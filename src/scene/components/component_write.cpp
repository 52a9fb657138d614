/*
 * Holds the two pipeline-only translation writes and the parser for language tags. Take-over and
 * replace each check that the edit belongs to the pipeline. They then raise their mode flag
 * through a ModeScope for exactly one write_component call, and the scope lowers the flag on every
 * return path. The generic guard and stamp steps read those flags during the call.
 */
#include "scene/components/component_write.h"

namespace lurafe::scene {

namespace {
// Raises one mode flag for the length of one write, and lowers it on every path out.
class ModeScope {
 public:
  // Raises the flag through the member-function pointer, and the destructor lowers it, including
  // when the write returns an error early. Copying is deleted so that one flag is never lowered
  // twice.
  ModeScope(SceneEdit& edit, void (SceneEdit::*set)(bool) noexcept) : edit_(edit), set_(set) { (edit_.*set_)(true); }
  ~ModeScope() { (edit_.*set_)(false); }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  SceneEdit& edit_;
  void (SceneEdit::*set_)(bool) noexcept;
};
}  // namespace

SceneResult<void> take_over_text_translation(SceneEdit& edit, const EntityId& entity, const TextRecord& value) {
  if (!edit.is_pipeline())
    return unexpected(SceneError::authorship("only a pipeline edit takes over generated components"));
  // In take-over mode the generic write keeps the value's stamp instead of restamping it. For that
  // reason the value must already carry a generated origin.
  if (!value.origin.is_generated())
    return unexpected(SceneError::authorship("a taken-over component keeps its generation"));
  ModeScope mode(edit, &SceneEdit::set_take_over);
  return write_component<kinds::TextTranslation>(edit, entity, value);
}

SceneResult<void> replace_text_translation(SceneEdit& edit, const EntityId& entity, const TextRecord& value) {
  if (!edit.is_pipeline()) return unexpected(SceneError::authorship("only a pipeline edit replaces what is there"));
  ModeScope mode(edit, &SceneEdit::set_replace);
  return write_component<kinds::TextTranslation>(edit, entity, value);
}

SceneResult<LanguageTag> parse_language_tag(std::string_view text) {
  // The text is validated first, and only then copied into the tag exactly as written.
  LURAFE_TRY(LanguageTag::validate_text(text));
  return LanguageTag{std::string(text)};
}

}  // namespace lurafe::scene
