// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/sign_in.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "cloud/account.h"
#include "cloud/context.h"
#include "cloud/gateway.h"
#include "cloud/standin_support.h"
#include "cloud/token.h"
#include "log/capture.h"
#include "log/console.h"
#include "log/subscriber.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::cloud {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Time that moves only by the waits asked for: each wait is recorded, moves now() on at once and
// still suspends (so cancellation can reach it).
class ManualClock final : public Clock {
 public:
  // Starts at the clock's epoch and moves only through sleep_for.
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  runtime::Task<void> sleep_for(Duration d) const override {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(d);
      // Saturates at TimePoint::max instead of overflowing, so even a clamped maximum wait leaves
      // now() valid.
      now_ = d > TimePoint::max() - now_ ? TimePoint::max() : now_ + d;
    }
    co_await runtime::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<Duration> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  // Mutable so the const Clock interface can record waits. The mutex guards both fields because
  // the runtime runs two worker threads.
  mutable std::mutex mu_;
  mutable TimePoint now_{};
  mutable std::vector<Duration> waits_;
};

// Collects every sent event as parsed JSON, whatever the channel id, so two attempts on channels 1
// and 2 share one list. broken makes each send fail, like a page that is gone.
struct Hub : shell::ChannelHub {
  std::mutex mu;
  std::vector<nlohmann::json> events;
  bool broken = false;
  bool send(std::uint32_t, std::string json) override {
    std::lock_guard lock(mu);
    if (broken) return false;
    events.push_back(nlohmann::json::parse(json));
    return true;
  }
  // Returns a copy and leaves the list in place, so repeated calls in the polling loops see it
  // grow.
  std::vector<nlohmann::json> take() {
    std::lock_guard lock(mu);
    return events;
  }
  void clear() {
    std::lock_guard lock(mu);
    events.clear();
  }
};

using Warnings = log::CapturedLog;

struct SignIn : ::testing::Test {
  test::TempDir home{"lurafe-signin"};
  testing::StandIn standin;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<LurafeContext> context;
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::vector<std::string> opened;
  std::mutex opened_mu;

  SignIn() {
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    GatewayOptions options;
    options.base_address = standin.url();
    // The gateway hands attempt this clock through clock_ptr(), so polling waits are recorded and
    // skipped rather than slept.
    options.clock = clock;
    auto gateway = Gateway::create("1.0.21", options);
    // A constructor cannot use ASSERT, so a gateway that fails to build ends the run.
    if (!gateway) std::abort();
    context = std::make_shared<LurafeContext>(std::move(gateway).value());
  }
  ~SignIn() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Records each address before answering. With fails set it then returns an error, as a desktop
  // without a browser would.
  OpenBrowser recording_opener(bool fails = false) {
    return [this, fails](std::string_view url) -> Result<void, Error> {
      std::lock_guard lock(opened_mu);
      opened.emplace_back(url);
      if (fails) return unexpected(Error("no browser here"));
      return {};
    };
  }
  // One attempt to its end; the events it sent.
  std::vector<nlohmann::json> run(OpenBrowser opener) {
    hub->clear();
    // A default token that is never cancelled, on channel 7. The hub is cleared first, so only
    // this attempt's events are returned.
    runtime::testing::run(rt, run_sign_in(context, shell::Channel(hub, 7), std::move(opener), {}));
    return hub->take();
  }
  std::size_t token_requests() {
    std::size_t n = 0;
    for (const auto& r : standin.log()) n += r["path"] == "/api/auth/device/token";
    return n;
  }
  bool holds_token() {
    // Reads the held token under the runtime's read lock.
    auto check = [](LurafeContext* c) -> runtime::Task<bool> {
      auto gateway = co_await c->runtime.read();
      co_return gateway->token() != nullptr;
    };
    return rt.block_on(check(context.get()));
  }
  static std::string reply(const nlohmann::json& event, const char* key) { return event[key].get<std::string>(); }
};

TEST_F(SignIn, CodeThenSignedInWithTheAccount) {
  standin.account({{"interval", 0}});
  auto events = run(recording_opener());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "code");
  EXPECT_EQ(events[0]["user_code"], "STND-0001");
  const std::string url = events[0]["url"];
  EXPECT_EQ(url, standin.url() + "/device?code=STND-0001");
  EXPECT_EQ(opened, std::vector<std::string>{url});
  EXPECT_EQ(events[1]["type"], "signed_in");
  EXPECT_EQ(events[1]["account"]["signed_in"], true);
  EXPECT_EQ(events[1]["account"]["email"], "reader@example.invalid");
  EXPECT_EQ(events[1]["account"]["credits"], 100.0);
  // interval 0 is one second; the stand-in approves at the second request, each one wait later.
  EXPECT_EQ(clock->waits(), (std::vector<Clock::Duration>{seconds(1), seconds(1)}));
  EXPECT_EQ(token_requests(), 2u);
  // The requests are compact with the keys in order; the token was kept, in the file as well.
  auto log = standin.log();
  EXPECT_EQ(log[0]["body"], R"({"client_id":"lurafe-desktop"})");
  EXPECT_EQ(log[1]["body"],
            R"({"client_id":"lurafe-desktop","device_code":"standin-device-code-0001","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_TRUE(holds_token());
  auto stored = read_token_file();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->reveal().substr(0, 21), "standin-device-token-");
}

