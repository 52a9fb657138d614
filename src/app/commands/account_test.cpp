#include "app/commands/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/commands/command_test_support.h"
#include "base/test_support.h"
#include "cloud/account.h"
#include "cloud/clock.h"
#include "cloud/context.h"
#include "cloud/gateway.h"
#include "cloud/standin_support.h"
#include "cloud/token.h"
#include "log/capture.h"
#include "log/console.h"
#include "log/subscriber.h"

namespace lurafe::app::testing {
namespace {

namespace fs = std::filesystem;

struct AccountCommands : CommandTest {
  cloud::testing::StandIn standin;
  fs::path config = dir.path() / "config";
  fs::path data = config / "net.lurafe.desktop";
  std::shared_ptr<cloud::LurafeContext> context;
  std::vector<std::string> opened;
  log::CapturedLog log_capture{"", 400};

  // The config home is redirected first, so the token file is written and read under `data`. The
  // destructor removes the variable again so that it does not leak into other tests.
  AccountCommands() {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    app.set_channels(hub);
    cloud::GatewayOptions options;
    options.base_address = standin.url();
    options.clock = std::make_shared<cloud::ScaledClock>(50.0);  // sign-in waits of a second take 20 ms
    auto gateway = cloud::Gateway::create("1.0.21", options);
    EXPECT_TRUE(gateway);
    context = std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
    // block_on runs the settings load to completion before any command is called.
    rt.block_on(context->load_settings(data / "settings.json"));
    // The opener records each address and reports success, so a test can compare the opened
    // address with the one in the code event.
    states.manage(std::make_shared<cloud::AccountState>(context, [this](std::string_view url) -> Result<void, Error> {
      opened.emplace_back(url);
      return {};
    }));
    commands::register_account_commands(table);
  }
  ~AccountCommands() override { ::unsetenv("XDG_CONFIG_HOME"); }

