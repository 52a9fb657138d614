// The replacement operator new below hands out malloc memory, so the matching delete frees it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.h"
#include "base/test_support.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"

// Counts heap allocations of this test binary, to show that matching a name allocates nothing.
namespace {
// Relaxed ordering is enough, because tests only compare totals read before and after a
// single-threaded section.
std::atomic<long> g_allocations{0};
}
// A request for zero bytes is raised to one, so a null from `malloc` always means failure and is
// reported by throwing `std::bad_alloc`.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow form counts too, but it returns null on failure instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every delete form frees with `free`, matching the `malloc` used by each new form above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace lurafe::app {
namespace {

// The page's side of the transport: routes like the shell, records each answer.
struct FakePage {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, shell::IpcReply>> answers;

  // Each answer is stored under its tag, and any thread waiting in `wait_for` is woken.
  shell::Responder responder(std::string tag) {
    return shell::Responder([this, tag](shell::IpcReply r) {
      std::lock_guard lock(mu);
      answers.emplace_back(tag, std::move(r));
      cv.notify_all();
    });
  }
  // When `handle` returns false, the call is answered with the not-found text the shell would
  // send, so refused names are also recorded.
  void call(Dispatcher& d, std::string name, std::string body, std::string tag = "", bool raw = false) {
    shell::IpcRequest req{name, std::move(body), raw, "main"};
    // The tag defaults to the command name, so tests that call a command only once can look up its
    // answer by name.
    auto r = responder(tag.empty() ? name : tag);
    if (!d.handle(std::move(req), r)) r.send(shell::IpcReply::error("Command " + name + " not found"));
  }
  // Returns false if fewer than `n` answers have arrived after 20 seconds, so a hung body fails
  // the test instead of blocking it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() >= n; });
  }
  // Returns the first answer with a matching tag; a missing answer shows up as the `<no answer>`
  // error text.
  shell::IpcReply answer(const std::string& tag) {
    std::lock_guard lock(mu);
    for (auto& [t, r] : answers)
      if (t == tag) return r;
    return shell::IpcReply::error("<no answer>");
  }
};

struct Timing {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

struct Dispatch : ::testing::Test {
  // Spawned bodies run on these four worker threads while the test thread waits in `FakePage`.
  runtime::Runtime rt{{.worker_threads = 4}};
  runtime::StateRegistry states;
  AppHandle app{states, rt.executor()};
  Timing timing;
  FakePage page;

