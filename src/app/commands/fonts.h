// The font commands: the font list and the installed fonts, the reader's font preferences, the
// download of a family of the set, and the provisioning of a language's family before work in it.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/call.h"
#include "app/dispatcher.h"
#include "fonts/catalogue.h"
#include "fonts/installed.h"
#include "wire/records/fonts.h"
#include "wire/records/results.h"

namespace lurafe::app::commands {

void register_fonts_commands(CommandTable& table);

// The target languages a default family may be kept for.
bool is_target_language(std::string_view tag);

// The preferences as kept: `added` trimmed, without empty names and repeats (ASCII case ignored, the
// first kept); `defaults` only for target languages and families that are not blank.
wire::FontPreferences clean_preferences(const wire::FontPreferences& given);

// The lettering font list: the set's families with their sources and missing bytes, then the added
// computer families found installed.
std::vector<wire::FontFamily> font_list(const ::lurafe::fonts::FontSet& set,
                                        const std::set<std::string, std::less<>>& registered,
                                        const std::vector<std::string>& added,
                                        const std::vector<::lurafe::fonts::InstalledFamily>& installed);

// Spawns the start-up refresh of the desktop's font set, over a short-lived gateway of its own (the
// service context does not exist yet); `version` is the program's, for the user agent.
void start_font_set_refresh(AppHandle& app, std::string version);

// Installs the provisioning on the desktop state (setup).
void install_font_provisioning(AppHandle& app);

namespace fonts {

// Makes sure the faces of the language's lettering family are on this computer: the reader's family
// for the language, else the built-in set's; a family outside the set needs nothing. The faces come
// through the service context's gateway; before the context is installed, through a short-lived
// gateway of its own.
runtime::Task<Result<void, Error>> ensure_language_family(AppHandle& app, std::string language);

}  // namespace fonts
}  // namespace lurafe::app::commands
