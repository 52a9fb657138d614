/*
 * Holds the process-wide subscriber and each thread's current span, and sends events and span
 * closings to the console layer, the trace file and the application log. event, enabled and the
 * Span constructors first read the atomic raw pointer and the filter without a lock. Only accepted
 * calls take the mutex, to get a shared_ptr that keeps the subscriber alive while it formats. Each
 * SpanData holds its parent and its subscriber. When the last shared_ptr to it goes, its
 * destructor calls on_close, which moves the buffered console record into the nearest open
 * ancestor or prints it as a tree. Span and Guard save and restore the thread-local current span,
 * so entering and leaving must nest.
 */
#include <atomic>
#include <variant>
#include <vector>

#include "log/app_log.h"
#include "log/format.h"
#include "log/log.h"
#include "log/subscriber.h"

namespace lurafe::log {
namespace {

// The installed subscriber. The raw pointer is the fast path; the shared pointer keeps it alive.
std::mutex g_mu;
std::shared_ptr<Subscriber> g_subscriber;
// Mirrors g_subscriber.get() and is written only under g_mu. Readers can therefore check for a
// subscriber and reach its filter without taking the lock.
std::atomic<Subscriber*> g_raw{nullptr};

// This thread's parent for events and spans made without an explicit parent. Because the ownership
// is shared, an entered span stays open while it is current.
thread_local std::shared_ptr<detail::SpanData> t_current;

// Unlike install, this replaces any subscriber and returns the old one, so the caller can put it
// back.
std::shared_ptr<Subscriber> exchange_subscriber(std::shared_ptr<Subscriber> s) {
  std::lock_guard lock(g_mu);
  std::swap(g_subscriber, s);
  g_raw.store(g_subscriber.get(), std::memory_order_release);
  return s;
}

// Span context for the trace file: outermost first, "a{x=1}:b:".
std::string file_context(const detail::SpanData* span) {
  // Collects spans from innermost to outermost, then writes them in reverse. Outer then inner
  // gives "outer{a=1 s="x"}:inner:", and a null span gives an empty context.
  std::vector<const detail::SpanData*> chain;
  for (; span != nullptr; span = span->parent.get()) chain.push_back(span);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += (*it)->file_text;
    out += ':';
  }
  return out;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the enumerators.
  return "ERROR";
}

bool install(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_mu);
  // Only the first install succeeds. ScopedSubscriber can still swap a subscriber in over this
  // one.
  if (g_subscriber) return false;
  g_subscriber = std::move(subscriber);
  g_raw.store(g_subscriber.get(), std::memory_order_release);
  return true;
}

std::shared_ptr<Subscriber> current_subscriber() {
  // When nothing is installed, this check avoids taking the mutex.
  if (g_raw.load(std::memory_order_acquire) == nullptr) return nullptr;
  std::lock_guard lock(g_mu);
  return g_subscriber;
}

// The previous subscriber is put back at destruction, so nested scopes must end in reverse order
// of creation.
ScopedSubscriber::ScopedSubscriber(std::shared_ptr<Subscriber> subscriber)
    : previous_(exchange_subscriber(std::move(subscriber))) {}
ScopedSubscriber::~ScopedSubscriber() { exchange_subscriber(std::move(previous_)); }

std::shared_ptr<Subscriber> make_default_subscriber() {
  std::unique_ptr<TraceFile> file;
  // With no logs folder, or when the file cannot be opened, the subscriber runs with the console
  // alone.
  if (auto folder = default_logs_folder()) file = TraceFile::open(*folder);
  return std::make_shared<Subscriber>(Filter::from_env(), std::make_unique<ConsoleLayer>(default_console_options()),
                                      std::move(file));
}

bool enabled(Level level, std::string_view target) noexcept {
  Subscriber* s = g_raw.load(std::memory_order_acquire);
  return s != nullptr && s->filter().enabled(level, target);
}

Subscriber::Subscriber(Filter filter, std::unique_ptr<ConsoleLayer> console, std::unique_ptr<TraceFile> file)
    : filter_(std::move(filter)), console_(std::move(console)), file_(std::move(file)) {}

