// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "render/supersede.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/runtime.h"

namespace lurafe::render {
namespace {

struct View {
  std::atomic<std::uint64_t> generation{1};
  runtime::Notify advanced;
  std::function<bool()> current(std::uint64_t g) {
    return [this, g] { return generation.load() == g; };
  }
  void advance() {
    ++generation;
    advanced.notify_all();
  }
};

runtime::Task<RendererResult<SharedFrame>> finished() { co_return SharedFrame(std::make_shared<RenderedFrame>()); }

// A call that ends only when its gate opens; it notes when it is dropped.
runtime::Task<RendererResult<SharedFrame>> waiting(const runtime::Gate& gate, std::shared_ptr<std::atomic<int>> dropped) {
  struct Note {
    std::shared_ptr<std::atomic<int>> n;
    ~Note() { ++*n; }
  } note{std::move(dropped)};
  co_await gate.wait();
  co_return SharedFrame(std::make_shared<RenderedFrame>());
}

runtime::Task<void> race_and_note(View& view, const runtime::Gate& gate, std::shared_ptr<std::atomic<int>> dropped,
                                  std::atomic<bool>& done, std::atomic<bool>& got) {
  auto raced = race_superseded(view.advanced, view.current(2), waiting(gate, std::move(dropped)));
  auto out = co_await std::move(raced);
  got = out.has_value();
  done = true;
}

TEST(Supersede, NewerViewsWinAndDropTheCall) {
  runtime::Runtime rt{{.worker_threads = 2}};
  View view;
  // Not superseded: the call's result.
  auto r = rt.block_on(race_superseded(view.advanced, view.current(1), finished()));
  ASSERT_TRUE(r && *r);
  // Already superseded when both are ready: superseded.
  view.advance();
  EXPECT_FALSE(rt.block_on(race_superseded(view.advanced, view.current(1), finished())));
  // An advance while the call waits: superseded, and the call is dropped.
  runtime::Gate never;
  auto dropped = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> done{false}, got{true};
  rt.spawn(race_and_note(view, never, dropped, done, got));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  view.advance();
  for (int i = 0; i < 200 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(got.load());
  EXPECT_EQ(dropped->load(), 1);
}

}  // namespace
}  // namespace lurafe::render
