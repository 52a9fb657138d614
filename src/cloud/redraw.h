// Polling a redraw task for its result: waits of 3 s between status requests while the service works
// (202), growing to 6, 12, 15, 15 s over retriable failures in a row, the fifth ending the poll as
// unconfirmed; at most 660 s in all, a request in flight at the deadline being cancelled.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "cloud/gateway.h"
#include "runtime/task.h"

namespace lurafe::cloud {

struct RedrawRunning {
  friend bool operator==(const RedrawRunning&, const RedrawRunning&) = default;
};
struct RedrawDone {
  std::string image;
  std::string content_type;
  friend bool operator==(const RedrawDone&, const RedrawDone&) = default;
};
struct RedrawFailed {
  std::string reason;
  bool refunded = true;
  friend bool operator==(const RedrawFailed&, const RedrawFailed&) = default;
};
using RedrawPoll = std::variant<RedrawRunning, RedrawDone, RedrawFailed>;

inline constexpr std::chrono::seconds kRedrawDeadline{660};
inline constexpr std::chrono::seconds kRedrawFirstWait{3};
inline constexpr std::chrono::seconds kRedrawMaxWait{15};
inline constexpr unsigned kRedrawMaxErrors = 5;

// The outcome the poll declares when it cannot confirm a result.
RedrawFailed unconfirmed_result_error(std::string_view task_id);

// GET /api/v1/redraw/<id> once (no permit, no retry).
runtime::Task<Result<RedrawPoll, CloudError>> redraw_status(const Gateway& gateway, std::string task_id);

// Polls until Done or Failed (never Running), or a failure not worth waiting out.
runtime::Task<Result<RedrawPoll, CloudError>> poll_redraw(const Gateway& gateway, std::string task_id);

}  // namespace lurafe::cloud
