// The process-wide budget of decoded image bytes. Every job that decodes or renders an image (page
// thumbnails, webtoon strips, PDF pages, page loads of the stages) first waits for room for the pixels
// it is about to hold and gives the room back when it lets them go, so that many large pages at once
// queue up instead of exhausting memory together. Requests are granted in arrival order; one larger
// than the whole budget waits until nothing else is held, then runs alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/pool.h"
#include "runtime/task.h"

namespace lurafe::runtime {

class DecodeBudget {
 public:
  class [[nodiscard]] Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = std::exchange(o.budget_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release() noexcept {
      if (budget_ != nullptr) std::exchange(budget_, nullptr)->give_back(std::exchange(bytes_, 0));
    }
    std::uint64_t bytes() const noexcept { return bytes_; }

   private:
    friend class DecodeBudget;
    Permit(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  explicit DecodeBudget(std::uint64_t bytes) : total_(bytes > 0 ? bytes : 1), free_(total_) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The process's budget: a quarter of the physical memory, at most 2 GiB.
  static DecodeBudget& global();
  static std::uint64_t default_bytes();

  // Waits on the calling thread (a pool's, never a runtime thread) for room for `bytes`.
  Permit acquire(std::uint64_t bytes);
  std::optional<Permit> try_acquire(std::uint64_t bytes);
  // Waits on the blocking pool, so the runtime thread that awaits stays free.
  Task<Permit> reserve(std::uint64_t bytes);

  std::uint64_t total() const;
  std::uint64_t available() const;
  // Changes the size of the budget while nothing is held (a process that must keep to less memory;
  // the tests). False, and nothing changed, while any room is held or waited for.
  bool set_total(std::uint64_t bytes);

 private:
  std::uint64_t clamp(std::uint64_t bytes) const noexcept { return bytes < total_ ? bytes : total_; }
  void give_back(std::uint64_t bytes) noexcept;

  std::uint64_t total_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t free_;
  std::uint64_t next_ticket_ = 0;  // arrival order of waiters
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

}  // namespace lurafe::runtime