  std::string logged() { return log_capture.text(); }
  std::size_t requests(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : standin.log()) n += r["path"] == path;
    return n;
  }
  nlohmann::json json(const std::string& name, std::string body = "{}") {
    auto reply = call(name, std::move(body));
    return nlohmann::json::parse(reply.text);
  }
  // Waits for the page to have received `count` events on the channel.
  std::vector<nlohmann::json> events(std::uint32_t channel, std::size_t count) {
    // Polls up to 1000 times at 10 ms, about 10 s in all, and returns whatever has arrived. The
    // caller then asserts the count it expected.
    for (int i = 0; i < 1000 && hub->on(channel).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<nlohmann::json> out;
    for (const auto& e : hub->on(channel)) out.push_back(nlohmann::json::parse(e));
    return out;
  }
  // This is the expected "device" field: the host name, or an empty string when it cannot be read.
  std::string device() { return cloud::host_name().value_or(""); }
  // Places a token both in the gateway, under its write guard, and in the token file. This
  // produces the state after a sign-in without running one.
  void hold_token(const std::string& token) {
    auto set = [](cloud::LurafeContext* c, std::string t) -> runtime::Task<void> {
      auto gateway = co_await c->runtime.write();
      gateway->set_token(SecretString(t));
    };
    rt.block_on(set(context.get(), token));
    ASSERT_TRUE(cloud::write_token_file(token));
  }
};

TEST_F(AccountCommands, SignedOutSendsNothing) {
  // While signed out, get_account answers without asking /api/v1/me, and sign_out with nothing to
  // forget still answers null.
  EXPECT_EQ(answer("get_account", "{}"),
            R"({"signed_in":false,"email":null,"credits":null,"base_only_credits":null,"device":)" +
                nlohmann::json(device()).dump() + "}");
  EXPECT_EQ(requests("/api/v1/me"), 0u);
  EXPECT_EQ(answer("sign_out", "{}"), "null");  // no token, no file
}

TEST_F(AccountCommands, SignInThenAccountAndLimit) {
  // Before sign-in the limit is 5 with no server limit. After sign-in the account's limit of 3
  // shows as server_limit while requests stays 5.
  EXPECT_EQ(answer("get_concurrency", "{}"), R"({"requests":5,"max":5,"server_limit":null})");
  EXPECT_EQ(answer("sign_in", R"({"onEvent":"__CHANNEL__:5"})"), "null");
  // Two events arrive: first the code event carrying the address given to the opener, then
  // signed_in with the account.
  auto got = events(5, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["type"], "code");
  EXPECT_EQ(opened, std::vector<std::string>{got[0]["url"].get<std::string>()});
  EXPECT_EQ(got[1]["type"], "signed_in");
  EXPECT_EQ(got[1]["account"]["email"], "reader@example.invalid");
  EXPECT_EQ(answer("get_account", "{}"),
            R"({"signed_in":true,"email":"reader@example.invalid","credits":100.0,"base_only_credits":20.0,"device":)" +
                nlohmann::json(device()).dump() + "}");
  // The account's limit reached the limiter.
  EXPECT_EQ(answer("get_concurrency", "{}"), R"({"requests":5,"max":5,"server_limit":3})");
  struct stat st {};
  ASSERT_EQ(::stat((data / "device-token").c_str(), &st), 0);
  // The token file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No token in the log.
  auto token = cloud::read_token_file();
  ASSERT_TRUE(token && *token);
  // The token text must never appear in the captured log.
  EXPECT_EQ(logged().find(std::string((*token)->reveal())), std::string::npos);
  // Signing out forgets it in memory and on disk.
  EXPECT_EQ(answer("sign_out", "{}"), "null");
  EXPECT_FALSE(fs::exists(data / "device-token"));
  EXPECT_EQ(json("get_account")["signed_in"], false);
}

TEST_F(AccountCommands, RefusedTokenIsForgotten) {
  hold_token("not-issued");
  EXPECT_EQ(json("get_account")["signed_in"], false);
  EXPECT_FALSE(fs::exists(data / "device-token"));
  standin.clear_log();
  EXPECT_EQ(json("get_account")["signed_in"], false);
  EXPECT_EQ(requests("/api/v1/me"), 0u);
}

// A 503 from /api/v1/me keeps the reader signed in with unknown figures, and keeps the token and
// the last server limit. Only an account answer without a limit clears that limit.
TEST_F(AccountCommands, ServiceDownKeepsTheToken) {
  hold_token(standin.issue_token());
  ASSERT_EQ(json("get_account")["signed_in"], true);  // server limit 3 now
  standin.script("GET /api/v1/me", nlohmann::json::array({nlohmann::json{{"status", 503}, {"body", "down"}}}));
  auto account = json("get_account");
  EXPECT_EQ(account["signed_in"], true);
  EXPECT_TRUE(account["email"].is_null() && account["credits"].is_null() && account["base_only_credits"].is_null());
  EXPECT_NE(logged().find("could not load the Lurafe account"), std::string::npos) << logged();
  EXPECT_TRUE(fs::exists(data / "device-token"));
  EXPECT_EQ(json("get_concurrency")["server_limit"], 3);  // the last limit stays
  // A later account without a limit clears it.
  standin.account({{"concurrency", nullptr}});
  EXPECT_EQ(json("get_account")["signed_in"], true);
  EXPECT_TRUE(json("get_concurrency")["server_limit"].is_null());
}

TEST_F(AccountCommands, SignOutDuringAnAttempt) {
  // Manual approval holds the attempt after its code event. Approving after sign_out must bring no
  // further event and no sign-in.
  standin.account({{"manual_approval", true}});
  EXPECT_EQ(answer("sign_in", R"({"onEvent":"__CHANNEL__:6"})"), "null");
  ASSERT_EQ(events(6, 1).size(), 1u);
  EXPECT_EQ(answer("sign_out", "{}"), "null");
  standin.control("POST", "/_standin/approve", R"({"user_code":"STND-0001"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(hub->on(6).size(), 1u);  // no SignedIn, no Failed
  EXPECT_EQ(json("get_account")["signed_in"], false);
}

TEST_F(AccountCommands, TwoSignInsTheFirstStops) {
  // The second sign_in cancels the first. Approving both codes signs in through channel 8 only,
  // and channel 7 keeps just its code event.
  standin.account({{"manual_approval", true}});
  EXPECT_EQ(answer("sign_in", R"({"onEvent":"__CHANNEL__:7"})"), "null");
  ASSERT_EQ(events(7, 1).size(), 1u);
  EXPECT_EQ(answer("sign_in", R"({"onEvent":"__CHANNEL__:8"})"), "null");
  ASSERT_EQ(events(8, 1).size(), 1u);
  standin.control("POST", "/_standin/approve", R"({"user_code":"STND-0001"})");
  standin.control("POST", "/_standin/approve", R"({"user_code":"STND-0002"})");
  auto second = events(8, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1]["type"], "signed_in");
  EXPECT_EQ(hub->on(7).size(), 1u);
}

TEST_F(AccountCommands, ModelsAreCachedUntilRefreshed) {
  // The catalogue is fetched once and then cached, and it is requested without an Authorization
  // header. An empty array counts as an unexpected response, and that failed refresh leaves the
  // cached answer unchanged.
  auto models = json("get_models", R"({"refresh":false})");
  ASSERT_EQ(models["models"].size(), 2u);
  EXPECT_TRUE(models["reader_default"].is_null());
  const std::string first = answer("get_models", R"({"refresh":false})");
  EXPECT_EQ(first.rfind(R"({"models":[{"id":)", 0), 0u) << first;
  EXPECT_NE(first.find(R"(],"default":)"), std::string::npos) << first;
  EXPECT_NE(first.find(R"(,"reader_default":null})"), std::string::npos) << first;
  EXPECT_EQ(requests("/api/v1/models"), 1u);
  // No token was sent for the catalogue.
  for (const auto& r : standin.log()) {
    if (r["path"] == "/api/v1/models") {
      EXPECT_FALSE(r["headers"].contains("Authorization"));
    }
  }
  standin.script("GET /api/v1/models", nlohmann::json::array({nlohmann::json{{"status", 200}, {"body", "[]"}}}));
  const std::string failed = answer("get_models", R"({"refresh":true})");
  EXPECT_NE(failed.find("returned 200: unexpected response: "), std::string::npos) << failed;
  EXPECT_EQ(answer("get_models", R"({"refresh":false})"), first);  // the cached list stays
  EXPECT_EQ(requests("/api/v1/models"), 2u);

  // set_default_model accepts a name the catalogue lacks and writes it to settings.json. An empty
  // body clears it again.
  EXPECT_EQ(answer("set_default_model", R"({"model":"no-such-model"})"), "null");
  EXPECT_EQ(json("get_models", R"({"refresh":false})")["reader_default"], "no-such-model");
  EXPECT_NE(test::read_text(data / "settings.json").find(R"("default_model":"no-such-model")"), std::string::npos);
  EXPECT_EQ(answer("set_default_model", "{}"), "null");  // missing is null
  EXPECT_TRUE(json("get_models", R"({"refresh":false})")["reader_default"].is_null());
  EXPECT_NE(answer("get_models", "{}").find("refresh"), std::string::npos);  // required argument
}

TEST_F(AccountCommands, StatusIsUnreachableWhenTheServiceIsNot) {
  EXPECT_EQ(answer("get_service_status", "{}"), R"({"imaging":"ok","since":"2026-01-01T00:00:00Z"})");
  const nlohmann::json replies = nlohmann::json::array(
      {nlohmann::json{{"status", 503}, {"body", R"({"imaging":"busy","since":"x"})"}},
       nlohmann::json{{"status", 200}, {"body", R"({"imaging":"ok","since":null})"}},
       nlohmann::json{{"status", 200}, {"body", "not json"}},
       nlohmann::json{{"status", 200}, {"body", R"({"imaging":"sideways","since":"now"})"}}});
  // The first three scripted replies are a 503, a null "since" and unparseable text, and each
  // reports "unreachable". An unknown imaging value with a time is passed through as given.
  standin.script("GET /api/v1/status", replies);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(answer("get_service_status", "{}"), R"({"imaging":"unreachable","since":null})");
  EXPECT_EQ(answer("get_service_status", "{}"), R"({"imaging":"sideways","since":"now"})");
  EXPECT_NE(logged().find(std::string(cloud::service_host()) + "'s status is not known"), std::string::npos) << logged();
}

TEST_F(AccountCommands, ConcurrencyAndSoundEffectsAreSaved) {
  // Each pair is the requested limit and the value the limiter keeps. The kept value must also
  // appear in settings.json.
  const std::pair<int, int> cases[] = {{0, 1}, {9, 5}, {3, 3}};
  for (auto [asked, kept] : cases) {
    EXPECT_EQ(json("set_concurrency", fmt::format(R"({{"requests":{}}})", asked))["requests"], kept) << asked;
    EXPECT_NE(test::read_text(data / "settings.json").find(fmt::format(R"("concurrency":{})", kept)), std::string::npos);
  }
  EXPECT_EQ(answer("get_keep_sound_effects", "{}"), "false");
  EXPECT_EQ(answer("set_keep_sound_effects", R"({"keep":true})"), "null");
  EXPECT_EQ(answer("get_keep_sound_effects", "{}"), "true");
  // The whole settings file is compared, which fixes its field order and the defaults written for
  // untouched settings.
  EXPECT_EQ(test::read_text(data / "settings.json"),
            R"({"keep_sound_effects":true,"concurrency":3,"default_model":null,"fonts":{"added":[],"defaults":{}}})");
  // Arguments of the wrong type are refused before the body runs.
  EXPECT_NE(answer("set_concurrency", R"({"requests":-1})").find("invalid args `requests`"), std::string::npos);
  EXPECT_NE(answer("set_keep_sound_effects", R"({"keep":1})").find("invalid args `keep`"), std::string::npos);
  EXPECT_NE(answer("sign_in", R"({"onEvent":"nope"})").find("onEvent"), std::string::npos);
}

using WithoutAccountState = CommandTest;

TEST_F(WithoutAccountState, CommandsFailWithTheFramesMessage) {
  // Without a managed AccountState, each body answers with the not-managed message for the
  // parameter "account" and its own command name.
  commands::register_account_commands(table);
  for (const char* name : {"get_account", "sign_out", "get_concurrency", "get_service_status"}) {
    EXPECT_EQ(answer(name, "{}"), wire::state_not_managed("account", name)) << name;
  }
}

}  // namespace
}  // namespace lurafe::app::testing
