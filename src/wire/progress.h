// How far one long task (an import, an export) has got: a label and two shared counters, reported through a
// sink after every change. The task and its pool work share one tracker by reference. A change and its
// report are made under one lock, so the reports leave in the order of the changes: a reader never sees
// the counts go back, and the last report holds the final counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "wire/records/processing.h"

namespace lurafe::wire {

class ProgressTracker {
 public:
  // The sink must not throw; a report that cannot be delivered is the sink's to drop.
  using Sink = std::function<void(const TaskProgress&)>;

  ProgressTracker(std::string label, Sink sink) : label_(std::move(label)), sink_(std::move(sink)) {}
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  const std::string& label() const noexcept { return label_; }
  std::uint64_t done() const noexcept { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const noexcept { return total_.load(std::memory_order_relaxed); }

  // Reads both counters now (each on its own) and sends them; `writing` tells that every item is done and
  // the output is being written.
  void send(bool writing) const {
    const std::lock_guard lock(mutex_);
    send_locked(writing);
  }
  void report() const { send(false); }
  void add_total(std::uint64_t n) {
    const std::lock_guard lock(mutex_);
    total_.fetch_add(n, std::memory_order_relaxed);
    send_locked(false);
  }
  void add_done(std::uint64_t n) {
    const std::lock_guard lock(mutex_);
    done_.fetch_add(n, std::memory_order_relaxed);
    send_locked(false);
  }

 private:
  void send_locked(bool writing) const {
    if (sink_) sink_(TaskProgress{label_, done(), total(), writing});
  }

  std::string label_;
  Sink sink_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  mutable std::mutex mutex_;
};

}  // namespace lurafe::wire
