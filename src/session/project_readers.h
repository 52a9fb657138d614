// The project-level settings read out of a scene snapshot. None of them fails: a component that is
// unset, or that cannot be read, gives the setting's default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "scene/state/snapshot.h"
#include "wire/records/context.h"

namespace lurafe::project {

// The stored story text read back: one `Story` value (object or positional array), a key named twice
// refused, nothing but white space after it. The failure is the JSON reader's message.
Result<wire::Story, std::string> parse_story_json(std::string_view text);

// The project's story; the empty story when none is stored, it cannot be read or is no valid story.
wire::Story read_story(const scene::SceneSnapshot& snapshot);
// The project's model: the stored text, untrimmed, when it holds more than Unicode white space; none
// when it is blank, absent or unreadable.
std::optional<std::string> read_model(const scene::SceneSnapshot& snapshot);
// The project's notes for the translator as stored (untrimmed); empty when absent or unreadable.
std::string read_notes(const scene::SceneSnapshot& snapshot);
// Whether pages are translated in page order; true when absent or unreadable.
bool read_translate_in_order(const scene::SceneSnapshot& snapshot);
// Whether the volume reads right to left. Absent or unreadable: true exactly when the project's source
// language (`project::source_language`, "ja" for a project that names none or an unknown one) is "ja"
// or "zh-Hant".
bool read_right_to_left(const scene::SceneSnapshot& snapshot);

}  // namespace lurafe::project
