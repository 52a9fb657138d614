// How the service commands reach the process-wide service context: through the `account` state the
// start-up task registers; before that the call fails with the frame's missing-state error.
#pragma once

#include <memory>
#include <string>

#include "app/call.h"
#include "cloud/context.h"
#include "wire/args.h"

namespace lurafe::app::commands {

inline Result<std::shared_ptr<cloud::LurafeContext>, std::string> service_context(const Call& call) {
  // The account state is registered together with the installed context; until the account state
  // type is wired in here, the installed context stands for it.
  if (auto context = cloud::LurafeContext::current()) return context;
  return unexpected(wire::state_not_managed("account", call.command()));
}

}  // namespace lurafe::app::commands
