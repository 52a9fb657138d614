// The translation service's start-up steps over a real application-data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/state.h"
#include "base/test_support.h"
#include "cloud/account.h"
#include "cloud/context.h"
#include "import/strip.h"
#include "log/capture.h"
#include "log/console.h"
#include "log/subscriber.h"
#include "runtime/runtime.h"

namespace lurafe::app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary home, with the application-data folder at
// config/net.lurafe.desktop beneath it. It also gets a two-worker runtime and a registry that
// already holds CurrentProject and Initialization, because run_startup opens the gate found
// through the app.
struct ServiceStartup : ::testing::Test {
  test::TempDir home;
  fs::path data = home.path() / "config" / "net.lurafe.desktop";
  runtime::Runtime rt{{.worker_threads = 2}};
  runtime::StateRegistry states;
  AppHandle app{states, rt.executor()};
  log::CapturedLog logs{"", 400};

  ServiceStartup() {
    // The installed context is process-wide, so it is removed before and after each test.
    // Otherwise every test after the first would fail to install, as ASecondContextIsRefused
    // shows.
    cloud::LurafeContext::uninstall_for_tests();
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("LURAFE_API_URL", "http://127.0.0.1:9", 1);
    states.manage(std::make_shared<CurrentProject>());
    states.manage(std::make_shared<Initialization>());
  }
  ~ServiceStartup() override { cloud::LurafeContext::uninstall_for_tests(); }

  // Creates the data folder on first use, then writes the file in binary mode so the text lands
  // byte for byte.
  void put(const std::string& name, std::string_view text) {
    fs::create_directories(data);
    std::ofstream(data / name, std::ios::binary) << text;
  }
  std::string log_text() { return logs.text(); }
  // Runs only the service steps. A fatal message is reported as a test failure and makes run()
  // return false, so ASSERT_TRUE(run()) stops the test there.
  bool run() {
    bool fatal = false;
    rt.block_on(run_startup(app, service_startup_steps(), [&](const std::string& m) {
      ADD_FAILURE() << m;
      fatal = true;
    }));
    return !fatal;
  }
  // The Gateway sits behind an awaited read lock, so the limiter is read inside a coroutine that
  // the runtime drives to completion.
  std::size_t limit(cloud::LurafeContext& c) {
    auto read = [](cloud::LurafeContext* ctx) -> runtime::Task<std::size_t> {
      auto gw = co_await ctx->runtime.read();
      co_return gw->limiter()->limit();
    };
    return rt.block_on(read(&c));
  }
};

// All three files are present: settings with concurrency 2, one glossary, and a token padded with
// spaces and a newline.
TEST_F(ServiceStartup, LoadsTheFilesAndInstallsTheContext) {
  put("settings.json", R"({"concurrency":2,"keep_sound_effects":true})");
  put("glossaries.json", R"([{"id":"g1","name":"Blue","target_lang":"en"}])");
  put("device-token", "  tok-123\n");
  ASSERT_TRUE(run());
  auto context = cloud::LurafeContext::require();
  ASSERT_TRUE(context) << context.error().to_string();
  auto account = states.try_get<cloud::AccountState>();
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->context(), *context);
  // The concurrency of 2 from settings.json becomes the request limiter's limit.
  EXPECT_EQ(limit(**context), 2u);
  auto glossaries = (*context)->glossaries();
  ASSERT_EQ(glossaries.size(), 1u);
  // The glossary was written without a source language and comes back with "ja".
  EXPECT_EQ(glossaries[0].source_lang, "ja");
  auto token = [](cloud::LurafeContext* c) -> runtime::Task<bool> {
    auto gw = co_await c->runtime.read();
    co_return gw->has_token();
  };
  EXPECT_TRUE(rt.block_on(token(context->get())));
  EXPECT_EQ((*context)->settings_path(), data / "settings.json");
  // The service steps alone are enough to open the gate, because run_startup opens it after the
  // last step succeeds.
  EXPECT_TRUE(app.state<Initialization>().gate.is_open());
  // Nothing was worth a warning.
  EXPECT_EQ(log_text().find("WARN"), std::string::npos) << log_text();
}