  // The sink records events under its own mutex, because it is called from whichever thread runs
  // `handle`.
  Dispatcher make(CommandTable table) {
    return Dispatcher(app, table, [this](std::string_view l, std::string_view d) {
      std::lock_guard lock(timing.mu);
      timing.events.emplace_back(l, d);
    });
  }
};

// Test bodies standing in for the families' own.
runtime::Task<shell::IpcReply> echo_name(Call& call) {
  // A failed argument becomes the error answer, as the `required-missing` and `wrong-type` cases
  // show.
  auto name = LURAFE_ARG(call.arg<std::string>("name"));
  auto count = LURAFE_ARG(call.optional_arg<std::uint32_t>("newName"));
  co_return json_reply({{"name", name}, {"count", count ? nlohmann::json(*count) : nlohmann::json()}});
}
runtime::Task<shell::IpcReply> nothing(Call&) { co_return reply_of(Result<void, Error>{}); }
runtime::Task<shell::IpcReply> bytes(Call&) {
  // The middle bytes include a zero byte; the expected size of 3 shows the payload is not cut at
  // it.
  Bytes b = Bytes::copy_of(std::string_view("\x00\x01\xff", 3));
  co_return reply_of(Result<Bytes, Error>(std::move(b)));
}
runtime::Task<shell::IpcReply> two_causes(Call&) {
  // Nested causes are joined with ": ", giving "no project is open: lock failed: io".
  co_return reply_of(Result<void, Error>(unexpected(Error("no project is open", Error("lock failed", Error("io"))))));
}
runtime::Task<shell::IpcReply> needs_processing(Call& call) {
  // The registry in the fixture manages no `Processing`, so this body always produces the
  // state-not-managed error.
  auto p = LURAFE_ARG(call.state<Processing>("processing"));
  (void)p;
  co_return null_reply();
}

// Two calls of one command that only finish together: each waits for the other to start.
std::atomic<int> g_started{0};
// The counter is global, so every test using it must reset it first.
runtime::Task<shell::IpcReply> rendezvous(Call& call) {
  auto name = LURAFE_ARG(call.arg<std::string>("name"));
  g_started.fetch_add(1);
  // Waits in 1 ms sleeps for at most about 2000 rounds, then answers anyway; the test checks the
  // counter separately.
  for (int i = 0; i < 2000 && g_started.load() < 2; ++i) co_await runtime::sleep_for(std::chrono::milliseconds(1));
  co_return json_reply(name);
}

TEST_F(Dispatch, UnknownOrUnbuiltNamesAreRefusedExactly) {
  auto d = make(CommandTable{});
  for (std::string name : std::vector<std::string>{"Undo", "undo ", " undo", "und", "abcde", std::string(23, 'a'), std::string(25, 'a'),
                           std::string(27, 'a'), "undo"}) {
    page.call(d, name, "{}");
  }
  // All nine names, including the known `undo`, must be answered, and each one is answered with
  // the not-found text.
  ASSERT_TRUE(page.wait_for(9));
  EXPECT_EQ(page.answer("Undo").text, "Command Undo not found");
  EXPECT_EQ(page.answer("undo ").text, "Command undo  not found");
  EXPECT_EQ(page.answer(" undo").text, "Command  undo not found");
  // Known, but its body is not part of this build.
  EXPECT_EQ(page.answer("undo").text, "Command undo not found");
}

TEST_F(Dispatch, RepliesTakeTheirForms) {
  CommandTable table;
  table.set("rename_project", echo_name);
  table.set("close_project", nothing);
  table.set("get_thumbnail", bytes);
  table.set("open_project", two_causes);
  table.set("process", needs_processing);
  auto d = make(table);
  // The unknown `extra` key is ignored, and a null optional reads the same as a missing one.
  page.call(d, "rename_project", R"({"name":"Vol. 1","newName":null,"extra":{"deep":[1]}})", "optional-null");
  page.call(d, "rename_project", R"({"name":"Vol. 2"})", "optional-missing");
  page.call(d, "rename_project", R"({"newName":3})", "required-missing");
  page.call(d, "rename_project", R"({"name":7})", "wrong-type");
  // `raw` marks the body as a bytes payload, so asking it for the keyed argument `name` fails.
  page.call(d, "rename_project", "\x01", "raw", true);
  page.call(d, "close_project", "{}");
  page.call(d, "get_thumbnail", R"({"page":"x"})");
  page.call(d, "open_project", "{}");
  page.call(d, "process", "{}");
  ASSERT_TRUE(page.wait_for(9));

  auto j = page.answer("optional-null");
  EXPECT_EQ(j.kind, shell::IpcReply::Kind::Json);
  EXPECT_EQ(j.text, R"({"count":null,"name":"Vol. 1"})");
  EXPECT_EQ(page.answer("optional-missing").text, R"({"count":null,"name":"Vol. 2"})");
  EXPECT_EQ(page.answer("required-missing").text,
            "invalid args `name` for command `rename_project`: command rename_project missing required key name");
  EXPECT_EQ(page.answer("wrong-type").text,
            "invalid args `name` for command `rename_project`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(page.answer("raw").text,
            "invalid args `name` for command `rename_project`: command rename_project expected a value for key name "
            "but the IPC call used a bytes payload");
  auto n = page.answer("close_project");
  EXPECT_EQ(n.kind, shell::IpcReply::Kind::Json);
  EXPECT_EQ(n.text, "null");
  auto b = page.answer("get_thumbnail");
  ASSERT_EQ(b.kind, shell::IpcReply::Kind::Bytes);
  EXPECT_EQ(b.bytes.size(), 3u);
  auto e = page.answer("open_project");
  EXPECT_EQ(e.kind, shell::IpcReply::Kind::Error);
  EXPECT_EQ(e.text, "no project is open: lock failed: io");
  EXPECT_EQ(page.answer("process").text,
            "state not managed for field `processing` on command `process`. You must call `.manage()` before using "
            "this command");
}


#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Resident sizes are only compared when no sanitizer is active.
constexpr bool kSanitized = true;  // shadow memory and quarantines make resident sizes meaningless
#else
constexpr bool kSanitized = false;
#endif

// A body reading an argument its catalogue entry does not declare: shows whether the body was looked at.
runtime::Task<shell::IpcReply> peek_name(Call& call) {
  auto name = LURAFE_ARG(call.optional_arg<std::string>("name"));
  co_return json_reply(name ? nlohmann::json(*name) : nlohmann::json());
}

TEST_F(Dispatch, DeepBodiesAreRefusedCheaplyAndArgumentlessCommandsIgnoreTheirBody) {
  CommandTable table;
  table.set("rename_project", echo_name);
  table.set("close_project", peek_name);  // declares no argument of the page
  auto d = make(table);
  // Each body is 8 + 10,000,000 + 10,000,000 + 1 = 20,000,009 bytes, so a peak growth under 16 MiB
  // shows neither body was parsed into a tree.
  const std::size_t depth = 10'000'000;
  std::string deep = "{\"name\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  std::string deep2 = deep;
  // Memory is measured only when peak tracking can be reset; otherwise the answers are still
  // checked.
  const bool measured = !kSanitized && test::reset_peak_memory();
  const long start = test::status_kib("VmRSS");
  page.call(d, "rename_project", std::move(deep));
  page.call(d, "close_project", std::move(deep2));
  page.call(d, "close_project", R"({"name":"x"})", "shallow");
  ASSERT_TRUE(page.wait_for(3));
  EXPECT_EQ(page.answer("rename_project").text,
            "invalid args `name` for command `rename_project`: the arguments are nested deeper than 512 levels");
  // `close_project` declares no page argument, so its body is dropped before the call, and
  // `peek_name` sees no `name` even in the shallow body.
  EXPECT_EQ(page.answer("close_project").text, "null");
  EXPECT_EQ(page.answer("shallow").text, "null");
  if (measured) {
    const long grown_kib = test::status_kib("VmHWM") - start;
    EXPECT_LT(grown_kib, 16 * 1024) << "peak grew by " << grown_kib << " KiB";
  }
}

TEST_F(Dispatch, OverlappingCallsEachGetTheirOwnAnswer) {
  // Resets the counter left by any earlier run in the same binary.
  g_started = 0;
  CommandTable table;
  table.set("open_project", rendezvous);
  auto d = make(table);
  page.call(d, "open_project", R"({"name":"a"})", "a");
  page.call(d, "open_project", R"({"name":"b"})", "b");
  ASSERT_TRUE(page.wait_for(2));
  EXPECT_EQ(page.answer("a").text, "\"a\"");
  EXPECT_EQ(page.answer("b").text, "\"b\"");
  EXPECT_EQ(g_started.load(), 2);
}

TEST_F(Dispatch, ReportTimingIsAnsweredInPlace) {
  auto d = make(CommandTable{});
  page.call(d, "report_timing", R"({"label":"first screen","detail":"12 ms"})");
  // Answered before handle() returned: no waiting needed.
  {
    std::lock_guard lock(page.mu);
    ASSERT_EQ(page.answers.size(), 1u);
    EXPECT_EQ(page.answers[0].second.text, "null");
  }
  // Both missing-argument answers are sent inside `handle`, so they can be read without waiting.
  page.call(d, "report_timing", R"({"label":"x"})", "no-detail");
  page.call(d, "report_timing", R"({"detail":"x"})", "no-label");
  EXPECT_EQ(page.answer("no-detail").text,
            "invalid args `detail` for command `report_timing`: command report_timing missing required key detail");
  EXPECT_EQ(page.answer("no-label").text,
            "invalid args `label` for command `report_timing`: command report_timing missing required key label");
  std::lock_guard lock(timing.mu);
  // Only the complete report reaches the sink; the two refused ones record nothing.
  ASSERT_EQ(timing.events.size(), 1u);
  EXPECT_EQ(timing.events[0], (std::pair<std::string, std::string>{"first screen", "12 ms"}));
}

TEST(DispatcherMatch, AllocatesNothing) {
  std::vector<std::string> names;
  for (const auto& s : wire::command_specs()) names.emplace_back(s.name);
  for (auto extra : {"Undo", "undo ", "plugin:window|close", "xxxxxxxxxxxxxxxxxxxxxxxxxxx", "get_canvas_page_resourcX"})
    names.emplace_back(extra);
  (void)Dispatcher::match("warm up");
  long before = g_allocations.load();
  std::size_t found = 0;
  // Each round matches every catalogue name plus five near-miss spellings that must not match.
  for (int round = 0; round < 100; ++round)
    for (const auto& n : names) found += Dispatcher::match(n).has_value();
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(found, 96u * 100u);
}

TEST_F(Dispatch, RefusingAnUnknownNameAllocatesNothing) {
  auto d = make(CommandTable{});
  // `list_projects` has no body in an empty table, so `handle` refuses it before any spawn or
  // allocation, and the default responder is never used.
  shell::IpcRequest req{"list_projects", "{}", false, "main"};
  shell::Responder r;
  long before = g_allocations.load();
  bool taken = d.handle(std::move(req), r);
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_FALSE(taken);
}

}  // namespace
}  // namespace lurafe::app
