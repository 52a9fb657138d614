// How far one long task (an import, an export) has got: a label and two shared counters, reported through a
// sink after every change. The task and its pool work share one tracker by reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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
    if (sink_) sink_(TaskProgress{label_, done(), total(), writing});
  }
  void report() const { send(false); }
  void add_total(std::uint64_t n) {
    total_.fetch_add(n, std::memory_order_relaxed);
    report();
  }
  void add_done(std::uint64_t n) {
    done_.fetch_add(n, std::memory_order_relaxed);
    report();
  }

 private:
  std::string label_;
  Sink sink_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace lurafe::wire
