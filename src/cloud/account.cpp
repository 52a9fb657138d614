// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/account.h"

#include <unistd.h>

#include <climits>
#include <utility>

#include "cloud/account_records.h"
#include "cloud/context.h"
#include "cloud/gateway.h"
#include "cloud/token.h"
#include "log/log.h"

namespace lurafe::cloud {

void AccountState::replace_sign_in(std::shared_ptr<SignInAttempt> attempt) {
  std::shared_ptr<SignInAttempt> previous;
  {
    std::lock_guard lock(sign_in_mutex_);
    previous = std::exchange(sign_in_task_, std::move(attempt));
  }
  if (previous) previous->cancel();
}

bool AccountState::cancel_sign_in() {
  std::shared_ptr<SignInAttempt> previous;
  {
    std::lock_guard lock(sign_in_mutex_);
    previous = std::exchange(sign_in_task_, nullptr);
  }
  if (!previous) return false;
  previous->cancel();
  return true;
}

std::shared_ptr<SignInAttempt> AccountState::sign_in_task() const {
  std::lock_guard lock(sign_in_mutex_);
  return sign_in_task_;
}

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

runtime::Task<wire::LurafeAccount> load_account(std::shared_ptr<LurafeContext> context) {
  wire::LurafeAccount account;
  SecretString used;
  Result<Me, CloudError> me = unexpected(CloudError::unauthorized());
  {
    const Gateway gateway = co_await context->share_gateway();
    if (gateway.token() == nullptr) {
      account.device = host_name();
      co_return account;
    }
    used = *gateway.token();
    me = co_await gateway.call_json<Me>(Method::Get, "/api/v1/me", std::nullopt, Auth::DeviceToken, &parse_me_json);
    if (me) gateway.limiter()->set_server_limit(me->concurrency);
  }
  if (me) {
    account.signed_in = true;
    account.email = std::move(me->user.email);
    account.credits = me->credits;
    account.base_only_credits = me->base_only_credits;
  } else if (me.error().kind() == CloudError::Kind::Unauthorized) {
    // Not an upgrade of the read lock: others may use the gateway in between, and a sign-in may have
    // saved a new token by then, which stays.
    auto gateway = co_await context->runtime.write();
    if (auto forgot = forget_refused_token(*gateway, used); !forgot)
      log::warn(kSignInLogTarget, "could not forget the expired sign-in", {{"error", forgot.error().to_string()}});
  } else {
    account.signed_in = true;
    log::warn(kSignInLogTarget, "could not load the Lurafe account", {{"error", me.error().message()}});
  }
  account.device = host_name();
  co_return account;
}

}  // namespace lurafe::cloud
