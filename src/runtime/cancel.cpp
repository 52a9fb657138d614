#include "runtime/cancel.h"

#include "runtime/runtime.h"

namespace lurafe::runtime {

Task<void> CancellationToken::cancelled() const {
  auto gate = gate_;  // the token may go away while its task waits
  if (gate) {
    co_await gate->wait();
    co_return;
  }
  Gate never;
  co_await never.wait();
}

}  // namespace lurafe::runtime
