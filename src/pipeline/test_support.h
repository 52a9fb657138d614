// Helpers of the pipeline tests: small scenes of numbered pages, a recording progress sink, fake stages
// driven by the test, a committer that applies outputs to an in-memory scene, and the trace-file lines
// of a test's scope.
#pragma once

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "log/subscriber.h"
#include "log/trace_file.h"
#include "pipeline/commit.h"
#include "pipeline/events.h"
#include "pipeline/stage_runner.h"
#include "runtime/sync.h"
#include "scene/state/edit.h"
#include "scene/components/semantics_fixture.h"

namespace lurafe::pipeline::testing {

using scene::testing::eid;

// A scene of `pages` pages with ids eid(1)..eid(pages), in that order.
inline scene::SceneSnapshot pages_scene(int pages) {
  scene::SceneState s = scene::SceneState::empty(record::DocumentId(eid(999).bytes()));
  for (int i = 1; i <= pages; ++i)
    EXPECT_TRUE(s.insert_page(eid(i), static_cast<std::size_t>(i - 1), scene::testing::page_list(std::to_string(i))));
  return scene::testing::snapshot_of(std::move(s));
}
inline std::shared_ptr<const scene::SceneSnapshot> shared(scene::SceneSnapshot s) {
  return std::make_shared<const scene::SceneSnapshot>(std::move(s));
}

// Every event, in the order they arrived, with a short text form for goldens.
class RecordingSink {
 public:
  ProgressSink sink() {
    return std::make_shared<const std::function<void(RunEvent)>>([this](RunEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    });
  }
  std::vector<RunEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // "started 1 ocr", "committed 1 ocr", "skipped 2 detection", "finished 1", "run 3x2"; pages by number.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const RunEvent& e : events()) out.push_back(text(e));
    return out;
  }
  static std::string page(const EntityId& id) { return std::to_string(id.bytes()[0] * 256 + id.bytes()[1]); }
  static std::string text(const RunEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, event::RunStarted>)
            return "run " + std::to_string(v.pages.size()) + "x" + std::to_string(v.stages.size());
          else if constexpr (std::is_same_v<T, event::StageStarted>)
            return "started " + page(v.page) + " " + std::string(wire::stage_name(v.stage));
          else if constexpr (std::is_same_v<T, event::StageRunning>)
            return "running " + page(v.page) + " " + std::string(wire::stage_name(v.stage));
          else if constexpr (std::is_same_v<T, event::StageCommitted>)
            return "committed " + page(v.page) + " " + std::string(wire::stage_name(v.stage));
          else if constexpr (std::is_same_v<T, event::StageSkipped>)
            return "skipped " + page(v.page) + " " + std::string(wire::stage_name(v.stage));
          else
            return "finished " + page(v.page);
        },
        e);
  }

 private:
  mutable std::mutex mu_;
  std::vector<RunEvent> events_;
};

// The trace-file lines written while it lives, without their time stamps: "INFO  spans target: message
// fields" ("WARN lurafe_pipeline::execution: ...").
class TraceCapture {
 public:
  explicit TraceCapture(std::string_view filter = "info") {
    auto file = log::TraceFile::open(dir_.path());
    EXPECT_TRUE(file);
    path_ = file->path();
    scope_ = std::make_unique<log::ScopedSubscriber>(
        std::make_shared<log::Subscriber>(log::Filter::parse(filter, {}), nullptr, std::move(file)));
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      const auto level = line.find_first_not_of(' ', space);
      out.push_back(level == std::string::npos ? line : line.substr(level));
    }
    return out;
  }
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  test::TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<log::ScopedSubscriber> scope_;
};

// What a fake stage does for one item. By default it relabels the page "<stage>" (one operation).
struct Script {
  bool done = false;                        // is_done answers yes
  std::optional<Error> is_done_error;
  std::optional<Error> error;               // the body fails
  bool empty = false;                       // the body returns a patch without operations
  std::shared_ptr<runtime::Gate> gate;      // the body waits for it
  bool watch_cancel = false;                // the body ends at once when it sees the cancel flag
};

