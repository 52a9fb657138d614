// Cooperative cancellation. The source cancels; tokens observe. Loops check `is_cancelled()` between
// steps; a task can also await `cancelled()`, for instance raced against its work with Asio's
// awaitable operators.
#pragma once

#include <memory>

#include "runtime/sync.h"
#include "runtime/task.h"

namespace lurafe::runtime {

class CancellationToken {
 public:
  // A token that is never cancelled.
  CancellationToken() = default;

  bool is_cancelled() const noexcept { return gate_ && gate_->is_open(); }
  // Completes once cancelled (never, for a token without a source).
  Task<void> cancelled() const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<const Gate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<const Gate> gate_;
};

class CancellationSource {
 public:
  CancellationSource() : gate_(std::make_shared<Gate>()) {}

  CancellationToken token() const { return CancellationToken(gate_); }
  // True for the call that cancelled.
  bool cancel() noexcept { return gate_->open(); }
  bool is_cancelled() const noexcept { return gate_->is_open(); }

 private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace lurafe::runtime
