// Service replies made to hurt: bodies of about 63 MB that are mostly values no record reads, served by
// the local stand-in and read through the gateway as the status and account calls read them. Each
// read runs in a child process of its own, its address space capped far below what a tree of the whole
// reply would take; its peak memory is the kernel's, and what it still holds afterwards is its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/test_support.h"
#include "cloud/account_records.h"
#include "cloud/gateway.h"
#include "cloud/standin_support.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::cloud {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUrlVariable = "LURAFE_HOSTILE_STANDIN";
constexpr const char* kTokenVariable = "LURAFE_HOSTILE_TOKEN";
constexpr std::size_t kBody = 63'000'000;

// Pads `head` (a JSON object's text without its closing brace) with an unread member of small values
// up to about kBody bytes: an array of zeros and objects that repeat their keys.
std::string swollen(std::string head) {
  std::string s = std::move(head);
  s += R"(,"pad":[)";
  while (s.size() < kBody - 64) s += R"(0,{"k":1,"k":[0,0,0]},0,0,0,0,)";
  s += "0]}";
  return s;
}

// Resident set now, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

class HostileReplies : public ::testing::Test {
 protected:
  void serve(const std::string& route, const std::string& body) {
    standin.script(route, nlohmann::json{{"status", 200}, {"body", body}});
    ::setenv(kUrlVariable, standin.url().c_str(), 1);
    ::setenv(kTokenVariable, standin.issue_token().c_str(), 1);
  }
  void expect_bounded(const std::string& child) {
    const test::ChildRun run = test::run_child_test(child, 1ull << 30, 120s);
    ASSERT_TRUE(run.exited) << child << " was killed after " << run.seconds << " s";
    EXPECT_EQ(run.exit_code, 0) << child;
    std::printf("%s: %.2f s, peak %ld KiB for a body of %zu bytes\n", child.c_str(), run.seconds, run.peak_kib, kBody);
    // The body and its text are each held once at most, beside the process's own ~40 MiB.
    if (test::kAddressSpaceCaps) {
      EXPECT_LE(run.peak_kib, static_cast<long>(2 * kBody / 1024 + (48 << 10))) << child;
    }
  }
  testing::StandIn standin;
};

// The reply read in the child as the service's own call reads it; what it held is given back.
template <class T, class Parse>
Result<T, CloudError> call_in_child(const std::string& path, Auth auth, Parse parse) {
  runtime::Runtime rt{{.worker_threads = 2}};
  GatewayOptions options;
  options.base_address = std::getenv(kUrlVariable);
  auto gateway = Gateway::create("1.0.21", std::move(options));
  EXPECT_TRUE(gateway);
  if (!gateway) return unexpected(CloudError::network("no gateway"));
  gateway->set_token(SecretString(std::getenv(kTokenVariable)));
  const long before = resident_kib();
  auto record = runtime::testing::run(rt, gateway->call_json<T>(Method::Get, path, std::nullopt, auth, parse));
  // Under a sanitizer freed memory waits in its quarantine, so what is resident is not the reader's.
  if (test::kAddressSpaceCaps) {
    EXPECT_LE(resident_kib(), before + (16 << 10)) << "held after the reply was read";
  }
  return record;
}

TEST_F(HostileReplies, AStatusReplyOfUnreadValuesIsReadWithinTwiceItsBody) {
  serve("GET /api/v1/status", swollen(R"({"imaging":"ok","since":"2026-01-01T00:00:00Z")"));
  expect_bounded("HostileRepliesChild.Status");
}

TEST(HostileRepliesChild, Status) {
  if (!test::in_child_test("HostileRepliesChild.Status")) GTEST_SKIP() << "runs in a child";
  auto status = call_in_child<Status>("/api/v1/status", Auth::None, &parse_status_json);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->imaging, "ok");
  EXPECT_EQ(status->since, "2026-01-01T00:00:00Z");
}

TEST_F(HostileReplies, AnAccountReplyOfUnreadValuesIsReadWithinTwiceItsBody) {
  // Unread members beside the record's own, in its nested records too; a key the record reads stays
  // refused when given twice (checked by the reader tests), one it does not read may repeat.
  serve("GET /api/v1/me",
        swollen(R"({"user":{"email":"a@example.com","name":"A","x":{"x":[1],"x":2}},"credits":12.5,)"
                R"("latestVersion":{"windows":"1.2","more":[[[]]]},"concurrency":3)"));
  expect_bounded("HostileRepliesChild.Me");
}

TEST(HostileRepliesChild, Me) {
  if (!test::in_child_test("HostileRepliesChild.Me")) GTEST_SKIP() << "runs in a child";
  auto me = call_in_child<Me>("/api/v1/me", Auth::DeviceToken, &parse_me_json);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->user.email, "a@example.com");
  EXPECT_EQ(me->credits, 12.5);
  EXPECT_EQ(me->concurrency, 3u);
  EXPECT_EQ(me->latest_version.windows, "1.2");
}

}  // namespace
}  // namespace lurafe::cloud
