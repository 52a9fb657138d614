// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/status.h"

#include <utility>

#include <fmt/format.h>

#include "cloud/account_records.h"
#include "cloud/context.h"
#include "cloud/gateway.h"
#include "cloud/sign_in.h"
#include "log/log.h"

namespace lurafe::cloud {

runtime::Task<wire::ServiceStatus> service_status(LurafeContext& context) {
  Result<Status, CloudError> status = unexpected(CloudError::network("not asked"));
  {
    // A share of the gateway: the lock is not held through the request (it carries no token).
    const Gateway gateway = co_await context.share_gateway();
    status = co_await gateway.call_json<Status>(Method::Get, "/api/v1/status", std::nullopt, Auth::None,
                                                 &parse_status_json);
  }
  if (status) co_return wire::ServiceStatus{std::move(status->imaging), std::move(status->since)};
  log::warn(kSignInLogTarget, fmt::format("{}'s status is not known", service_host()),
            {{"error", status.error().message()}});
  co_return wire::ServiceStatus{"unreachable", std::nullopt};
}

}  // namespace lurafe::cloud
