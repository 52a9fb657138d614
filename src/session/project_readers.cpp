/*
 * Reads project settings from a snapshot through the scene component readers, turning both a
 * failed read and an absent component into the setting's default. The story alone is stored as
 * JSON text: it is parsed strictly and then decoded into a Story.
 */
#include "session/project_readers.h"

#include <utility>

#include "base/utf8.h"
#include "scene/components/component_ops.h"
#include "scene/stored/project_components.h"
#include "session/open_project.h"
#include "wire/strict_json.h"

namespace lurafe::project {

Result<wire::Story, std::string> parse_story_json(std::string_view text) {
  auto tree = wire::parse_strict_json(text);
  // A JSON failure is turned into its text; a decode failure is already a string and is passed on
  // as it is.
  if (!tree) return unexpected(tree.error().to_string());
  auto story = wire::decode<wire::Story>(*tree);
  if (!story) return unexpected(std::move(story).error());
  return std::move(story).value();
}

wire::Story read_story(const scene::SceneSnapshot& snapshot) {
  auto stored = scene::read_project_context(snapshot);
  if (!stored || !stored->has_value()) return {};
  auto story = parse_story_json((*stored)->context);
  return story ? std::move(story).value() : wire::Story{};
}

std::optional<std::string> read_model(const scene::SceneSnapshot& snapshot) {
  auto stored = scene::read_project_model(snapshot);
  // Blank is Unicode white space (U+3000 included).
  if (!stored || !*stored || utf8::trim_white_space((*stored)->model).empty()) return std::nullopt;
  return std::move((*stored)->model);
}

std::string read_notes(const scene::SceneSnapshot& snapshot) {
  auto stored = scene::read_project_notes(snapshot);
  if (!stored || !stored->has_value()) return {};
  return std::move((*stored)->notes);
}

bool read_translate_in_order(const scene::SceneSnapshot& snapshot) {
  auto stored = scene::read_project_translation_order(snapshot);
  // Both a failed read and an absent component give true.
  if (!stored || !*stored) return true;
  return (*stored)->translate_in_order;
}

bool read_right_to_left(const scene::SceneSnapshot& snapshot) {
  auto stored = scene::read_project_reading_direction(snapshot);
  if (stored && *stored) return (*stored)->right_to_left;
  // With no readable stored direction, the source language decides.
  return scene::reads_right_to_left(source_language(snapshot));
}

}  // namespace lurafe::project