// The scripts of every fake stage of a test, and a log of the bodies that ran.
class Stages {
 public:
  Script& at(const EntityId& page, Stage stage) {
    std::lock_guard lock(mu_);
    return scripts_[{page, stage}];
  }
  // Makes the item's body wait until `release`.
  void hold(const EntityId& page, Stage stage) { at(page, stage).gate = std::make_shared<runtime::Gate>(); }
  void release(const EntityId& page, Stage stage) {
    std::shared_ptr<runtime::Gate> g;
    {
      std::lock_guard lock(mu_);
      g = scripts_[{page, stage}].gate;
    }
    if (g) g->open();
  }
  Script script(const EntityId& page, Stage stage) {
    std::lock_guard lock(mu_);
    return scripts_[{page, stage}];
  }
  void ran(const EntityId& page, Stage stage) {
    std::lock_guard lock(mu_);
    bodies_.push_back(RecordingSink::page(page) + " " + std::string(wire::stage_name(stage)));
    ++running_;
    max_running_ = std::max(max_running_, running_);
  }
  void ended() {
    std::lock_guard lock(mu_);
    --running_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  int max_running() {
    std::lock_guard lock(mu_);
    return max_running_;
  }
  std::shared_ptr<const StageTable> table();

 private:
  std::mutex mu_;
  std::map<std::pair<EntityId, Stage>, Script> scripts_;
  std::vector<std::string> bodies_;
  int running_ = 0;
  int max_running_ = 0;
};

class FakeStage final : public StageRunner {
 public:
  FakeStage(Stages* stages) : stages_(stages) {}
  std::string_view name() const override { return "lurafe"; }
  Result<bool, Error> is_done(const StageResourcesPtr&, const StageContext& c) const override {
    Script s = stages_->script(c.page, c.stage);
    if (s.is_done_error) return unexpected(*s.is_done_error);
    return s.done;
  }
  runtime::Task<Result<StageOutput, Error>> run(StageResourcesPtr, StageContext c) const override {
    Script s = stages_->script(c.page, c.stage);
    stages_->ran(c.page, c.stage);
    if (s.gate) co_await s.gate->wait();
    stages_->ended();
    if (s.error) co_return unexpected(*s.error);
    scene::SceneEdit edit = c.snapshot->edit();
    if (!s.empty && !(s.watch_cancel && c.is_cancelled())) {
      auto page = c.snapshot->page_ref(c.page)->page();
      EXPECT_TRUE(page);
      scene::Page value = *page;
      value.label = std::string(wire::stage_name(c.stage));
      if (value.label == page->label) value.label += "+";
      EXPECT_TRUE(edit.set_page(c.page, value));
    }
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch) co_return unexpected(patch.error().to_error());
    co_return StageOutput{std::move(patch).value()};
  }

 private:
  Stages* stages_;
};

inline std::shared_ptr<const StageTable> Stages::table() {
  auto t = std::make_shared<StageTable>();
  for (auto& slot : *t) slot = std::make_shared<FakeStage>(this);
  return t;
}

// A committer over an in-memory scene: rebases each output onto its current snapshot and makes it the
// next revision; an edit that overtook the output makes it superseded.
class MemoryCommitter final : public Committer {
 public:
  explicit MemoryCommitter(SnapshotPtr start) : current_(std::move(start)) {}

  runtime::Task<Result<CommitResult, Error>> commit(PipelineOutput output) override {
    std::lock_guard lock(mu_);
    labels_.push_back(output.patch.label().value_or(""));
    if (fail_) co_return unexpected(*fail_);
    if (supersede_ > 0) {
      --supersede_;
      co_return CommitResult{CommitStatus::Superseded, current_};
    }
    if (answer_) co_return CommitResult{CommitStatus::Committed, answer_};
    auto rebased = scene::ScenePatch::rebase(output.patch, current_->shared_state());
    if (!rebased) {
      using K = scene::SceneError::Kind;
      const K k = rebased.error().kind();
      if (k == K::EntityNotFound || k == K::RelationNotFound || k == K::PatchConflict)
        co_return CommitResult{CommitStatus::Superseded, current_};
      co_return unexpected(rebased.error().to_error());
    }
    if (!rebased->operations().empty())
      current_ = shared(scene::testing::snapshot_of(*scene::testing::committed(rebased->result())));
    co_return CommitResult{CommitStatus::Committed, current_};
  }

  // An edit of the reader, committed now.
  template <class F>
  void edit(F f) {
    std::lock_guard lock(mu_);
    scene::SceneEdit e = current_->edit();
    f(e);
    auto patch = scene::SceneEdit::finish(std::move(e));
    ASSERT_TRUE(patch);
    current_ = shared(scene::testing::snapshot_of(*scene::testing::committed(patch->result())));
  }
  SnapshotPtr current() {
    std::lock_guard lock(mu_);
    return current_;
  }
  std::vector<std::string> labels() {
    std::lock_guard lock(mu_);
    return labels_;
  }
  void fail_with(Error e) {
    std::lock_guard lock(mu_);
    fail_ = std::move(e);
  }
  // The next `n` outputs are answered as overtaken by an edit.
  void supersede(int n) {
    std::lock_guard lock(mu_);
    supersede_ = n;
  }
  void answer_with(SnapshotPtr s) {
    std::lock_guard lock(mu_);
    answer_ = std::move(s);
  }

 private:
  std::mutex mu_;
  SnapshotPtr current_;
  std::vector<std::string> labels_;
  std::optional<Error> fail_;
  SnapshotPtr answer_;
  int supersede_ = 0;
};

}  // namespace lurafe::pipeline::testing
