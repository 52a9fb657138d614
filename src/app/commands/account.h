// The reader's account and the service-wide settings: get_account, sign_in, sign_out, get_models,
// set_default_model, get_service_status, get_concurrency, set_concurrency, get_keep_sound_effects,
// set_keep_sound_effects. Each reaches the service context through the managed `AccountState`.
#pragma once

#include "app/dispatcher.h"

namespace lurafe::app::commands {

void register_account_commands(CommandTable& table);

}  // namespace lurafe::app::commands