TEST_F(SignIn, SlowDownGrowsTheWait) {
  standin.account({{"interval", 5}, {"manual_approval", true}});
  const nlohmann::json slow = {{"status", 400}, {"body", R"({"error":"slow_down"})"}};
  const nlohmann::json pending = {{"status", 400}, {"body", R"({"error":"authorization_pending"})"}};
  const nlohmann::json denied = {{"status", 400}, {"body", R"({"error":"access_denied"})"}};
  // The first wait is the interval, 5. Each slow_down adds 5 (10, then 15), pending keeps 15, and
  // access_denied ends the attempt with that code as its reason.
  standin.script("POST /api/auth/device/token", {slow, slow, pending, denied});
  Warnings warnings("", 400);
  auto events = run(recording_opener());
  EXPECT_EQ(clock->waits(), (std::vector<Clock::Duration>{seconds(5), seconds(10), seconds(15), seconds(15)}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (nlohmann::json{{"type", "failed"}, {"reason", "access_denied"}}));
  EXPECT_NE(warnings.text().find("Lurafe sign-in failed"), std::string::npos) << warnings.text();
  EXPECT_FALSE(holds_token());
}

TEST_F(SignIn, ExpiresBeforeAnyTokenRequest) {
  // With expires_in 0 the code is still announced and the browser opened, but the deadline has
  // already passed at the first loop check.
  standin.account({{"expires_in", 0}});
  auto events = run(recording_opener());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "code");
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(events[1]["reason"], "expired_token");
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_TRUE(clock->waits().empty());
}

TEST_F(SignIn, TokenReplies) {
  const std::string host(service_host());
  struct Case {
    nlohmann::json reply;
    std::string reason;
  };
  // Each reply is the first and only token answer. Outside 2xx only error is read, so the non-JSON
  // 400 and the 400 with access_token both fail with an empty reason. The host prefix comes from
  // the Http error's message.
  const Case cases[] = {
      {{{"status", 400}, {"body", "<html>no</html>"}, {"headers", {{"Content-Type", "text/html"}}}}, ""},
      {{{"status", 200}, {"body", R"({"error":"authorization_pending"})"}}, host + " returned 200: no access_token"},
      {{{"status", 400}, {"body", R"({"access_token":"x"})"}}, ""},
      {{{"status", 400}, {"body", R"({"error":"expired_token"})"}}, "expired_token"},
      {{{"status", 200}, {"body", R"({"access_token":7})"}}, host + " returned 200: no access_token"},
  };
  for (const auto& c : cases) {
    // Replaces the script for each case so that earlier replies do not carry over.
    standin.script("POST /api/auth/device/token", nlohmann::json::array({c.reply}));
    auto events = run(recording_opener());
    ASSERT_EQ(events.size(), 2u) << c.reply.dump();
    EXPECT_EQ(events[1], (nlohmann::json{{"type", "failed"}, {"reason", c.reason}})) << c.reply.dump();
  }
  EXPECT_FALSE(holds_token());
}

