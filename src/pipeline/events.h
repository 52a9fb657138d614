// What a run reports while it works (`RunEvent`, sent to the run's `ProgressSink`), and the job's cancel
// flag (`JobControl`), which other tasks set while the run reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "record/ids.h"
#include "wire/records/pipeline.h"

namespace lurafe::pipeline {

using record::EntityId;
using wire::Stage;

// One shared flag, only ever set from false to true; read without a lock.
class JobControl {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
  bool is_cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};
using JobControlPtr = std::shared_ptr<JobControl>;

namespace event {
struct RunStarted {
  std::vector<EntityId> pages;  // in run order
  std::vector<Stage> stages;    // in pipeline order
  friend bool operator==(const RunStarted&, const RunStarted&) = default;
};
struct StageStarted {
  std::string name;
  EntityId page;
  Stage stage;
  friend bool operator==(const StageStarted&, const StageStarted&) = default;
};
struct StageRunning {
  std::string name;
  EntityId page;
  Stage stage;
  friend bool operator==(const StageRunning&, const StageRunning&) = default;
};
struct StageCommitted {
  std::string name;
  std::chrono::nanoseconds elapsed{0};
  EntityId page;
  Stage stage;
  friend bool operator==(const StageCommitted&, const StageCommitted&) = default;
};
struct StageSkipped {
  Stage stage;
  EntityId page;
  friend bool operator==(const StageSkipped&, const StageSkipped&) = default;
};
struct PageFinished {
  EntityId page;
  friend bool operator==(const PageFinished&, const PageFinished&) = default;
};
}  // namespace event

// The kind number of each alternative is its index.
using RunEvent = std::variant<event::RunStarted, event::StageStarted, event::StageRunning, event::StageCommitted,
                              event::StageSkipped, event::PageFinished>;

// The run's listener. Stage runs report their start from their own tasks, so it must be callable from
// any thread.
using ProgressSink = std::shared_ptr<const std::function<void(RunEvent)>>;

inline void send(const ProgressSink& sink, RunEvent event) {
  if (sink && *sink) (*sink)(std::move(event));
}

}  // namespace lurafe::pipeline
