// Driving command bodies in tests: a real runtime and state registry, a temporary library with an open
// project, channels that record what is pushed, and a desktop that records what it is asked to do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/call.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "desktop/desktop.h"
#include "desktop/test_support.h"
#include "fonts/system.h"
#include "render/renderer.h"
#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "storage/test_support.h"
#include "wire/catalogue.h"

namespace lurafe::app::testing {

// The page's end of the channels: every message, in order, by channel number. A channel in `broken`
// fails its sends (the page went away).
struct RecordingHub : shell::ChannelHub {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, std::string>> sent;
  std::set<std::uint32_t> broken;
  bool send(std::uint32_t channel, std::string json) override {
    std::lock_guard lock(mu);
    if (broken.count(channel)) return false;
    sent.emplace_back(channel, std::move(json));
    return true;
  }
  void set_broken(std::uint32_t channel, bool is_broken) {
    std::lock_guard lock(mu);
    if (is_broken)
      broken.insert(channel);
    else
      broken.erase(channel);
  }
  std::vector<std::string> on(std::uint32_t channel) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& [c, j] : sent)
      if (c == channel) out.push_back(j);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu);
    sent.clear();
  }
};

// The renderer as a script: a frame of the requested page at the snapshot's revision, the page's size,
// no layers; an update re-stamps the shown frame. Counts what it was asked.
struct ScriptedFrames final : desktop::FrameSource {
  std::atomic<int> renders{0};
  std::atomic<int> updates{0};
  std::atomic<int> cache_clears{0};

  static render::SharedFrame frame_of(const record::EntityId& page, const scene::SceneSnapshot& snapshot) {
    return desktop::testing::blank_frame(page, snapshot);
  }

  // Renders of `held` wait for `gate` (opened by the test).
  std::mutex hold_mu;
  std::optional<record::EntityId> held;
  std::shared_ptr<runtime::Gate> gate;
  std::atomic<int> waiting{0};
  void hold(const record::EntityId& page) {
    std::lock_guard lock(hold_mu);
    held = page;
    gate = std::make_shared<runtime::Gate>();
  }
  void release() {
    std::shared_ptr<runtime::Gate> open;
    {
      std::lock_guard lock(hold_mu);
      held.reset();
      open = std::exchange(gate, nullptr);
    }
    if (open) open->open();
  }

  runtime::Task<render::RendererResult<render::SharedFrame>> render(record::EntityId page, desktop::SnapshotPtr snapshot,
                                                                    std::string language) override {
    (void)language;
    ++renders;
    std::shared_ptr<runtime::Gate> wait;
    {
      std::lock_guard lock(hold_mu);
      if (held == page) wait = gate;
    }
    if (wait) {
      ++waiting;
      co_await wait->wait();
    }
    co_return frame_of(page, *snapshot);
  }
  runtime::Task<render::RendererResult<render::SharedFrame>> apply_update(render::SharedFrame shown,
                                                                          scene::SceneChanges changes,
                                                                          desktop::SnapshotPtr snapshot) override {
    (void)changes;
    ++updates;
    co_return shown->restamp(snapshot->revision().value(), {});
  }
  void clear_frame_caches() override { ++cache_clears; }
  render::Renderer::Stats cache_stats() const override { return {}; }
};

// The real desktop over scripted frames, recording each call as one line: "font ja", "language ja",
// "show <page|none> <revision>" for a page shown, "sync <page|none> <revision>" for a commit followed.
struct FakeDesktop : desktop::Desktop {
  mutable std::mutex calls_mu;
  std::vector<std::string> calls;
  // False: a newer canvas task is said to have taken the canvas over (nothing installed).
  bool publishes = true;
  // A failure of showing or following a commit (the renderer's failure).
  std::optional<Error> show_error;
  std::optional<Error> font_error;
  // What the renderer is said to have made of the shown page's text layers.
  std::vector<wire::TextState> texts;

