// The clock of the cloud client's waits (retry pauses, redraw polling, deadlines). The gateway takes
// one, so tests can run the waits faster and see which ones were asked for.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task.h"

namespace lurafe::cloud {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // An asynchronous wait, cancellable like any runtime wait.
  virtual runtime::Task<void> sleep_for(Duration d) const = 0;
};

// The monotonic clock and the runtime's timers.
std::shared_ptr<const Clock> steady_clock();

// A clock for tests: every wait runs `speed` times faster than asked for, and time as now() gives it
// runs `speed` times faster too; each wait asked for is recorded.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double speed);
  TimePoint now() const override;
  runtime::Task<void> sleep_for(Duration d) const override;
  // The waits asked for so far, in order.
  std::vector<Duration> waits() const;
  void clear_waits();

 private:
  double speed_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  mutable std::vector<Duration> waits_;
};

}  // namespace lurafe::cloud
