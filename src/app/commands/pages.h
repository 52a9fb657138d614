// Choosing what the editor shows (the active page, the open edition) and putting imported images into
// the open project as new pages.
#pragma once

#include <optional>
#include <vector>

#include "app/commands/common.h"
#include "app/dispatcher.h"
#include "session/edit_helpers.h"

namespace lurafe::app::commands {

// Puts the images into the open project as new pages, together right after `after` (at the end when
// none), in one commit that one undo takes back, then refreshes the canvas. An empty list changes
// nothing: no commit, no undo step. Refuses a page to add after that is not in the page order. With
// `only_into`, the pages go only into the project of that document; any other open project is refused.
runtime::Task<Result<void, Error>> insert_pages(AppHandle& app, std::vector<session::DecodedImage> images,
                                                std::optional<record::EntityId> after,
                                                std::optional<record::DocumentId> only_into = std::nullopt);

// select_page, select_edition, add_edition.
void register_pages_commands(CommandTable& table);

}  // namespace lurafe::app::commands