  FakeDesktop() : FakeDesktop(std::make_shared<ScriptedFrames>()) {}
  explicit FakeDesktop(std::shared_ptr<ScriptedFrames> source) : desktop::Desktop(source), scripted(std::move(source)) {}
  // Over a real renderer (its frames, texts and notes as they are): the calls are still recorded.
  explicit FakeDesktop(render::Renderer renderer) : desktop::Desktop(desktop::renderer_frame_source(renderer), renderer) {}
  // The script, when the frames come from one.
  std::shared_ptr<ScriptedFrames> scripted;

  void note(std::string line) {
    std::lock_guard lock(calls_mu);
    calls.push_back(std::move(line));
  }
  static std::string shown(const std::optional<record::EntityId>& page, const session::SnapshotPtr& snapshot) {
    return (page ? page->to_string() : std::string("none")) + " " +
           (snapshot ? std::to_string(snapshot->revision().value()) : std::string("-"));
  }
  void set_language(std::string_view tag) override {
    note("language " + std::string(tag));
    desktop::Desktop::set_language(tag);
  }
  runtime::Task<Result<bool, Error>> show_page(desktop::SnapshotPtr snapshot,
                                               std::optional<record::EntityId> page) override {
    note("show " + shown(page, snapshot));
    if (show_error) co_return unexpected(*show_error);
    if (!publishes) {
      next_generation();
      co_return false;
    }
    co_return co_await desktop::Desktop::show_page(std::move(snapshot), page);
  }
  runtime::Task<Result<bool, Error>> synchronize(session::CommitOutcome commit,
                                                 std::optional<record::EntityId> page) override {
    note("sync " + shown(page, commit.snapshot));
    if (show_error) co_return unexpected(*show_error);
    co_return co_await desktop::Desktop::synchronize(std::move(commit), page);
  }
  runtime::Task<void> clear_canvas() override {
    note("clear");
    co_await desktop::Desktop::clear_canvas();
  }
  wire::CanvasState canvas_state() const override {
    wire::CanvasState state = desktop::Desktop::canvas_state();
    if (!scripted) return state;
    std::lock_guard lock(calls_mu);
    state.texts = texts;
    return state;
  }
  runtime::Task<Result<void, Error>> download_font(std::string language) override {
    note("font " + language);
    if (font_error) co_return unexpected(*font_error);
    co_return Result<void, Error>{};
  }
  std::vector<std::string> take() {
    std::lock_guard lock(calls_mu);
    return std::exchange(calls, {});
  }
};

// A real renderer (built-in fonts, its own runtime) under the recording desktop: frames with their
// layers, texts and resources. A base listed before `CommandTest`, so the desktop exists first.
struct RendererHost {
  runtime::Runtime render_rt{{.worker_threads = 2}};
  std::shared_ptr<FakeDesktop> make_desktop() {
    auto fonts = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
    auto renderer = render::Renderer::create(fonts, render_rt.executor());
    if (!renderer) ADD_FAILURE() << renderer.error().to_error().to_string();
    return std::make_shared<FakeDesktop>(std::move(renderer).value());
  }
};

inline constexpr std::uint32_t kCanvasChannel = 1;
inline constexpr std::uint32_t kProjectChannel = 3;

// A registered job stands for a running one; the commands only look at whether one is there.
inline JobId register_fake_job(Processing& registry) {
  const JobId id = processing::new_job_id();
  EXPECT_TRUE(registry.admit(id, std::make_shared<pipeline::JobControl>(), false));
  return id;
}
inline void unregister_fake_job(Processing& registry, const JobId& id) { registry.remove_control(id); }

struct CommandTest : ::testing::Test {
  storage::testing::TempDir dir;  // outlives the open project
  runtime::Runtime rt{{.worker_threads = 2}};
  runtime::StateRegistry states;
  AppHandle app{states, rt.executor()};
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
  std::shared_ptr<FakeDesktop> canvas;
  CommandTable table;

