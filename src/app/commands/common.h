// What the command families share: the open-project check, the project info record the interface is
// sent, and the pushes on the live-feed channels.
#pragma once

#include <optional>
#include <string_view>

#include <string>

#include "app/call.h"
#include "app/state.h"
#include "session/open_project.h"
#include "wire/json_writer.h"
#include "wire/records/canvas.h"

namespace lurafe::app::commands {

inline constexpr std::string_view kNoProjectOpen = "no project is open";

// `ProjectInfo::build`: the open project as the project page and the editor's header show it. Cannot
// fail: unreadable settings show their defaults.
void write_project_info(wire::JsonWriter& w, const OpenProject& project);
// Its JSON text.
std::string project_info(const OpenProject& project);

// `Page::build`: the page with its layers (depth first, groups before their members, the artwork first)
// and its analysis regions, for the edition `language`; the JSON the interface receives.
Result<std::string, Error> page_view(const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                                std::string_view language);

// Pushes on `onProject`: the info, or null when no project is open.
void push_project(AppHandle& app, const std::optional<std::string>& info);
// Sends the desktop's canvas state on `onCanvas` (`CanvasChannel::send`; nothing without the channel).
void push_canvas(AppHandle& app, const wire::CanvasState& state);
// The desktop (registered at set-up).
Desktop& desktop(AppHandle& app);

}  // namespace lurafe::app::commands
