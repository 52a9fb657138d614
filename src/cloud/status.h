// The service's status as the interface shows it: the state of its image function and since when, or
// "unreachable" when the service gives no usable answer (with a warning in the log).
#pragma once

#include "runtime/task.h"
#include "wire/records/account.h"

namespace lurafe::cloud {

class LurafeContext;

// GET /api/v1/status without a token, not limited, not retried. Never fails.
runtime::Task<wire::ServiceStatus> service_status(LurafeContext& context);

}  // namespace lurafe::cloud
