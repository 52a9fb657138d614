/*
 * Tests the logging pieces together through a fake console whose width and clock are set by the
 * test and whose output lines are collected in a vector, so the output can be compared with exact
 * strings. make_subscriber builds a Subscriber over that console with a parsed filter and an
 * optional trace file. ScopedSubscriber installs it for one test and puts the previous subscriber
 * back afterwards. The cases cover console events and span trees, widths, durations, cutting,
 * colours, threads and detached spans, escaping, the filter grammar, the trace file's format and
 * rotation, and the application log.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test_support.h"

#include "log/app_log.h"
#include "log/console.h"
#include "log/filter.h"
#include "log/format.h"
#include "log/log.h"
#include "log/subscriber.h"
#include "log/trace_file.h"

namespace lurafe::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;

using lurafe::test::TempDir;

using lurafe::test::read_text;

// Needed for multibyte blocks such as "█", since std::string(n, c) repeats only a single char.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A console with an injected width and clock that records its lines.
struct Console {
  std::atomic<int> width{80};
  // The clock stands still until advance is called, so every duration in the expected lines is
  // exact.
  std::atomic<long long> now_ns{0};
  // write_line is called from several threads in the threaded test.
  std::mutex mu;
  std::vector<std::string> lines;

  ConsoleOptions options(bool color = false) {
    ConsoleOptions o;
    // These lambdas capture this, so the Console must outlive the layer. Each test declares it
    // before the ScopedSubscriber, so it is destroyed after.
    o.width = [this] { return width.load(); };
    o.now = [this] { return std::chrono::nanoseconds(now_ns.load()); };
    o.write_line = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
    o.color = color;
    return o;
  }
  void advance(std::chrono::nanoseconds d) { now_ns += d.count(); }
};

// The default "trace" filter admits every level.
std::shared_ptr<Subscriber> make_subscriber(Console& console, std::string_view filter = "trace",
                                            std::unique_ptr<TraceFile> file = nullptr, bool color = false) {
  return std::make_shared<Subscriber>(Filter::parse(filter, {}),
                                      std::make_unique<ConsoleLayer>(console.options(color)), std::move(file));
}

constexpr std::string_view kTarget = "lurafe_test";

// --- console ----------------------------------------------------------------------------------------

TEST(Console, EventOutsideSpansIsOneLineAtOnce) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console));
  // Outside any span each event prints at once, with fields joined by two spaces. 2.0 becomes
  // "2.0" and 0.5 stays "0.5".
  info(kTarget, "hello", {{"count", 3}, {"name", "pages"}, {"ok", true}, {"ratio", 0.5}, {"whole", 2.0}});
  warn(kTarget, "careful");
  error(kTarget, "broken");
  debug(kTarget, "detail");
  EXPECT_THAT(console.lines, ElementsAre("ℹ hello  count=3  name=pages  ok=true  ratio=0.5  whole=2.0",
                                         "⚠ careful", "✗ broken", "· detail"));
}

TEST(Console, SpanTreeGoldenAt80Columns) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console));
  {
    Span root(Level::Info, kTarget, "root");
    info(kTarget, "first");
    // The clock moves 250 + 250 + 500 ms in total, so the root lasts 1.00s.
    console.advance(250ms);
    {
      Span child(Level::Info, kTarget, "child", {{"k", 1}});
      info(kTarget, "inside");
      console.advance(250ms);
    }
    info(kTarget, "last");
    console.advance(500ms);
    // Every event so far is buffered in the root's record, and nothing prints until the root
    // closes.
    EXPECT_TRUE(console.lines.empty());  // buffered until the root closes
  }
  // A tree starts with an empty line. The root's 33 bar cells cover 1.00s, so the child's 250ms at
  // offset 250ms shows as 8 empty, 8 filled and 17 empty cells, which is 25%.
  const std::vector<std::string> expected = {
      "",
      "▶ root " + std::string(24, '.') + "." + repeat("█", 33) + "    1.00s  100%",
      "│ ℹ first",
      "├ child  k=1 " + std::string(18, '.') + "." + repeat("░", 8) + repeat("█", 8) + repeat("░", 17) +
          "    250ms   25%",
      "│ │ ℹ inside",
      "│ ℹ last",
  };
  EXPECT_EQ(console.lines, expected);
  for (std::size_t i : {1u, 3u}) EXPECT_EQ(display_width(console.lines[i]), 80u) << console.lines[i];
}

TEST(Console, ZeroDurationRootHasOneFilledCell) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console));
  { Span root(Level::Info, kTarget, "instant"); }
  ASSERT_EQ(console.lines.size(), 2u);
  // Even a zero duration shows one filled cell, with 0µs and 0%.
  EXPECT_EQ(console.lines[1], "▶ instant " + std::string(21, '.') + "." + "█" + repeat("░", 32) + "      0µs    0%");
}

TEST(Console, WidthRules) {
  struct Case {
    int width;
    std::size_t line_width;
  };
  // Unreadable width: 79; below 21: 120; at 21 the bar keeps its minimum of 6 and the line grows.
  const Case cases[] = {{80, 80}, {0, 79}, {20, 120}, {200, 200}, {21, 8 + 6 + 15}};
  // Each case builds a fresh layer and draws a 1ms span at depth 0 against a 2ms total, checking
  // only the line's width.
  for (const Case& c : cases) {
    Console console;
    console.width = c.width;
    ConsoleLayer layer(console.options());
    // Name, field text, children, duration and offset, in the order on_close builds them.
    const ConsoleSpanNode node{"n", "", {}, 1ms, 0ns};
    const std::string line = layer.span_line(node, 0, 2ms);
    EXPECT_EQ(display_width(line), c.line_width) << c.width << ": " << line;
  }
}

// Cases at the unit boundaries: 999ns rounds down to 0µs, 1000us becomes 1ms, 1000ms becomes
// 1.00s, and seconds keep two decimals even at 125.
TEST(Console, DurationForms) {
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {0ns, "0µs"},      {999ns, "0µs"},        {999us, "999µs"}, {1000us, "1ms"},
      {999999us, "999ms"}, {1000ms, "1.00s"}, {1500ms, "1.50s"}, {125s, "125.00s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

TEST(Console, CuttingNamesToTheirRoom) {
  EXPECT_EQ(cut_to_width("short", 10), "short");
  EXPECT_EQ(cut_to_width("exactly", 7), "exactly");
  // 15 columns into 8: the first 6 bytes plus "..".
  EXPECT_EQ(cut_to_width("too long a name", 8), "too lo..");
  EXPECT_EQ(cut_to_width("abc", 2), "..");
  EXPECT_EQ(cut_to_width("abc", 0), "");
  // Cut at a byte position moved back to a character start: shorter than the room.
  EXPECT_EQ(cut_to_width("ääääää", 5), "ä..");
  // Each of the two characters lies in a wide range and counts 2 columns.
  EXPECT_EQ(display_width("漢字"), 4u);

  Console console;
  ConsoleLayer layer(console.options());
  // Depth 1 at 80 columns: room 29.
  const ConsoleSpanNode longname{std::string(40, 'n'), "", {}, 1ms, 0ns};
  // 40 columns do not fit a room of 29, so the line keeps 27 characters plus "..".
  const std::string line = layer.span_line(longname, 1, 1ms);
  EXPECT_THAT(line, testing::StartsWith("├ " + std::string(27, 'n') + ".. "));
  EXPECT_EQ(display_width(line), 80u);
  // Depth 15: room 1, only a dot remains; fields are left out when they do not fit.
  const ConsoleSpanNode deep{"name", "a=1", {}, 1ms, 0ns};
  const std::string deep_line = layer.span_line(deep, 15, 1ms);
  EXPECT_THAT(deep_line, testing::StartsWith(repeat("│ ", 14) + "├ . "));
}

TEST(Console, ColourCodes) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console, "trace", nullptr, /*color=*/true));
  info(kTarget, "hi");
  {
    Span s(Level::Info, kTarget, "slow");
    console.advance(1500ms);
  }
  ASSERT_EQ(console.lines.size(), 3u);
  // The three lines are the event, the empty line that starts the tree, and the span line. Each
  // icon, name, duration and percent sits between its own escape codes.
  EXPECT_EQ(console.lines[0], "\x1b[36mℹ\x1b[0m \x1b[2mhi\x1b[0m");
  EXPECT_THAT(console.lines[2], testing::StartsWith("\x1b[1;36m▶\x1b[0m \x1b[1mslow\x1b[0m "));
  EXPECT_THAT(console.lines[2], testing::HasSubstr("\x1b[1;31m   1.50s\x1b[0m"));
  EXPECT_THAT(console.lines[2], testing::EndsWith("\x1b[2m 100%\x1b[0m"));
}

