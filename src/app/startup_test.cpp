/*
 * Checks run_startup's control flow with hand-made steps. Waiters on the gate resume only after
 * the last step, and the gate opens once. A fatal failure stops the later steps, hands the
 * prefixed message to the handler and leaves the gate closed. A warning step logs only the error's
 * own message and goes on. The file also checks how detector_model_path chooses between the
 * environment value and the resource folder, and how ProjectLibrary::make_root_in handles a
 * usable, a missing and a blocked Documents folder.
 */
#include "app/startup.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "log/console.h"
#include "log/filter.h"
#include "log/subscriber.h"

namespace lurafe::app {
namespace {

using K = StartupStep::Kind;
using Step = StartupStep;

struct Startup : ::testing::Test {
  // Three workers let the parked waiters, the start-up task and the sleeping step run side by
  // side.
  runtime::Runtime rt{{.worker_threads = 3}};
  runtime::StateRegistry states;
  AppHandle app{states, rt.executor()};
  Startup() {
    states.manage(std::make_shared<CurrentProject>());
    states.manage(std::make_shared<Initialization>());
  }
  runtime::Gate& gate() { return app.state<Initialization>().gate; }
};

// A step that always succeeds.
runtime::Task<Result<void, Error>> ok(StartupContext&) { co_return Result<void, Error>{}; }

TEST_F(Startup, GateOpensOnceAndWaitersResumeOnlyThen) {
  std::atomic<int> resumed{0};
  std::atomic<bool> release{false};
  auto waiter = [&]() -> runtime::Task<void> {
    co_await gate().wait();
    resumed.fetch_add(1);
  };
  // Eight waiters are spawned before the start-up, so all of them park on the closed gate.
  for (int i = 0; i < 8; ++i) rt.spawn(waiter());
  // A slow last step: nobody may resume before it ends.
  std::vector<Step> steps{
      {K::Fatal, {}, ok},
      {K::Fatal, {},
       [&](StartupContext&) -> runtime::Task<Result<void, Error>> {
         // Polls `release` every millisecond for at most 5000 rounds, about 5 s, so the test still
         // ends if the release never comes.
         for (int i = 0; i < 5000 && !release.load(); ++i) co_await runtime::sleep_for(std::chrono::milliseconds(1));
         co_return Result<void, Error>{};
       }},
  };
  rt.spawn(run_startup(app, std::move(steps)));
  // 50 ms lets the first step and the waiters reach their awaits. Nothing may have resumed while
  // the second step is still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(resumed.load(), 0);
  EXPECT_FALSE(gate().is_open());
  release = true;
  // Waits up to about 2 s for all eight waiters to resume.
  for (int i = 0; i < 2000 && resumed.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(resumed.load(), 8);
  EXPECT_TRUE(gate().is_open());
  // Opening again is not an opening.
  EXPECT_FALSE(gate().open());
  // A waiter that starts after the opening passes straight through, raising the count from 8 to 9.
  rt.block_on(waiter());
  EXPECT_EQ(resumed.load(), 9);
}

TEST_F(Startup, FatalStepStopsTheSequenceAndKeepsTheGateClosed) {
  std::vector<std::string> fatal;
  bool later_ran = false;
  std::vector<Step> steps{
      {K::Fatal, {},
       [](StartupContext&) -> runtime::Task<Result<void, Error>> {
         // An error with a cause. The fatal message joins the fixed prefix, the message and the
         // cause with ": ".
         co_return unexpected(Error("failed to locate the app's resources", Error("no such folder")));
       }},
      {K::Fatal, {}, [&](StartupContext&) -> runtime::Task<Result<void, Error>> {
         later_ran = true;
         co_return Result<void, Error>{};
       }},
  };
  rt.block_on(run_startup(app, std::move(steps), [&](const std::string& m) { fatal.push_back(m); }));
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0], "failed to initialize the desktop runtime: failed to locate the app's resources: no such folder");
  // The first fatal failure ends the sequence, so the second step never runs.
  EXPECT_FALSE(later_ran);
  EXPECT_FALSE(gate().is_open());
}

TEST_F(Startup, WarningStepLogsAndGoesOn) {
  std::mutex mu;
  std::vector<std::string> lines;
  // The console layer's output callback collects each line under the mutex, since lines may be
  // written from worker threads.
  log::ConsoleOptions console{[] { return 200; }, [] { return std::chrono::nanoseconds(0); },
                              [&](std::string_view line) {
                                std::lock_guard lock(mu);
                                lines.emplace_back(line);
                              },
                              false};
  // Installs this subscriber only for the test's scope.
  log::ScopedSubscriber scoped(
      std::make_shared<log::Subscriber>(log::Filter(), std::make_unique<log::ConsoleLayer>(console), nullptr));
  std::vector<Step> steps{
      {K::Warning, "glossaries are not kept",
       [](StartupContext&) -> runtime::Task<Result<void, Error>> {
         co_return unexpected(Error("the application data folder is unavailable", Error("HOME is not set")));
       }},
      {K::Fatal, {}, ok},
  };
  bool fatal = false;
  rt.block_on(run_startup(app, std::move(steps), [&](const std::string&) { fatal = true; }));
  std::string err;
  for (const auto& l : lines) err += l + "\n";
  EXPECT_FALSE(fatal);
  EXPECT_TRUE(gate().is_open());
  // The field holds the error's own message, without its causes.
  EXPECT_NE(err.find("glossaries are not kept"), std::string::npos) << err;
  EXPECT_NE(err.find("error=the application data folder is unavailable"), std::string::npos) << err;
  // The cause "HOME is not set" must not appear in the log.
  EXPECT_EQ(err.find("HOME is not set"), std::string::npos);
}

TEST(DetectorModel, EnvironmentWinsElseResourceFolder) {
  Result<std::filesystem::path, Error> res = std::filesystem::path("/opt/lurafe");
  Result<std::filesystem::path, Error> none = unexpected(Error("no executable path"));
  // The environment value is taken without checking that the file exists, even when the resource
  // lookup failed.
  EXPECT_EQ(*detector_model_path("/does/not/exist.onnx", none), "/does/not/exist.onnx");
  EXPECT_EQ(*detector_model_path(nullptr, res), "/opt/lurafe/models/detector.onnx");
  auto failed = detector_model_path(nullptr, none);
  ASSERT_FALSE(failed.has_value());
  // When both are missing, the resource error becomes the cause under the resource-location
  // message.
  EXPECT_EQ(failed.error().to_string(), "failed to locate the app's resources: no executable path");
  EXPECT_TRUE(resource_folder().has_value());
}

TEST(Library, RootIsLurafeInDocuments) {
  // The process id in the folder name keeps concurrent runs apart.
  auto tmp = std::filesystem::temp_directory_path() / ("lurafe-lib-" + std::to_string(::getpid()));
  std::filesystem::remove_all(tmp);
  auto lib = ProjectLibrary::make_root_in(Result<std::filesystem::path, Error>(tmp / "Documents"));
  ASSERT_TRUE(lib.has_value());
  EXPECT_EQ(lib->root, tmp / "Documents" / "Lurafe");
  EXPECT_TRUE(std::filesystem::is_directory(lib->root));
  // Existing is fine.
  EXPECT_TRUE(ProjectLibrary::make_root_in(Result<std::filesystem::path, Error>(tmp / "Documents")).has_value());
  // A failed Documents lookup is replaced by one fixed message, and its own text is not shown.
  auto none = ProjectLibrary::make_root_in(unexpected(Error("XDG says nothing")));
  EXPECT_EQ(none.error().to_string(), "the Documents directory is unavailable");
  // A file where the folder should be.
  std::filesystem::create_directories(tmp / "Blocked");
  { std::ofstream(tmp / "Blocked" / "Lurafe") << "x"; }
  auto blocked = ProjectLibrary::make_root_in(Result<std::filesystem::path, Error>(tmp / "Blocked"));
  ASSERT_FALSE(blocked.has_value());
  // A plain file named Lurafe makes directory creation fail. The message names the path and the
  // system's reason is kept as the cause.
  EXPECT_EQ(blocked.error().message(), "failed to create " + (tmp / "Blocked" / "Lurafe").string());
  EXPECT_NE(blocked.error().cause(), nullptr);
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace lurafe::app
