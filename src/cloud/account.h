// The reader's account with the translation service: the managed state of the account commands, and
// the reading of the account that they and the end of every sign-in use. Whether the reader counts as
// signed in is worked out at every read from the token held and the service's answer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/sign_in.h"
#include "runtime/task.h"
#include "wire/records/account.h"

namespace lurafe::cloud {

class LurafeContext;

// The managed state of the account commands (parameter name `account`).
class AccountState {
 public:
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::account::AccountState";

  explicit AccountState(std::shared_ptr<LurafeContext> context, OpenBrowser open_browser = open_sign_in_page)
      : context_(std::move(context)), open_browser_(std::move(open_browser)) {}

  const std::shared_ptr<LurafeContext>& context() const noexcept { return context_; }
  const OpenBrowser& open_browser() const noexcept { return open_browser_; }

  // Makes `attempt` the attempt started last and cancels the one before it, if any.
  void replace_sign_in(std::shared_ptr<SignInAttempt> attempt);
  // Takes the attempt started last out and cancels it; false when there was none.
  bool cancel_sign_in();
  // The attempt started last (it stays after its end), or null.
  std::shared_ptr<SignInAttempt> sign_in_task() const;

 private:
  std::shared_ptr<LurafeContext> context_;
  OpenBrowser open_browser_;
  mutable std::mutex sign_in_mutex_;  // never held across a wait, nor with the gateway lock
  std::shared_ptr<SignInAttempt> sign_in_task_;
};

// This computer's name, or none when it cannot be read.
std::optional<std::string> host_name();

// The account as the service reports it now. Never fails: without a token the signed-out shape, with
// nothing sent; a 401 forgets the token it refused (a token saved meanwhile is kept) and gives the
// signed-out shape; any other failure a signed-in shape without account values and a warning. Every
// successful read hands the account's limit to the limiter.
runtime::Task<wire::LurafeAccount> load_account(std::shared_ptr<LurafeContext> context);

}  // namespace lurafe::cloud