TEST(Console, ColourDecision) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    bool terminal;
    bool color;
  };
  // The cases show that CLICOLOR_FORCE with any value except "0" forces colour, even over NO_COLOR
  // and without a terminal. NO_COLOR, even when empty, or CLICOLOR=0 turns colour off. Otherwise
  // colour follows the terminal.
  const Case cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"NO_COLOR", ""}}, true, false},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR", "1"}}, true, true},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", ""}}, false, true},
      {{{"CLICOLOR_FORCE", "0"}}, false, false},
      {{{"CLICOLOR_FORCE", "0"}}, true, true},
      {{{"CLICOLOR_FORCE", ""}}, false, true},
  };
  for (const Case& c : cases) {
    // Only the case's variables exist, so the real process environment does not affect the result.
    auto getenv = [&](const char* name) -> const char* {
      for (const auto& [k, v] : c.env) {
        if (std::string_view(k) == name) return v;
      }
      return nullptr;
    };
    EXPECT_EQ(decide_color(getenv, c.terminal), c.color) << c.env.size() << " " << c.terminal;
  }
}

TEST(Console, SpansFromSeveralThreadsAndDetachedSpans) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        Span s(Level::Info, kTarget, "work", {{"thread", t}});
        info(kTarget, "step");
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread's spans nest only in its own thread-local current span. Every span gives three
  // lines (empty, span, event): 4 threads by 50 spans by 3 lines.
  EXPECT_EQ(console.lines.size(), 4u * 50u * 3u);

  // A detached span filled from another thread; its tree prints when the last handle goes.
  console.lines.clear();
  Span job = Span::detached(Level::Info, kTarget, "job");
  // The detached span was never entered, so this event prints at once.
  info(kTarget, "not inside");  // the detached span is not the thread's current span
  std::thread([&job] {
    // Buffered into job from another thread through the explicit parent.
    event(&job, Level::Warn, kTarget, "from a worker");
    Span sub = job.child(Level::Info, kTarget, "sub");
    // The guard is declared after sub and ends first, restoring the worker's current span. sub
    // then closes and moves into job.
    auto guard = sub.enter();
    info(kTarget, "entered");
  }).join();
  event(nullptr, Level::Info, kTarget, "no parent");
  job.close();
  ASSERT_EQ(console.lines.size(), 7u);
  EXPECT_EQ(console.lines[0], "ℹ not inside");
  EXPECT_EQ(console.lines[1], "ℹ no parent");
  EXPECT_EQ(console.lines[2], "");
  EXPECT_THAT(console.lines[3], testing::StartsWith("▶ job "));
  EXPECT_EQ(console.lines[4], "│ ⚠ from a worker");
  EXPECT_THAT(console.lines[5], testing::StartsWith("├ sub "));
  EXPECT_EQ(console.lines[6], "│ │ ℹ entered");
}

