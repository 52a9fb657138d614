// Processing a list in parallel inside a compute-pool job, keeping the input order:
//
//   auto pngs = runtime::map_collect(frames, [&](const Frame& f, std::size_t) { return encode(f); });
//
// The list is split in halves recursively over the pool's threads (idle threads steal halves not yet
// started). A value lands at its item's position whatever the order of completion. The first error is
// kept and later ones dropped; once an error has been seen no further item is started, and the values
// of items still running are dropped. The result is that error, or every value in input order.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "base/result.h"

namespace lurafe::runtime {

namespace detail {
template <class R>
struct ResultParts;
template <class T, class E>
struct ResultParts<Result<T, E>> {
  using Value = T;
  using Error = E;
};
}  // namespace detail

// `fn(item, index)` gives Result<T, E>; the whole call gives Result<std::vector<T>, E>.
template <class Item, class F>
auto map_collect(std::span<Item> items, F&& fn) {
  using R = std::invoke_result_t<F&, Item&, std::size_t>;
  using T = typename detail::ResultParts<R>::Value;
  using E = typename detail::ResultParts<R>::Error;
  using Out = Result<std::vector<T>, E>;

  std::vector<std::optional<T>> slots(items.size());
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<E> error;

  auto run_one = [&](std::size_t i) {
    if (failed.load(std::memory_order_acquire)) return;
    R r = fn(items[i], i);
    if (r) {
      slots[i].emplace(std::move(r).value());
      return;
    }
    // Only the first error is kept: a later one, or one arriving while another is recorded, is dropped.
    std::unique_lock lock(error_mutex, std::try_to_lock);
    if (lock.owns_lock() && !failed.load(std::memory_order_relaxed)) {
      error.emplace(std::move(r).error());
      failed.store(true, std::memory_order_release);
    }
  };
  if (!items.empty()) {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, items.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) run_one(i);
        },
        tbb::simple_partitioner());
  }
  if (error) return Out(unexpected(std::move(*error)));
  std::vector<T> values;
  values.reserve(slots.size());
  for (auto& s : slots) values.push_back(std::move(*s));
  return Out(std::move(values));
}

template <class Item, class F>
auto map_collect(std::vector<Item>& items, F&& fn) {
  return map_collect(std::span<Item>(items), std::forward<F>(fn));
}
template <class Item, class F>
auto map_collect(const std::vector<Item>& items, F&& fn) {
  return map_collect(std::span<const Item>(items), std::forward<F>(fn));
}

}  // namespace lurafe::runtime
