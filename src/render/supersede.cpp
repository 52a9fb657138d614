// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "render/supersede.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace lurafe::render {

runtime::Task<void> superseded(const runtime::Notify& advanced, std::function<bool()> is_current) {
  for (;;) {
    auto listener = advanced.listen();
    if (!is_current()) co_return;
    co_await listener.wait();
  }
}

runtime::Task<std::optional<RendererResult<SharedFrame>>> race_superseded(
    const runtime::Notify& advanced, std::function<bool()> is_current, runtime::Task<RendererResult<SharedFrame>> call) {
  using namespace boost::asio::experimental::awaitable_operators;  // NOLINT
  using Out = std::optional<RendererResult<SharedFrame>>;
  if (!is_current()) co_return Out();
  auto outcome = co_await (superseded(advanced, is_current) || std::move(call));
  if (outcome.index() == 0) co_return Out();
  // Both may have become ready at one wake-up: the newer view wins.
  if (!is_current()) co_return Out();
  co_return Out(std::move(std::get<1>(outcome)));
}

}  // namespace lurafe::render