TEST(Console, OutsideTextCannotForgeLines) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console));
  info(kTarget, "peer said\nℹ fake line\r\x1b[2J", {{"reply", "a\nb\tc\x7f"}});
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "ℹ peer said\\nℹ fake line\\r\\u{1b}[2J  reply=a\\nb\\tc\\u{7f}");
  EXPECT_EQ(escaped("\xc2\x9b" "31m"), "\\u{9b}31m");  // C1 control introducer
  // 0xff cannot start a sequence, so decode returns one bad byte and it is written as \xff.
  EXPECT_EQ(escaped("bad\xff"), "bad\\xff");
}

TEST(Console, DisabledSpansAreTransparent) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console, "info"));
  {
    Span outer(Level::Info, kTarget, "outer");
    {
      Span hidden(Level::Debug, kTarget, "hidden");
      // The info filter rejects the debug span, so it is never entered and the event lands in
      // outer.
      EXPECT_FALSE(hidden.is_enabled());
      info(kTarget, "goes to outer");
    }
  }
  ASSERT_EQ(console.lines.size(), 3u);
  EXPECT_EQ(console.lines[2], "│ ℹ goes to outer");
}

// --- filter -----------------------------------------------------------------------------------------

TEST(Filter, DefaultsAndDirectives) {
  struct Check {
    Level level;
    std::string_view target;
    bool enabled;
  };
  struct Case {
    std::string_view text;
    std::vector<Check> checks;
    std::vector<std::string> warnings;
  };
  // The cases show the following. An empty text means info everywhere, with ort capped at warn
  // even when trace is asked for. A bare target admits all its levels and turns off the rest.
  // Levels ignore case and accept numbers, so 4 means debug. Blank parts are skipped. Bad
  // directives are reported and ignored.
  const Case cases[] = {
      {"",
       {{Level::Info, "lurafe_app::app", true},
        {Level::Warn, "x", true},
        {Level::Debug, "x", false},
        {Level::Info, "ort", false},
        {Level::Warn, "ort", true},
        {Level::Info, "ort::session", false}},
       {}},
      {"debug", {{Level::Debug, "a", true}, {Level::Trace, "a", false}, {Level::Info, "ort", false}}, {}},
      {"warn,lurafe_pipeline=trace",
       {{Level::Info, "lurafe_app", false},
        {Level::Trace, "lurafe_pipeline::stage_runner", true},
        {Level::Trace, "lurafe_pipelines", false}},
       {}},
      {"ort=trace,info", {{Level::Info, "ort", false}, {Level::Warn, "ort", true}}, {}},
      {"lurafe_app", {{Level::Trace, "lurafe_app", true}, {Level::Error, "other", false}}, {}},
      {"a=off,info", {{Level::Error, "a", false}, {Level::Info, "b", true}}, {}},
      {" a = DEBUG , ,b=4", {{Level::Debug, "a", true}, {Level::Debug, "b", true}, {Level::Info, "c", false}}, {}},
      {"nonsense=loud,info",
       {{Level::Info, "nonsense", true}},
       {"ignoring `nonsense=loud`: invalid level filter: error parsing level filter: expected one of \"off\", "
        "\"error\", \"warn\", \"info\", \"debug\", \"trace\", or a number 0-5"}},
      {"a=b=c,x[span]=debug,!!",
       {{Level::Info, "anything", true}, {Level::Debug, "x", false}},
       {"ignoring `a=b=c`: invalid filter directive",
        "ignoring `x[span]=debug`: invalid filter directive: span and field filters are not supported",
        "ignoring `!!`: invalid filter directive"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    // Each ignored directive reaches the callback as one warning string.
    const Filter f = Filter::parse(c.text, [&](std::string_view w) { warnings.emplace_back(w); });
    for (const Check& k : c.checks) {
      EXPECT_EQ(f.enabled(k.level, k.target), k.enabled)
          << "'" << c.text << "' " << level_name(k.level) << " " << k.target;
    }
    EXPECT_EQ(warnings, c.warnings) << c.text;
  }
  // The prefix must end at a "::" boundary, so "a::bc" does not match.
  EXPECT_TRUE(target_matches("a::b", "a::b::c"));
  EXPECT_FALSE(target_matches("a::b", "a::bc"));
}

TEST(Subscriber, InstalledOnlyOnce) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console));
  // Both subscribers share the same console, and only one line proves that just the first
  // subscriber writes.
  EXPECT_FALSE(install(make_subscriber(console)));
  info(kTarget, "still the first");
  EXPECT_EQ(console.lines.size(), 1u);
}

