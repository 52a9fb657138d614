// The font commands: the font list and the installed fonts, the reader's font preferences, the
// download of a family of the set, and the provisioning of a language's family before work in it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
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

// The service context's font side as the font commands reach it, taken as their `account` state: the
// catalogue client (over the service's base address and user agent) and the reader's font
// preferences with the settings file they are saved in. Once the service context
// (`cloud::LurafeContext`) is installed, the preferences, their lock and the one `settings.json` save
// are the context's; before that (and in tests) they are kept here and saved by `save_settings`
// (none: nothing is saved and the save succeeds).
class FontAccount {
 public:
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::fonts::FontAccount";

  using MakeClient = std::function<Result<std::shared_ptr<::lurafe::fonts::CatalogueClient>, Error>()>;
  using SaveSettings = std::function<runtime::Task<Result<void, Error>>(wire::FontPreferences)>;

  FontAccount(MakeClient make_client, SaveSettings save_settings, wire::FontPreferences initial = {});

  Result<std::shared_ptr<::lurafe::fonts::CatalogueClient>, Error> catalogue() const { return make_client_(); }
  wire::FontPreferences preferences() const;
  void set_preferences(wire::FontPreferences preferences);
  runtime::Task<Result<void, Error>> save_settings() const;
  // The reader's family for the language, else the built-in set's dialogue family for it.
  std::string family_for_language(std::string_view tag) const;

 private:
  MakeClient make_client_;
  SaveSettings save_settings_;
  mutable std::shared_mutex mutex_;
  wire::FontPreferences preferences_;
};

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

// The account state over the service's gateway (its base address, user agent and address rule), with
// the preferences kept by the service context once it is installed (see above).
std::shared_ptr<FontAccount> make_font_account(std::string version);

// Spawns the start-up refresh of the desktop's font set.
void start_font_set_refresh(AppHandle& app);

// Installs the provisioning on the desktop state (setup).
void install_font_provisioning(AppHandle& app);

namespace fonts {

// Makes sure the faces of the language's lettering family are on this computer: the reader's family
// for the language, else the built-in set's; a family outside the set needs nothing.
runtime::Task<Result<void, Error>> ensure_language_family(AppHandle& app, std::string language);

}  // namespace fonts
}  // namespace lurafe::app::commands
