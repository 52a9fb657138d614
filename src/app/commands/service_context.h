// How the service commands reach the process-wide service context: through the `account` state the
// start-up task registers with it; before that the call fails with the frame's missing-state error.
#pragma once

#include <memory>
#include <string>

#include "app/call.h"
#include "cloud/account.h"
#include "cloud/context.h"

namespace lurafe::app::commands {

inline Result<std::shared_ptr<cloud::LurafeContext>, std::string> service_context(const Call& call) {
  auto account = call.state<cloud::AccountState>("account");
  if (!account) return unexpected(std::move(account).error());
  return (*account)->context();
}

}  // namespace lurafe::app::commands
