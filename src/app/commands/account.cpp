// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/account.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cloud/account.h"
#include "cloud/context.h"
#include "cloud/limiter.h"
#include "cloud/models.h"
#include "cloud/sign_in.h"
#include "cloud/status.h"
#include "cloud/token.h"
#include "wire/json_writer.h"
#include "wire/records/account.h"

namespace lurafe::app::commands {

namespace {

using cloud::AccountState;

// Record replies are written by the wire layer's writer, so fields keep that writer's order rather
// than the sorted key order of nlohmann::json.
template <class T>
shell::IpcReply record_reply(const T& record) {
  return text_reply(wire::to_json_text(record));
}

// load_account yields a record even when signed out or when the service fails (signed_in false, or
// null figures), so this body has no error branch.
runtime::Task<shell::IpcReply> get_account(Call& call) {
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  const wire::LurafeAccount value = co_await cloud::load_account(account->context());
  co_return record_reply(value);
}

// Arguments are read in order and the first failure is the answer, so a bad "onEvent" is reported
// before a missing account state. The reply is null at once; progress reaches the page only over
// the channel.
runtime::Task<shell::IpcReply> sign_in(Call& call) {
  shell::Channel channel = LURAFE_ARG(call.channel("onEvent"));
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  // Started first, then the one before is cancelled: it stops at its next suspension point.
  auto attempt = cloud::SignInAttempt::start(call.handle().executor(), account->context(), std::move(channel),
                                             account->open_browser());
  account->replace_sign_in(std::move(attempt));
  co_return null_reply();
}

// The attempt is cancelled before the token is dropped, so a pending attempt cannot sign the
// reader in again afterwards. `forgot` is declared outside the block so that the gateway's write
// guard is released before the reply is built.
runtime::Task<shell::IpcReply> sign_out(Call& call) {
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  account->cancel_sign_in();
  Result<void, Error> forgot;
  {
    auto gateway = co_await account->context()->runtime.write();
    forgot = cloud::forget_token(*gateway);
  }
  co_return reply_of(forgot);
}

// "refresh" is required, so an empty body answers with an error that names it.
runtime::Task<shell::IpcReply> get_models(Call& call) {
  const bool refresh = LURAFE_ARG(call.arg<bool>("refresh"));
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  cloud::LurafeContext& context = *account->context();
  auto models = co_await cloud::fetch_models(context, refresh);
  // A failed fetch or refresh answers with the error. The tests show that the cached list still
  // serves later calls that do not refresh.
  if (!models) co_return error_reply(models.error().to_error());
  std::optional<std::string> reader_default;
  {
    // The default is copied out under the shared guard, and the guard is dropped before the reply
    // is built.
    auto settings = co_await context.settings.read();
    reader_default = settings->default_model;
  }
  co_return record_reply(cloud::translation_models(*models, std::move(reader_default)));
}

runtime::Task<shell::IpcReply> set_default_model(Call& call) {
  // A missing or null "model" clears the default. The name is not checked against the catalogue.
  std::optional<std::string> model = LURAFE_ARG(call.optional_arg<std::string>("model"));
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  cloud::LurafeContext& context = *account->context();
  {
    auto settings = co_await context.settings.write();
    settings->default_model = std::move(model);
  }
  // The save runs after the write guard is gone. If it fails, the reply is the error, but the new
  // value stays set in memory.
  co_return reply_of(co_await context.save_settings());
}

runtime::Task<shell::IpcReply> get_service_status(Call& call) {
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  // service_status always produces a status, reporting "unreachable" when the service cannot be
  // read, so it needs no error reply.
  const wire::ServiceStatus status = co_await cloud::service_status(*account->context());
  co_return record_reply(status);
}

// This is shared by get_concurrency and set_concurrency, so both answer with the same record.
// server_limit is present only when the service gave one. It is clamped to UINT32_MAX before
// narrowing, so a very large value cannot wrap.
runtime::Task<wire::ConcurrencySetting> concurrency_setting(cloud::LurafeContext& context) {
  auto gateway = co_await context.runtime.read();
  const auto& limiter = gateway->limiter();
  wire::ConcurrencySetting out;
  out.requests = static_cast<std::uint32_t>(limiter->limit());  // always 1 to 5
  out.max = static_cast<std::uint32_t>(cloud::kMaxConcurrency);
  if (auto server = limiter->server_limit())
    out.server_limit = static_cast<std::uint32_t>(std::min<std::size_t>(*server, UINT32_MAX));
  co_return out;
}

runtime::Task<shell::IpcReply> get_concurrency(Call& call) {
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  const wire::ConcurrencySetting setting = co_await concurrency_setting(*account->context());
  co_return record_reply(setting);
}

runtime::Task<shell::IpcReply> set_concurrency(Call& call) {
  const std::uint32_t requests = LURAFE_ARG(call.arg<std::uint32_t>("requests"));
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  cloud::LurafeContext& context = *account->context();
  {
    // The limiter guards its own numbers: the shared side of the gateway lock is enough.
    auto gateway = co_await context.runtime.read();
    // The limiter clamps the request. In the tests, 0 becomes 1, 9 becomes 5 and 3 stays 3.
    gateway->set_limit_of(requests);
  }
  // On a failed save the new limit already applies, but the page gets the error. On success it
  // gets the limit read back, so it sees the clamped value, not the one it asked for.
  if (auto saved = co_await context.save_settings(); !saved) co_return error_reply(saved.error());
  const wire::ConcurrencySetting setting = co_await concurrency_setting(context);
  co_return record_reply(setting);
}

runtime::Task<shell::IpcReply> get_keep_sound_effects(Call& call) {
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  bool keep = false;
  {
    auto settings = co_await account->context()->settings.read();
    keep = settings->keep_sound_effects;
  }
  // A bare JSON boolean is written as literal text, with no serializer.
  co_return text_reply(keep ? "true" : "false");
}

runtime::Task<shell::IpcReply> set_keep_sound_effects(Call& call) {
  const bool keep = LURAFE_ARG(call.arg<bool>("keep"));
  auto account = LURAFE_ARG(call.state<AccountState>("account"));
  cloud::LurafeContext& context = *account->context();
  {
    auto settings = co_await context.settings.write();
    settings->keep_sound_effects = keep;
  }
  co_return reply_of(co_await context.save_settings());
}

}  // namespace

// These strings are the exact command names the page calls. A key missing here is answered by the
// dispatcher as not found.
void register_account_commands(CommandTable& table) {
  table.set("get_account", &get_account);
  table.set("sign_in", &sign_in);
  table.set("sign_out", &sign_out);
  table.set("get_models", &get_models);
  table.set("set_default_model", &set_default_model);
  table.set("get_service_status", &get_service_status);
  table.set("get_concurrency", &get_concurrency);
  table.set("set_concurrency", &set_concurrency);
  table.set("get_keep_sound_effects", &get_keep_sound_effects);
  table.set("set_keep_sound_effects", &set_keep_sound_effects);
}

}  // namespace lurafe::app::commands