  // `desktop`: what the commands draw with (scripted frames unless a test wants real ones).
  explicit CommandTest(std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>())
      : canvas(std::move(desktop)) {
    states.manage(std::make_shared<ProjectLibrary>(ProjectLibrary{dir.path()}));
    states.manage(std::make_shared<CurrentProject>());
    states.manage(std::make_shared<Processing>());
    states.manage(std::make_shared<CanvasChannel>());
    states.manage(std::make_shared<JobChannel>());
    states.manage(std::make_shared<ProjectChannel>());
    states.manage(std::static_pointer_cast<desktop::Desktop>(canvas));
    app.state<CanvasChannel>().set(shell::Channel(hub, kCanvasChannel));
    app.state<ProjectChannel>().set(shell::Channel(hub, kProjectChannel));
  }

  // Runs one command as the dispatcher would and waits for its answer.
  shell::IpcReply call(const std::string& name, std::string body) {
    auto index = wire::find_command(name);
    EXPECT_TRUE(index) << name;
    CommandBody b = table.body(*index);
    EXPECT_NE(b, nullptr) << name;
    auto run = [](CommandBody body, shell::IpcRequest request, AppHandle* app) -> runtime::Task<shell::IpcReply> {
      Call call(std::move(request), *app);
      co_return co_await body(call);
    };
    return rt.block_on(run(b, shell::IpcRequest{name, std::move(body), false, "main"}, &app));
  }
  // The answer's text: the JSON, or the error message.
  std::string answer(const std::string& name, std::string body) { return call(name, std::move(body)).text; }

  // Creates and opens the project "P" with pages labelled 1..pages.
  void open_project(int pages) {
    auto created = rt.block_on(project::create_session(dir.path(), "P"));
    ASSERT_TRUE(created) << created.error().to_string();
    if (pages > 0) {
      scene::SceneEdit edit = created->session.current_snapshot()->edit();
      for (int i = 1; i <= pages; ++i)
        ASSERT_TRUE(edit.create_page(scene::Page{std::to_string(i), 100, 100}, scene::SiblingPosition::end()));
      auto patch = scene::SceneEdit::finish(std::move(edit));
      ASSERT_TRUE(patch);
      ASSERT_TRUE(rt.block_on(created->commit_patch(std::move(patch).value())));
      created->repair_active_page();
    }
    auto install = [](CurrentProject* current, OpenProject p) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->emplace(std::move(p));
    };
    rt.block_on(install(&app.state<CurrentProject>(), std::move(created).value()));
  }

  // Runs `f` on the open project under the lock.
  template <class F>
  auto with_project(F f) {
    auto run = [](CurrentProject* current, F f) -> runtime::Task<decltype(f(std::declval<OpenProject&>()))> {
      auto guard = co_await current->slot.lock();
      co_return f(**guard);
    };
    return rt.block_on(run(&app.state<CurrentProject>(), std::move(f)));
  }
  // Commits one reader's edit of the open project (no undo step).
  template <class F>
  void edit_project(F f) {
    auto run = [](CurrentProject* current, F f) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      scene::SceneEdit edit = (**guard).session.current_snapshot()->edit();
      f(edit);
      auto patch = scene::SceneEdit::finish(std::move(edit));
      EXPECT_TRUE(patch) << patch.error().to_error().to_string();
      auto outcome = co_await (**guard).commit_patch(std::move(patch).value());
      EXPECT_TRUE(outcome) << outcome.error().to_string();
    };
    rt.block_on(run(&app.state<CurrentProject>(), std::move(f)));
  }
  std::uint64_t revision() {
    return with_project([](OpenProject& p) { return p.session.revision().value(); });
  }
  std::size_t undo_steps() {
    return with_project([](OpenProject& p) { return p.undo_steps.size(); });
  }
  session::SnapshotPtr snapshot() {
    return with_project([](OpenProject& p) { return p.session.current_snapshot(); });
  }
  std::vector<record::EntityId> pages() {
    return with_project([](OpenProject& p) {
      const auto order = p.session.current_snapshot()->state().page_order();
      return std::vector<record::EntityId>(order.begin(), order.end());
    });
  }
};

}  // namespace lurafe::app::testing
