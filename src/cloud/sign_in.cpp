// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/sign_in.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"
#include "cloud/account.h"
#include "cloud/account_records.h"
#include "cloud/context.h"
#include "cloud/reply_reader.h"
#include "cloud/token.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "shell/opener.h"
#include "wire/json_writer.h"
#include "wire/records/account.h"

namespace lurafe::cloud {

namespace {

using std::chrono::seconds;

// Seconds added to the wait on each slow_down reply. With interval 5 and two slow-downs, the waits
// go 5, 10, 15, and later replies keep 15.
constexpr std::uint64_t kSlowDownStep = 5;

// Clamps to the largest uint64 instead of wrapping, so repeated slow-downs can never turn the wait
// back into a short one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Returns null both for a non-object value and for a missing key. A body that did not parse is
// null, so it reads the same as one without the member.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// False when the channel could not take the event, which attempt treats as the page being gone.
bool send_event(const shell::Channel& channel, wire::SignInEvent event) {
  return channel.send(wire::to_json_text(event));
}

// How the attempt ended: signed in, cancelled, or failed with the error the reader is told.
struct Outcome {
  // Left empty both on success and on cancellation; run_sign_in tells these apart by checking the
  // cancellation token itself.
  std::optional<Error> failure;
};

Outcome failed(Error e) { return Outcome{std::move(e)}; }
Outcome failed(const CloudError& e) { return Outcome{e.to_error()}; }

runtime::Task<Result<DeviceCode, CloudError>> request_code(LurafeContext& context) {
  const Gateway gateway = co_await context.share_gateway();
  Request request;
  request.method = Method::Post;
  request.url = gateway.url("/api/auth/device/code");
  request.json = device_code_request_body();
  auto reply = co_await gateway.exchange(std::move(request), Auth::None);
  if (!reply) co_return unexpected(std::move(reply).error());
  auto code = parse_device_code_json(reply->text);
  // The reader's message alone: this call puts nothing in front of it.
  if (!code) co_return unexpected(CloudError::http(reply->status, std::move(code).error()));
  co_return std::move(code).value();
}

// Any status that comes back as a reply goes to read_token_poll, which reads the error code of 4xx
// bodies. So pending and slow_down come back as polls, not as errors.
runtime::Task<Result<TokenPoll, CloudError>> poll_token(LurafeContext& context, const std::string& device_code) {
  const Gateway gateway = co_await context.share_gateway();
  Request request;
  request.method = Method::Post;
  request.url = gateway.url("/api/auth/device/token");
  request.json = device_token_request_body(device_code);
  auto reply = co_await gateway.send(std::move(request), Auth::None);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return read_token_poll(*reply);
}

runtime::Task<Outcome> attempt(std::shared_ptr<LurafeContext> context, const shell::Channel& channel,
                               const OpenBrowser& open_browser, const runtime::CancellationToken& cancelled) {
  // The clock is copied out under a read lock that ends with this block, so no lock is held during
  // the polling waits.
  std::shared_ptr<const Clock> clock;
  {
    auto gateway = co_await context->runtime.read();
    clock = gateway->clock_ptr();
  }
  auto code = co_await request_code(*context);
  if (!code) co_return failed(code.error());
  // Stops before the code reaches the page when cancellation came during the code request.
  if (cancelled.is_cancelled()) co_return Outcome{};

  wire::SignInEvent announce{wire::SignInCode{code->user_code, code->verification_uri_complete}};
  // A page that cannot take the code ends the attempt before the browser is opened or any token is
  // requested.
  if (!send_event(channel, std::move(announce)))
    co_return failed(Error("the sign-in screen closed", Error("the interface's page is gone")));

  // A missing or failing opener is only logged. The code has already been sent to the page, so the
  // attempt goes on polling.
  if (auto opened = open_browser ? open_browser(code->verification_uri_complete)
                                 : Result<void, Error>(unexpected(Error("no browser opener")));
      !opened) {
    log::warn(kSignInLogTarget, "could not open the browser for sign-in", {{"error", opened.error().to_string()}});
  }

  // An interval of 0 would poll without any pause, so it is taken as one second.
  std::uint64_t wait = code->interval == 0 ? 1 : code->interval;
  // The deadline is fixed once from expires_in. With expires_in 0 it equals now, so the first loop
  // check fails with expired_token before any wait or token request.
  const Clock::TimePoint deadline = saturating_deadline(clock->now(), code->expires_in);
  SecretString token;
  for (;;) {
    if (!(clock->now() < deadline)) co_return failed(Error("expired_token"));
    co_await clock->sleep_for(saturating_wait(wait));
    // Cancellation is checked after the wait and again after the request, so a cancelled attempt
    // neither sends another request nor acts on its answer.
    if (cancelled.is_cancelled()) co_return Outcome{};
    auto poll = co_await poll_token(*context, code->device_code);
    if (cancelled.is_cancelled()) co_return Outcome{};
    if (!poll) co_return failed(poll.error());
    if (poll->kind == TokenPoll::Kind::Pending) continue;
    if (poll->kind == TokenPoll::Kind::SlowDown) {
      wait = saturating_add(wait, kSlowDownStep);
      continue;
    }
    // The reason is the service's code as received. A reply that named no code gives an empty
    // reason.
    if (poll->kind == TokenPoll::Kind::Refused) co_return failed(Error(std::move(poll->error)));
    token = std::move(poll->token);
    break;
  }

  {
    auto gateway = co_await context->runtime.write();
    // Checked under the lock: a sign-out that cancelled this attempt and waits for the lock must not
    // find a token saved after it asked.
    if (cancelled.is_cancelled()) co_return Outcome{};
    if (auto saved = save_token(*gateway, std::move(token)); !saved) co_return failed(std::move(saved).error());
  }
  // Runs after the write lock's block has closed, so the lock is not held while the account is
  // loaded.
  wire::LurafeAccount account = co_await load_account(context);
  if (cancelled.is_cancelled()) co_return Outcome{};
  wire::SignInEvent signed_in{wire::SignInSignedIn{std::move(account)}};
  (void)send_event(channel, std::move(signed_in));  // a page gone by now loses the event, nothing else
  co_return Outcome{};
}

// Only an Asio operation_aborted error counts as cancellation. Any other exception, of any type,
// is treated as a real failure.
bool is_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The attempt, with whatever escapes it kept for the caller: a branch of `||` that throws would leave
// the operator waiting for the other one.
runtime::Task<void> caught(std::shared_ptr<LurafeContext> context, shell::Channel channel, OpenBrowser open_browser,
                           runtime::CancellationToken token, std::exception_ptr* escaped) {
  try {
    // Runs run_sign_in and not attempt, so failures still reach the page and the log as they would
    // without the guard.
    co_await run_sign_in(std::move(context), std::move(channel), std::move(open_browser), std::move(token));
  } catch (...) {
    *escaped = std::current_exception();
  }
}

// The attempt raced against its cancellation: once cancelled, the attempt's pending wait is
// abandoned and its frame unwound (releasing every lock it held).
runtime::Task<void> guarded(runtime::CancellationToken token, std::shared_ptr<runtime::Gate> done,
                            std::shared_ptr<LurafeContext> context, shell::Channel channel,
                            OpenBrowser open_browser) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Set by caught when the attempt throws. It lives in this frame, which stays alive until the ||
  // below has completed.
  std::exception_ptr escaped;
  auto work = caught(std::move(context), std::move(channel), std::move(open_browser), token, &escaped);
  co_await (std::move(work) || token.cancelled());
  // The gate opens before any rethrow, so finished() completes even when the attempt ends with an
  // exception.
  done->open();
  // An aborted-operation exception left by the abandoned side is swallowed. Any other exception
  // propagates out of the spawned task.
  if (escaped && !is_cancellation(escaped)) std::rethrow_exception(escaped);
}

}  // namespace

