// Structured logging: events and spans with a target, a level and named fields.
//
//   lurafe::log::info("lurafe_app::app", "project opened", {{"path", path.string()}, {"pages", n}});
//   lurafe::log::Span span(lurafe::log::Level::Info, "lurafe_pipeline::runner", "stage", {{"page", 3}});
//
// Field values are borrowed for the duration of the call (strings are not copied until an event is
// actually written), so an event that the filter rejects costs a level check and a target lookup.
//
// Spans and threads: a `Span` built with the constructor is entered on the building thread until it is
// destroyed, so events and spans made meanwhile on that thread become its children. Coroutines that may
// resume on another thread should not hold an entered span across a suspension point: build the span
// with `Span::detached(...)` and log into it explicitly (`event(parent, ...)`, `span.child(...)`) or
// enter it for a synchronous stretch with `auto guard = span.enter();`. A span closes when its last
// handle (the `Span` and the open children that refer to it) is gone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace lurafe::log {

// Most verbose first.
enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) noexcept;

// Target of the detector runtime's wrapper, always limited to warnings and above.
inline constexpr std::string_view kDetectorRuntimeTarget = "ort";

// A field value. Strings are written as they are on the console and quoted (debug form) in the trace
// file; values marked with display() are written as they are everywhere. Integers are written in
// decimal; floats and booleans in their debug form ("1.0", "true").
class Value {
 public:
  enum class Kind : std::uint8_t { Str, Display, I64, U64, F64, Bool };

  Value(std::string_view s) noexcept : kind_(Kind::Str), s_(s) {}  // NOLINT(implicit)
  Value(const char* s) noexcept : kind_(Kind::Str), s_(s) {}       // NOLINT(implicit)
  Value(const std::string& s) noexcept : kind_(Kind::Str), s_(s) {}  // NOLINT(implicit)
  Value(bool b) noexcept : kind_(Kind::Bool), b_(b) {}             // NOLINT(implicit)
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Value(I v) noexcept : kind_(Kind::I64), i_(static_cast<std::int64_t>(v)) {}  // NOLINT(implicit)
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Value(I v) noexcept : kind_(Kind::U64), u_(static_cast<std::uint64_t>(v)) {}  // NOLINT(implicit)
  Value(double d) noexcept : kind_(Kind::F64), d_(d) {}  // NOLINT(implicit)
  Value(float d) noexcept : kind_(Kind::F64), d_(d) {}   // NOLINT(implicit)

  static Value display(std::string_view s) noexcept {
    Value v(s);
    v.kind_ = Kind::Display;
    return v;
  }

  Kind kind() const noexcept { return kind_; }
  std::string_view str() const noexcept { return s_; }
  std::int64_t i64() const noexcept { return i_; }
  std::uint64_t u64() const noexcept { return u_; }
  double f64() const noexcept { return d_; }
  bool boolean() const noexcept { return b_; }

 private:
  Kind kind_;
  std::string_view s_{};
  union {
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
    bool b_;
  };
};

// A value written in its display form (no quotes in the trace file).
inline Value display(std::string_view s) noexcept { return Value::display(s); }

struct Field {
  std::string_view name;
  Value value;
};

using Fields = std::initializer_list<Field>;
using FieldSpan = std::span<const Field>;

// True when an event or span of this level and target passes the filter.
bool enabled(Level level, std::string_view target) noexcept;

class Span;

// An event with the thread's current span as parent.
void event(Level level, std::string_view target, std::string_view message, FieldSpan fields) noexcept;
inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(level, target, message, FieldSpan(fields.begin(), fields.size()));
}
// An event with an explicit parent; nullptr declares it without a parent.
void event(const Span* parent, Level level, std::string_view target, std::string_view message,
           FieldSpan fields) noexcept;
inline void event(const Span* parent, Level level, std::string_view target, std::string_view message,
                  Fields fields = {}) noexcept {
  event(parent, level, target, message, FieldSpan(fields.begin(), fields.size()));
}

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::Error, target, message, fields);
}

// A record sent straight to the application log (the log-record interface), bypassing the span tree.
void record(Level level, std::string_view target, std::string_view message) noexcept;

namespace detail {
struct SpanData;
}

class Span {
 public:
  // A span whose parent is the thread's current span; entered on this thread until destroyed.
  Span(Level level, std::string_view target, std::string_view name, FieldSpan fields) noexcept;
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {}) noexcept
      : Span(level, target, name, FieldSpan(fields.begin(), fields.size())) {}

  // A span whose parent is the thread's current span, not entered (for coroutines).
  static Span detached(Level level, std::string_view target, std::string_view name, Fields fields = {}) noexcept;
  // A child of this span, not entered.
  Span child(Level level, std::string_view target, std::string_view name, Fields fields = {}) const noexcept;

  Span() noexcept = default;  // a disabled span
  Span(Span&& other) noexcept;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  // False when the filter rejected the span (it is then transparent: its events go to its parent).
  bool is_enabled() const noexcept { return data_ != nullptr; }

  // Makes this span the thread's current span for the guard's life.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& o) noexcept : prev_(o.prev_), active_(o.active_) { o.active_ = false; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class Span;
    Guard(std::shared_ptr<detail::SpanData> prev, bool active) noexcept : prev_(std::move(prev)), active_(active) {}
    std::shared_ptr<detail::SpanData> prev_;
    bool active_;
  };
  Guard enter() const noexcept;

  // Closes the span now (as destruction would).
  void close() noexcept;

  const std::shared_ptr<detail::SpanData>& data() const noexcept { return data_; }

 private:
  struct Detached {};
  Span(Detached, const std::shared_ptr<detail::SpanData>* parent, Level level, std::string_view target,
       std::string_view name, FieldSpan fields) noexcept;

  std::shared_ptr<detail::SpanData> data_;
  std::shared_ptr<detail::SpanData> prev_;  // the thread's current span before this one was entered
  bool entered_ = false;
};

}  // namespace lurafe::log