std::shared_ptr<detail::SpanData> Subscriber::new_span(const std::shared_ptr<detail::SpanData>& parent,
                                                       Level level, std::string_view target,
                                                       std::string_view name, FieldSpan fields) {
  auto span = std::make_shared<detail::SpanData>();
  // The span keeps its subscriber alive, so on_close still reaches the right outputs after the
  // installed subscriber changes.
  span->subscriber = shared_from_this();
  span->parent = parent;
  span->level = level;
  span->target = std::string(target);
  span->name = std::string(name);
  // The trace-file form is built once here: the escaped name, followed by the fields in debug form
  // inside braces when there are any.
  span->file_text = escaped(name);
  if (!fields.empty()) {
    span->file_text += '{';
    span->file_text += file_field_text({}, false, fields);
    span->file_text += '}';
  }
  // The console record collects events and child spans in its children until the span closes.
  if (console_) span->console = console_->open_span(escaped(name), console_field_text({}, false, fields));
  return span;
}

void Subscriber::on_event(const std::shared_ptr<detail::SpanData>* parent_ref, Level level,
                          std::string_view target, std::string_view message, FieldSpan fields) {
  // A null parent_ref means "use the thread's current span". A pointer to an empty shared_ptr
  // means "no parent".
  const detail::SpanData* parent = parent_ref ? parent_ref->get() : t_current.get();
  if (console_) {
    std::string text = console_field_text(message, true, fields);
    // Events at or above AppLog::kMaxLevel also go to the application log as the console text,
    // whether or not the console buffers them.
    if (auto sink = app_log(); sink && level >= AppLog::kMaxLevel) sink->write(level, target, text);
    bool buffered = false;
    if (parent != nullptr) {
      // The parent is reached through a const pointer, but its mutex and child buffer are changed
      // under that lock.
      auto* p = const_cast<detail::SpanData*>(parent);
      std::lock_guard lock(p->mu);
      if (p->console) {
        p->console->children.push_back(ConsoleNode{ConsoleEventNode{level, std::move(text)}});
        buffered = true;
      }
    }
    // With no parent, or a parent whose record is already gone, the line is printed at once.
    if (!buffered) console_->print_event(level, text);
  }
  if (file_) {
    std::string body;
    append_escaped(body, target);
    // The trace file is written at once, never buffered, with the ancestor chain as context.
    file_->write_event(level, file_context(parent), body, file_field_text(message, true, fields));
  }
}

void Subscriber::on_close(detail::SpanData& span) {
  if (!console_) return;
  std::optional<ConsoleSpan> record;
  {
    std::lock_guard lock(span.mu);
    // After the swap, span.console is empty, so events that arrive later print directly instead of
    // being buffered.
    record.swap(span.console);
  }
  if (!record) return;
  const auto now = console_->now();
  ConsoleSpanNode node{std::move(record->name), std::move(record->text), std::move(record->children),
                       now - record->start, std::chrono::nanoseconds{0}};

  detail::SpanData* nearest = nullptr;
  std::optional<std::chrono::nanoseconds> reference;
  // nearest is the first ancestor with an open record. reference keeps being overwritten, so it
  // ends as the start of the outermost open ancestor. A child started at 250ms under a root
  // started at 0 therefore gets offset 250ms.
  for (detail::SpanData* a = span.parent.get(); a != nullptr; a = a->parent.get()) {
    std::lock_guard lock(a->mu);
    if (a->console) {
      if (nearest == nullptr) nearest = a;
      reference = a->console->start;
    }
  }
  if (reference) node.offset = record->start - *reference;

  if (nearest != nullptr) {
    std::lock_guard lock(nearest->mu);
    // The ancestor may have closed since the loop released its lock. In that case the node is
    // printed as its own tree.
    if (nearest->console) {
      nearest->console->children.push_back(ConsoleNode{std::move(node)});
      return;
    }
  }
  console_->print_tree(node);
}

detail::SpanData::~SpanData() {
  // Runs when the last handle goes: the Span, a child's parent link, t_current, or a Guard's saved
  // pointer.
  if (subscriber) subscriber->on_close(*this);
}

// --- events and spans -------------------------------------------------------------------------------