Result<void, Error> open_sign_in_page(std::string_view url) {
  // Addresses refused here never reach the desktop opener.
  if (!address_allowed(url))
    return unexpected(Error(fmt::format("not an https address, nor one of this computer: {}", url)));
  // Built on first use and shared by every later call.
  static const shell::Opener opener({});
  return opener.open_url(url);
}

Result<TokenPoll, CloudError> read_token_poll(const Reply& reply) {
  auto parsed = parse_reply_value(reply.body);
  // A body that fails to parse becomes null, so member() finds neither access_token nor error in
  // it.
  const Json value = parsed ? std::move(parsed).value() : Json(nullptr);
  TokenPoll poll;
  // A 2xx reply is judged only by access_token, and any error member is ignored. So
  // {"error":"authorization_pending"} at status 200 fails with "no access_token".
  if (reply.status >= 200 && reply.status <= 299) {
    const Json* token = member(value, "access_token");
    if (token == nullptr || !token->is_string()) return unexpected(CloudError::http(reply.status, "no access_token"));
    std::string text = token->get<std::string>();
    poll.kind = TokenPoll::Kind::Granted;
    poll.token = SecretString::take(text);
    return poll;
  }
  const Json* error = member(value, "error");
  // Outside 2xx, a missing or non-string error gives an empty code that falls into Refused. An
  // HTML 400, or a 400 carrying only access_token, therefore fails with reason "".
  const std::string code = error != nullptr && error->is_string() ? error->get<std::string>() : std::string();
  if (code == "authorization_pending") {
    poll.kind = TokenPoll::Kind::Pending;
  } else if (code == "slow_down") {
    poll.kind = TokenPoll::Kind::SlowDown;
  } else {
    poll.kind = TokenPoll::Kind::Refused;
    poll.error = code;
  }
  return poll;
}

