// Test support: the console lines of the log's events for as long as a capture lives.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/console.h"
#include "log/filter.h"
#include "log/subscriber.h"

namespace lurafe::log {

// Collects the console lines of the events that pass `filter` (as LURAFE_LOG reads it; empty: info and
// above) while it lives. The console shows no target, so a filter that lets only one target's warnings
// through tests the target. Lines are laid out for a console `width` columns wide (0: the default).
class CapturedLog {
 public:
  explicit CapturedLog(std::string_view filter = "trace", int width = 0) {
    ConsoleOptions o;
    o.width = [width] { return width; };
    o.now = [] { return std::chrono::nanoseconds(0); };
    o.write_line = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    scope_ = std::make_unique<ScopedSubscriber>(std::make_shared<Subscriber>(
        Filter::parse(filter, {}), std::make_unique<ConsoleLayer>(std::move(o)), nullptr));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that contain `text`, and how many there are.
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t count(std::string_view text) const { return matching(text).size(); }
  // Every line, each ended by a line feed.
  std::string text() const {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::unique_ptr<ScopedSubscriber> scope_;
};

}  // namespace lurafe::log