void event(Level level, std::string_view target, std::string_view message, FieldSpan fields) noexcept {
  Subscriber* s = g_raw.load(std::memory_order_acquire);
  // Rejected events stop before any allocation or locking.
  if (s == nullptr || !s->filter().enabled(level, target)) return;
  try {
    // keep holds the subscriber in case another thread swaps it out during the call.
    auto keep = current_subscriber();
    if (keep) keep->on_event(nullptr, level, target, message, fields);
  } catch (...) {
    // Logging never takes the program down (out of memory while formatting).
  }
}

void event(const Span* parent, Level level, std::string_view target, std::string_view message,
           FieldSpan fields) noexcept {
  Subscriber* s = g_raw.load(std::memory_order_acquire);
  if (s == nullptr || !s->filter().enabled(level, target)) return;
  try {
    auto keep = current_subscriber();
    // An empty pointer that means "no parent". A disabled parent Span also gives an empty data(),
    // so its events have no parent here.
    static const std::shared_ptr<detail::SpanData> kNone;
    if (keep) keep->on_event(parent ? &parent->data() : &kNone, level, target, message, fields);
  } catch (...) {
  }
}

// Goes straight to the application log, with no filter and no subscriber. Without an app log it
// does nothing.
void record(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    if (auto sink = app_log()) sink->write(level, target, message);
  } catch (...) {
  }
}

Span::Span(Level level, std::string_view target, std::string_view name, FieldSpan fields) noexcept
    : Span(Detached{}, nullptr, level, target, name, fields) {
  if (data_) {
    // The previous current span is stored in prev_, and close puts it back.
    prev_ = std::move(t_current);
    t_current = data_;
    entered_ = true;
  }
}

Span::Span(Detached, const std::shared_ptr<detail::SpanData>* parent, Level level, std::string_view target,
           std::string_view name, FieldSpan fields) noexcept {
  Subscriber* s = g_raw.load(std::memory_order_acquire);
  // With no subscriber, or when the filter rejects the span, data_ stays empty and the span is
  // disabled.
  if (s == nullptr || !s->filter().enabled(level, target)) return;
  try {
    // A null parent means the thread's current span. This is how children of a disabled span end
    // up under the current span.
    if (auto keep = current_subscriber()) data_ = keep->new_span(parent ? *parent : t_current, level, target, name, fields);
  } catch (...) {
    data_.reset();
  }
}

Span Span::detached(Level level, std::string_view target, std::string_view name, Fields fields) noexcept {
  return Span(Detached{}, nullptr, level, target, name, FieldSpan(fields.begin(), fields.size()));
}

Span Span::child(Level level, std::string_view target, std::string_view name, Fields fields) const noexcept {
  // A disabled span is transparent: its children hang from the thread's current span.
  return Span(Detached{}, data_ ? &data_ : nullptr, level, target, name, FieldSpan(fields.begin(), fields.size()));
}

Span::Span(Span&& other) noexcept
    : data_(std::move(other.data_)), prev_(std::move(other.prev_)), entered_(other.entered_) {
  other.entered_ = false;
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // Releases this span's own handle and current-span slot before taking over the other's.
    close();
    data_ = std::move(other.data_);
    prev_ = std::move(other.prev_);
    entered_ = other.entered_;
    other.entered_ = false;
  }
  return *this;
}

Span::~Span() { close(); }

void Span::close() noexcept {
  if (entered_) {
    // Leave the span only when it is still the current one of this thread (it may have been moved to
    // another thread, or a later span may still be entered).
    if (t_current == data_) t_current = std::move(prev_);
    // prev_ is dropped even when this span is no longer current, so the span does not keep its
    // predecessor open.
    prev_.reset();
    entered_ = false;
  }
  // Drops only this handle. The span closes once the children's links and any Guards also let go.
  data_.reset();
}

Span::Guard Span::enter() const noexcept {
  // A disabled span gives an inactive guard that changes nothing.
  if (!data_) return Guard(nullptr, false);
  // The guard keeps the previous current span and restores it when destroyed, so guards must end
  // in reverse order.
  auto prev = std::move(t_current);
  t_current = data_;
  return Guard(std::move(prev), true);
}

Span::Guard::~Guard() {
  if (active_) t_current = std::move(prev_);
}

}  // namespace lurafe::log
