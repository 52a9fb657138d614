// What the command families share: the open-project check, the project info record the interface is
// sent, and the pushes on the live-feed channels.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "app/state.h"
#include "session/open_project.h"

namespace lurafe::app::commands {

inline constexpr std::string_view kNoProjectOpen = "no project is open";

// `ProjectInfo::build`: the open project as the project page and the editor's header show it. Cannot
// fail: unreadable settings show their defaults.
nlohmann::ordered_json project_info(const OpenProject& project);

// `Page::build`: the page with its layers (depth first, groups before their members, the artwork first)
// and its analysis regions, for the edition `language`; the JSON the interface receives.
Result<nlohmann::ordered_json, Error> page_view(const scene::SceneSnapshot& snapshot, const record::EntityId& page,
                                                std::string_view language);

// Pushes on `onProject`: the info, or null when no project is open.
void push_project(AppHandle& app, const std::optional<nlohmann::ordered_json>& info);
// Pushes the desktop's canvas state on `onCanvas`.
void push_canvas(AppHandle& app, const nlohmann::ordered_json& state);
// The desktop port (`DesktopPort`, registered at set-up).
DesktopPort& desktop(AppHandle& app);

}  // namespace lurafe::app::commands