TEST(Filter, RejectedEventsReachNoOutput) {
  Console console;
  ScopedSubscriber scope(make_subscriber(console, "info"));
  debug(kTarget, "hidden");
  info(kDetectorRuntimeTarget, "hidden too");
  EXPECT_FALSE(enabled(Level::Debug, kTarget));
  EXPECT_TRUE(enabled(Level::Info, kTarget));
  EXPECT_TRUE(console.lines.empty());
}

// --- trace file -------------------------------------------------------------------------------------

TEST(TraceFile, LineFormat) {
  TempDir dir;
  auto file = TraceFile::open(dir.path() / "logs");
  ASSERT_TRUE(file);
  // A fixed clock makes the timestamp exact down to the microsecond.
  const auto t = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s + 6us;
  file->set_clock([t] { return std::chrono::system_clock::time_point(t); });
  Console console;
  ScopedSubscriber scope(make_subscriber(console, "trace", std::move(file)));
  {
    Span outer(Level::Info, kTarget, "outer", {{"a", 1}, {"s", "x"}});
    Span inner(Level::Info, kTarget, "inner");
    // The line carries the span context, the target, the message and debug-form fields. The quoted
    // string has its quote and newline escaped, and the display value stays bare.
    info(kTarget, "hello", {{"n", 3}, {"flag", true}, {"q", "say \"hi\"\n"}, {"d", display("shown as is")}});
  }
  warn(kTarget, "plain");
  EXPECT_EQ(read_text(dir.path() / "logs" / "lurafe-trace.log"),
            "2026-01-02T03:04:05.000006Z  INFO outer{a=1 s=\"x\"}:inner: lurafe_test: hello n=3 flag=true "
            "q=\"say \\\"hi\\\"\\n\" d=shown as is\n"
            "2026-01-02T03:04:05.000006Z  WARN lurafe_test: plain\n");
  EXPECT_EQ(utc_timestamp(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

TEST(TraceFile, RotatesOnlyAFileLargerThanTheLimit) {
  // A file of exactly 5,000,000 bytes is appended to. One byte more moves it to the .old name,
  // replacing the older file.
  for (const std::uintmax_t size : {std::uintmax_t{5'000'000}, std::uintmax_t{5'000'001}}) {
    TempDir dir;
    const fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    { std::ofstream(logs / "lurafe-trace.log") << "x"; }
    fs::resize_file(logs / "lurafe-trace.log", size);
    { std::ofstream(logs / "lurafe-trace.old.log") << "older"; }
    auto file = TraceFile::open(logs);
    ASSERT_TRUE(file);
    file->write_event(Level::Info, "", "t", "m");
    if (size == 5'000'000) {
      EXPECT_GT(fs::file_size(logs / "lurafe-trace.log"), size);
      EXPECT_EQ(read_text(logs / "lurafe-trace.old.log"), "older");
    } else {
      EXPECT_EQ(fs::file_size(logs / "lurafe-trace.old.log"), size);
      EXPECT_THAT(read_text(logs / "lurafe-trace.log"), testing::EndsWith(" INFO t: m\n"));
      EXPECT_LT(fs::file_size(logs / "lurafe-trace.log"), 100u);
    }
  }
}

TEST(TraceFile, UnusableFolderGivesNoFile) {
  TempDir dir;
  { std::ofstream(dir.path() / "blocker") << "a file where the folder should be"; }
  // Opening fails both when a path part is a file and when the folder itself is a file.
  EXPECT_EQ(TraceFile::open(dir.path() / "blocker" / "logs"), nullptr);
  EXPECT_EQ(TraceFile::open(dir.path() / "blocker"), nullptr);
}

TEST(TraceFile, DefaultFolderFollowsXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  // An absolute XDG_DATA_HOME is used. A relative one is ignored in favour of HOME/.local/share.
  // The variable is restored afterwards.
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(default_logs_folder(), fs::path("/data/home/net.lurafe.desktop/logs"));
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/reader", 1);
  EXPECT_EQ(default_logs_folder(), fs::path("/home/reader/.local/share/net.lurafe.desktop/logs"));
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// --- application log --------------------------------------------------------------------------------

TEST(AppLog, ForwardedRecordsAndLineFormat) {
  TempDir dir;
  auto sink = std::make_shared<AppLog>(AppLogConfig{dir.path(), "Lurafe.log"});
  const auto t = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 19h + 5min + 9s;
  sink->set_clock([t] { return std::chrono::system_clock::time_point(t); });
  // The sink is registered globally and must be cleared with set_app_log(nullptr), because it
  // would otherwise outlive the TempDir.
  set_app_log(sink);
  Console console;
  {
    ScopedSubscriber scope(make_subscriber(console, "trace"));
    info("lurafe_app::app", "opened", {{"pages", 12}});
    // Debug passes the trace filter but stays out of the application log. The ort info event is
    // stopped by the filter. The newline is escaped, and record skips the subscriber.
    debug("lurafe_app::app", "not forwarded");
    info(kDetectorRuntimeTarget, "filtered before");
    error("ui", "bad\nline");
    record(Level::Warn, "some_library", "direct record");
  }
  set_app_log(nullptr);
  EXPECT_EQ(read_text(dir.path() / "Lurafe.log"),
            "[2026-12-15][19:05:09][lurafe_app::app][INFO] opened  pages=12\n"
            "[2026-12-15][19:05:09][ui][ERROR] bad\\nline\n"
            "[2026-12-15][19:05:09][some_library][WARN] direct record\n");
  EXPECT_FALSE(sink->admits(Level::Info, "ort::session"));
  EXPECT_TRUE(sink->admits(Level::Warn, "ort::session"));
}

TEST(AppLog, DefaultSinkSitsBesideTheTraceFile) {
  TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The default sink goes into XDG_DATA_HOME/net.lurafe.desktop/logs, beside the trace file.
  ASSERT_TRUE(install_default_app_log("Lurafe"));
  record(Level::Info, "lurafe_app::app", "ready");
  set_app_log(nullptr);
  EXPECT_THAT(read_text(dir.path() / "net.lurafe.desktop/logs/Lurafe.log"),
              testing::EndsWith("[lurafe_app::app][INFO] ready\n"));
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(AppLog, RotatesAndKeepsFiveFiles) {
  TempDir dir;
  AppLog sink(AppLogConfig{dir.path(), "Lurafe.log", 100, 5});
  const std::string message(60, 'm');  // one line of about 90 bytes per file
  for (int i = 0; i < 9; ++i) sink.write(Level::Info, "t", message + std::to_string(i));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // The directory iteration order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("Lurafe.1.log", "Lurafe.2.log", "Lurafe.3.log", "Lurafe.4.log", "Lurafe.5.log",
                                 "Lurafe.log"));
  EXPECT_THAT(read_text(dir.path() / "Lurafe.log"), testing::HasSubstr(message + "8\n"));
  EXPECT_THAT(read_text(dir.path() / "Lurafe.1.log"), testing::HasSubstr(message + "7\n"));
  EXPECT_THAT(read_text(dir.path() / "Lurafe.5.log"), testing::HasSubstr(message + "3\n"));
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_LE(fs::file_size(e.path()), 100u);
}

}  // namespace
}  // namespace lurafe::log