// With neither XDG_CONFIG_HOME nor HOME set, there is no data folder. Each of the three file steps
// logs its own warning, and the start still completes.
TEST_F(ServiceStartup, WithoutAFolderOrTokenItWarnsAndGoesOn) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  ASSERT_TRUE(run());
  auto context = cloud::LurafeContext::require();
  ASSERT_TRUE(context);
  // Nothing is kept on disk, so neither the settings nor the glossary store has a path.
  EXPECT_FALSE((*context)->settings_path());
  EXPECT_FALSE((*context)->glossary_store().path());
  const std::string text = log_text();
  EXPECT_NE(text.find("could not read the saved sign-in; signing in again"), std::string::npos) << text;
  EXPECT_NE(text.find("glossaries are not kept"), std::string::npos) << text;
  EXPECT_NE(text.find("the reader's settings are not kept"), std::string::npos) << text;
  // With no settings read, the limiter keeps 5.
  EXPECT_EQ(limit(**context), 5u);
  // The commands still find the context, and a save succeeds without writing.
  ASSERT_NE(states.try_get<cloud::AccountState>(), nullptr);
  EXPECT_TRUE(rt.block_on((*context)->save_settings()));
}

// A folder standing where the token file belongs makes the read fail. That step is a warning, so
// run() still succeeds.
TEST_F(ServiceStartup, AnUnreadableSignInIsAWarningOnly) {
  fs::create_directories(data / "device-token");  // a folder where the file belongs
  ASSERT_TRUE(run());
  EXPECT_NE(log_text().find("could not read the saved sign-in; signing in again"), std::string::npos) << log_text();
  ASSERT_TRUE(cloud::LurafeContext::require());
}

// The first run installs the context. The second run's install step is fatal, and its message is
// prefixed with the runtime failure text.
TEST_F(ServiceStartup, ASecondContextIsRefused) {
  ASSERT_TRUE(run());
  bool fatal = false;
  std::string message;
  rt.block_on(run_startup(app, service_startup_steps(), [&](const std::string& m) {
    fatal = true;
    message = m;
  }));
  EXPECT_TRUE(fatal);
  EXPECT_EQ(message, "failed to initialize the desktop runtime: Lurafe context is already installed");
}

TEST_F(ServiceStartup, TheModelVariableMovesBothDetectorModelsAndTheCutterUsesThem) {
  // The main model under another name in another folder: the comic model is looked for beside it.
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path main = elsewhere / "my-detector.onnx";
  const fs::path built = fs::path(LURAFE_BINARY_DIR) / "models";
  fs::copy_file(built / "detector.onnx", main);
  ::setenv("LURAFE_DETECTOR_MODEL", main.c_str(), 1);
  // Keeps the first step, which resolves the model path, plus the service steps that follow it.
  // Every later step of startup_steps is cut off from index 1 + the service step count onward.
  std::vector<StartupStep> steps = startup_steps();
  // The model path and the service steps.
  steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(1 + service_startup_steps().size()), steps.end());
  bool fatal = false;
  rt.block_on(run_startup(app, std::move(steps), [&](const std::string& m) {
    ADD_FAILURE() << m;
    fatal = true;
  }));
  ::unsetenv("LURAFE_DETECTOR_MODEL");
  // The variable is cleared before this assert, so a failure cannot leave it set for other tests.
  ASSERT_FALSE(fatal);
  auto context = cloud::LurafeContext::require();
  ASSERT_TRUE(context);
  EXPECT_EQ((*context)->detector_path(), main);

  // The cutter's detector is the context's: it fails while the comic model is missing, then works.
  auto cutter = states.try_get<webtoon::TextBoxDetector>();
  ASSERT_NE(cutter, nullptr);
  // A 300×100 RGB image in which every third byte, the red channel, is 255.
  codec::Rgb8 red(300, 100);
  for (std::size_t i = 0; i < red.vector().size(); i += 3) red.vector()[i] = 255;
  // The comic model is looked for beside the main model, so this first detection fails. The error
  // nests three levels: the main path, the comic path, and the missing-file text.
  auto missing = cutter->detect(red);
  ASSERT_FALSE(missing);
  const fs::path comic = elsewhere / "detector-comic.onnx";
  EXPECT_EQ(missing.error().to_string(), "failed to load the detector at " + main.string() +
                                             ": failed to load detector " + comic.string() + ": File at `" +
                                             comic.string() + "` does not exist");
  // Once the comic model is copied in, the same detector works without being rebuilt.
  fs::copy_file(built / "detector-comic.onnx", comic);
  auto boxes = cutter->detect(red);
  ASSERT_TRUE(boxes) << boxes.error().to_string();
  ASSERT_EQ(boxes->size(), 4u);  // main text first, then three comic boxes; no panel
  // Box coordinates come back in pixels. The first box's x1 is 0.1 × 300 = 30 and its y2 is 0.2 ×
  // 100 = 20.
  EXPECT_FLOAT_EQ((*boxes)[0].x1, 0.1f * 300);
  EXPECT_FLOAT_EQ((*boxes)[0].y2, 0.2f * 100);
  // The pair now loaded by the context holds the comic model at the path beside the main one.
  auto pair = (*context)->detector_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ((*pair)->comic.path(), comic);
}

}  // namespace
}  // namespace lurafe::app