std::string device_code_request_body() {
  // Built by hand so the keys keep a fixed order and the text stays compact. append_json_string
  // writes each value as a quoted JSON string.
  std::string out = "{\"client_id\":";
  wire::append_json_string(out, kClientId);
  out += "}";
  return out;
}

std::string device_token_request_body(std::string_view device_code) {
  std::string out = "{\"client_id\":";
  wire::append_json_string(out, kClientId);
  out += ",\"device_code\":";
  wire::append_json_string(out, device_code);
  out += ",\"grant_type\":";
  wire::append_json_string(out, kDeviceGrantType);
  out += "}";
  return out;
}

Clock::TimePoint saturating_deadline(Clock::TimePoint now, std::uint64_t secs) noexcept {
  using Rep = Clock::Duration::rep;
  // Clock ticks in one second, for example 1,000,000,000 when the duration counts nanoseconds.
  constexpr auto kPerSecond = static_cast<std::uint64_t>(std::chrono::duration_cast<Clock::Duration>(seconds(1)).count());
  // Ticks left between now and the clock's last instant.
  const Rep room = Clock::TimePoint::max().time_since_epoch().count() - now.time_since_epoch().count();
  // When now is already at the last instant, nothing more fits.
  if (room <= 0) return Clock::TimePoint::max();
  // Comparing secs with room divided by kPerSecond avoids computing secs * kPerSecond, which could
  // overflow. For example, UINT64_MAX seconds exceeds the quotient and gives the last instant.
  if (secs > static_cast<std::uint64_t>(room) / kPerSecond) return Clock::TimePoint::max();
  return now + Clock::Duration(static_cast<Rep>(secs * kPerSecond));
}

Clock::Duration saturating_wait(std::uint64_t secs) noexcept {
  using Rep = Clock::Duration::rep;
  constexpr auto kPerSecond = static_cast<std::uint64_t>(std::chrono::duration_cast<Clock::Duration>(seconds(1)).count());
  // The largest whole number of seconds the duration can hold. Larger requests are clamped to it,
  // so a huge wait is still positive and never above Duration::max.
  const auto most = static_cast<std::uint64_t>(Clock::Duration::max().count()) / kPerSecond;
  return Clock::Duration(static_cast<Rep>((secs > most ? most : secs) * kPerSecond));
}

runtime::Task<void> run_sign_in(std::shared_ptr<LurafeContext> context, shell::Channel channel,
                                OpenBrowser open_browser, runtime::CancellationToken cancelled) {
  Outcome outcome = co_await attempt(std::move(context), channel, open_browser, cancelled);
  // A success, or a cancellation at any point, reports nothing, which keeps a cancelled attempt
  // silent.
  if (!outcome.failure || cancelled.is_cancelled()) co_return;
  const std::string reason = outcome.failure->to_string();
  log::warn(kSignInLogTarget, "Lurafe sign-in failed", {{"error", reason}});
  // The warning and the failed event carry the same reason text.
  wire::SignInEvent failed_event{wire::SignInFailed{reason}};
  (void)send_event(channel, std::move(failed_event));
}

std::shared_ptr<SignInAttempt> SignInAttempt::start(const runtime::Executor& executor,
                                                    std::shared_ptr<LurafeContext> context, shell::Channel channel,
                                                    OpenBrowser open_browser) {
  // The spawned task gets the token and a shared pointer to the gate, not self, and the handle is
  // returned without waiting for the attempt.
  auto self = std::make_shared<SignInAttempt>();
  runtime::spawn(executor,
                 guarded(self->source_.token(), self->done_, std::move(context), std::move(channel), std::move(open_browser)));
  return self;
}

}  // namespace lurafe::cloud
