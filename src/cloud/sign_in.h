// The device-code sign-in: ask the service for a code, show it to the reader and open the verification
// page, then ask at the service's interval whether the reader approved; the token won is saved and the
// account read. Everything an attempt has to say goes out as SignInEvent values on the page's channel
// and as warnings in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "cloud/clock.h"
#include "cloud/error.h"
#include "cloud/gateway.h"
#include "runtime/cancel.h"
#include "runtime/task.h"
#include "shell/ipc.h"

namespace lurafe::cloud {

class LurafeContext;

inline constexpr std::string_view kClientId = "lurafe-desktop";
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view kSignInLogTarget = "lurafe_app::commands::account";

// Opens an address in the reader's browser.
using OpenBrowser = std::function<Result<void, Error>(std::string_view url)>;

// The application's opener for the verification page: only https addresses, or http to a loopback
// host, are handed to the desktop's browser (xdg-open); any other address is refused.
Result<void, Error> open_sign_in_page(std::string_view url);

// One answer to the token request.
struct TokenPoll {
  enum class Kind : std::uint8_t { Pending, SlowDown, Refused, Granted };
  Kind kind = Kind::Pending;
  std::string error;   // Refused: the service's error code as received ("" when it named none)
  SecretString token;  // Granted: the access token exactly as received
};

// Reads a token reply: `error` outside 2xx, `access_token` inside. A body that is not JSON counts as
// null. A 2xx reply without a textual access_token is CloudError::Http "no access_token".
Result<TokenPoll, CloudError> read_token_poll(const Reply& reply);

// The request bodies, compact.
std::string device_code_request_body();
std::string device_token_request_body(std::string_view device_code);

// `now` plus the seconds, or the clock's last instant when that does not fit.
Clock::TimePoint saturating_deadline(Clock::TimePoint now, std::uint64_t seconds) noexcept;
// The wait before the next token request: `interval` (0 taken as 1) plus 5 s per slow-down, capped so
// that it fits a duration.
Clock::Duration saturating_wait(std::uint64_t seconds) noexcept;

// One attempt, run to its end. It stops silently (no event, no warning) once `cancelled` is cancelled,
// at its next suspension point; it never throws but for that cancellation.
runtime::Task<void> run_sign_in(std::shared_ptr<LurafeContext> context, shell::Channel channel,
                                OpenBrowser open_browser, runtime::CancellationToken cancelled);

// The handle of a running attempt: starting one spawns it on the executor; cancelling makes it stop
// at its next suspension point. Cancelling an ended attempt does nothing.
class SignInAttempt {
 public:
  static std::shared_ptr<SignInAttempt> start(const runtime::Executor& executor,
                                              std::shared_ptr<LurafeContext> context, shell::Channel channel,
                                              OpenBrowser open_browser);
  void cancel() noexcept { source_.cancel(); }
  bool cancelled() const noexcept { return source_.is_cancelled(); }
  // Completes when the attempt's task has ended (for tests).
  runtime::Task<void> finished() const { return done_->wait(); }

 private:
  runtime::CancellationSource source_;
  std::shared_ptr<runtime::Gate> done_ = std::make_shared<runtime::Gate>();
};

}  // namespace lurafe::cloud
