/*
 * Gives the cloud client two clocks behind the Clock interface. One is a single shared steady
 * clock that hands its waits to the runtime's timers. The other is ScaledClock for tests, which
 * speeds time up by a fixed factor and records, under its mutex, each wait it is asked for.
 */
#include "cloud/clock.h"

#include "runtime/runtime.h"

namespace lurafe::cloud {

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  runtime::Task<void> sleep_for(Duration d) const override { return runtime::sleep_for(d); }
};

}  // namespace

std::shared_ptr<const Clock> steady_clock() {
  // A function-local static, so one instance is made on first call and every caller shares it.
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

ScaledClock::ScaledClock(double speed) : speed_(speed), start_(std::chrono::steady_clock::now()) {}

Clock::TimePoint ScaledClock::now() const {
  auto real = std::chrono::steady_clock::now() - start_;
  // Elapsed real time is multiplied by speed_: at speed 10, one real second after construction
  // reads as ten seconds past start_.
  return start_ + std::chrono::duration_cast<Duration>(real * speed_);
}

runtime::Task<void> ScaledClock::sleep_for(Duration d) const {
  {
    std::lock_guard lock(mutex_);
    // The wait as asked for is recorded before scaling, so waits() reports the caller's durations.
    waits_.push_back(d);
  }
  // Divided by the speed: 500 ms at speed 10 sleeps 50 ms of real time.
  return runtime::sleep_for(std::chrono::duration_cast<Duration>(d / speed_));
}

std::vector<Clock::Duration> ScaledClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

void ScaledClock::clear_waits() {
  std::lock_guard lock(mutex_);
  waits_.clear();
}

}  // namespace lurafe::cloud
