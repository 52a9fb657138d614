/*
 * Follows a started redraw task until it yields an image, a failure or runs out of time.
 * redraw_status makes one GET of the task and sorts the reply. A 202 means still running and a 2xx
 * image is the result. A non-2xx reply becomes a classified error, and any other 2xx reply is read
 * as a failure record. poll_redraw sleeps before each status request, races that sleep and request
 * against the time left to one fixed deadline, and gives the unconfirmed-result failure at that
 * deadline or after too many retriable errors in a row.
 */
#include "cloud/redraw.h"

#include <algorithm>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "cloud/reply_reader.h"

namespace lurafe::cloud {

RedrawFailed unconfirmed_result_error(std::string_view task_id) {
  // Marked as not refunded, since nothing about the task's outcome was confirmed.
  return RedrawFailed{fmt::format("Result not confirmed (task {}). Check this task before starting again.", task_id),
                      false};
}

runtime::Task<Result<RedrawPoll, CloudError>> redraw_status(const Gateway& gateway, std::string task_id) {
  Request request;
  request.method = Method::Get;
  request.url = gateway.url("/api/v1/redraw/" + task_id);
  // The limit is image-sized because a finished task's reply is the image itself.
  request.body_limit = kImageReplyLimit;
  auto reply = co_await gateway.send(std::move(request), Auth::DeviceToken);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->status == 202) co_return RedrawPoll(RedrawRunning{});
  const bool ok = reply->status >= 200 && reply->status <= 299;
  const std::string& type = reply->content_type;
  // Only a 2xx reply whose content type starts with `image/` counts as done, and that type is kept
  // with the bytes.
  if (ok && type.size() >= 6 && type.starts_with("image/"))
    co_return RedrawPoll(RedrawDone{std::move(reply->body), type});
  // Everything else is text, and a JSON reply is capped like every other JSON reply.
  if (reply->body.size() > kJsonReplyLimit)
    co_return unexpected(CloudError::network(
        fmt::format("error reading the reply: the body is larger than {} bytes", kJsonReplyLimit)));
  std::string text = decode_reply_text(reply->body, type);
  // A non-2xx reply is sorted by its status and decoded text.
  if (!ok) co_return unexpected(classify_reply_error(reply->status, text));
  auto value = parse_plain_value(text);
  // A 2xx reply that is not an image is a failure. It starts as "failed" and refunded, and a
  // string `error` or a boolean `refunded` replaces those. Text that is not a JSON object keeps
  // both defaults.
  RedrawFailed failed{"failed", true};
  if (value && value->is_object()) {
    if (auto e = value->find("error"); e != value->end() && e->is_string()) failed.reason = e->get<std::string>();
    if (auto r = value->find("refunded"); r != value->end() && r->is_boolean()) failed.refunded = r->get<bool>();
  }
  co_return RedrawPoll(std::move(failed));
}

runtime::Task<Result<RedrawPoll, CloudError>> poll_redraw(const Gateway& gateway, std::string task_id) {
  using namespace boost::asio::experimental::awaitable_operators;
  const Clock& clock = gateway.clock();
  const auto deadline = clock.now() + kRedrawDeadline;
  Clock::Duration interval = kRedrawFirstWait;
  unsigned errors = 0;
  for (;;) {
    auto now = clock.now();
    // The deadline is fixed once before the loop, so neither waits nor errors extend it.
    if (now >= deadline) co_return RedrawPoll(unconfirmed_result_error(task_id));
    auto attempt = [&]() -> runtime::Task<Result<RedrawPoll, CloudError>> {
      co_await clock.sleep_for(interval);
      co_return co_await redraw_status(gateway, task_id);
    };
    auto raced = co_await (attempt() || clock.sleep_for(deadline - now));
    // Index 1 means the time left ran out first; the pending sleep or request was cancelled and
    // the result is unconfirmed.
    if (raced.index() == 1) co_return RedrawPoll(unconfirmed_result_error(task_id));
    auto result = std::get<0>(std::move(raced));
    if (result) {
      if (std::holds_alternative<RedrawRunning>(*result)) {
        // A running reply resets both the error count and the wait, so only errors in a row count.
        errors = 0;
        interval = kRedrawFirstWait;
        continue;
      }
      co_return result;
    }
    // A non-retriable error ends polling and is returned unchanged.
    if (!result.error().is_retriable()) co_return result;
    if (++errors >= kRedrawMaxErrors) co_return RedrawPoll(unconfirmed_result_error(task_id));
    // Each retriable error doubles the wait before the next request, W then 2W then 4W, but never
    // above kRedrawMaxWait.
    interval = std::min<Clock::Duration>(interval * 2, kRedrawMaxWait);
  }
}

}  // namespace lurafe::cloud
