// The open project's settings: the translation model, whether pages are translated in order, the notes
// for the translator, and the source and target languages (changeable until the first page is read).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/commands/common.h"
#include "app/dispatcher.h"
#include "session/scene_session.h"

namespace lurafe::app::commands {

// The longest translator notes, in Unicode scalar values after trimming.
inline constexpr std::size_t kNotesLimit = 600;

// Rewrites the project record with the pair (the target as the only edition), commits it, and makes the
// target the open edition, also when the record already held the pair. The caller holds the
// current-project lock. Nothing changes when the pair is refused or the commit fails.
runtime::Task<Result<session::CommitOutcome, Error>> set_language(OpenProject& project, std::string source,
                                                                  std::string target);

// set_project_model, set_translate_in_order, set_translator_notes, set_source_language,
// set_target_language.
void register_settings_commands(CommandTable& table);

}  // namespace lurafe::app::commands
