// Helpers of the pipeline tests: small scenes of numbered pages, a recording progress sink, fake stages
// driven by the test, a committer that applies outputs to an in-memory scene, and the trace-file lines
// of a test's scope.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "log/subscriber.h"
#include "log/trace_file.h"
#include "pipeline/events.h"
#include "scene/semantics_fixture.h"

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

}  // namespace lurafe::pipeline::testing