TEST_F(SignIn, CodeReplyThatDoesNotRead) {
  nlohmann::json short_code = {
      {"status", 200},
      {"body", R"({"device_code":"d","user_code":"U","verification_uri_complete":"https://x","expires_in":5})"}};
  nlohmann::json busy = {{"status", 503}, {"body", "{}"}};
  // The first code reply lacks interval, so parsing fails at status 200 with a message naming the
  // field. The second run gets a 503.
  standin.script("POST /api/auth/device/code", nlohmann::json::array({short_code, busy}));
  auto events = run(recording_opener());
  ASSERT_EQ(events.size(), 1u) << events.back().dump();  // no code to announce
  const std::string reason = events[0]["reason"];
  EXPECT_NE(reason.find("returned 200: "), std::string::npos) << reason;
  EXPECT_NE(reason.find("interval"), std::string::npos) << reason;
  // The reason is the parser's message with the status, not wrapped in a generic phrase.
  EXPECT_EQ(reason.find("unexpected response"), std::string::npos) << reason;
  events = run(recording_opener());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "failed");
  // Neither run got a code, so the browser was never asked to open anything.
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignIn, PageClosedBeforeTheCode) {
  // The code event fails to send, and so does the failed event, so the reason reaches only the
  // log, with its cause chained after a colon.
  hub->broken = true;
  Warnings warnings("", 400);
  auto events = run(recording_opener());
  EXPECT_TRUE(events.empty());
  EXPECT_NE(warnings.text().find("error=the sign-in screen closed: "), std::string::npos) << warnings.text();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(SignIn, BrowserThatCannotOpenOnlyWarns) {
  standin.account({{"interval", 0}});
  Warnings warnings("", 400);
  auto events = run(recording_opener(true));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "code");
  EXPECT_EQ(events[1]["type"], "signed_in");
  EXPECT_NE(warnings.text().find("could not open the browser for sign-in"), std::string::npos);
  EXPECT_NE(warnings.text().find("no browser here"), std::string::npos);
  // The token is never logged.
  auto stored = read_token_file();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(warnings.text().find(std::string((*stored)->reveal())), std::string::npos);
}

TEST_F(SignIn, FailedSaveKeepsTheOldToken) {
  standin.account({{"interval", 0}});
  auto set_old = [](LurafeContext* c) -> runtime::Task<void> {
    auto gateway = co_await c->runtime.write();
    gateway->set_token(SecretString("old-token"));
  };
  rt.block_on(set_old(context.get()));
  // The application-data folder cannot be made: a file stands where it goes.
  fs::create_directories(home.path() / "config");
  // A plain file stands where the application-data folder must be created, so saving fails. The
  // failed save leaves the earlier token in the gateway.
  std::ofstream(home.path() / "config" / "net.lurafe.desktop") << "x";
  auto events = run(recording_opener());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["type"], "failed");
  auto held = [](LurafeContext* c) -> runtime::Task<std::string> {
    auto gateway = co_await c->runtime.read();
    co_return std::string(gateway->token()->reveal());
  };
  EXPECT_EQ(rt.block_on(held(context.get())), "old-token");
}

TEST_F(SignIn, CancelledAttemptSaysNothingMore) {
  // A 30-second interval with manual approval keeps the first attempt polling until it is
  // replaced.
  standin.account({{"interval", 30}, {"manual_approval", true}});
  AccountState account(context, recording_opener());
  auto first = SignInAttempt::start(rt.executor(), context, shell::Channel(hub, 1), account.open_browser());
  account.replace_sign_in(first);
  // Polls up to 500 times at 5 ms for the first attempt's code event.
  for (int i = 0; i < 500 && hub->take().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(hub->take().size(), 1u);  // its code went out
  auto second = SignInAttempt::start(rt.executor(), context, shell::Channel(hub, 2), account.open_browser());
  // Replacing the held attempt is expected to cancel the first one, which then ends silently.
  account.replace_sign_in(second);
  runtime::testing::run(rt, first->finished());
  EXPECT_TRUE(first->cancelled());
  // The second one runs on: approve it and let it end.
  for (int i = 0; i < 500 && hub->take().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(hub->take().size(), 2u);
  EXPECT_TRUE(standin.control("POST", "/_standin/approve", R"({"user_code":"STND-0002"})")["approved"]);
  runtime::testing::run(rt, second->finished());
  auto events = hub->take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["type"], "signed_in");  // from the second attempt; the first said nothing more
  // Returns true once for the attempt it holds, then false when asked again.
  EXPECT_TRUE(account.cancel_sign_in());
  EXPECT_FALSE(account.cancel_sign_in());
}

TEST(SignInHelpers, SaturatingTime) {
  const Clock::TimePoint now{};
  EXPECT_EQ(saturating_deadline(now, 600), now + seconds(600));
  // UINT64_MAX seconds cannot fit the clock, so the deadline saturates at the last instant.
  EXPECT_EQ(saturating_deadline(now, UINT64_MAX), Clock::TimePoint::max());
  EXPECT_EQ(saturating_deadline(Clock::TimePoint::max(), 1), Clock::TimePoint::max());
  EXPECT_EQ(saturating_wait(5), seconds(5));
  // The clamped wait for UINT64_MAX seconds stays positive and within the duration's range.
  EXPECT_GT(saturating_wait(UINT64_MAX), seconds(0));
  EXPECT_LE(saturating_wait(UINT64_MAX), Clock::Duration::max());
}

TEST(SignInHelpers, OnlySecureOrLocalPagesAreOpened) {
  // Plain http to a non-loopback host, other schemes, and the empty string are each refused before
  // any opener runs.
  for (const char* url : {"http://example.com/device?code=A", "ftp://127.0.0.1/x", "javascript:alert(1)", "",
                          "file:///etc/passwd"}) {
    auto r = open_sign_in_page(url);
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().to_string().find("not an https address"), std::string::npos) << url;
  }
}

}  // namespace
}  // namespace lurafe::cloud
