// The process-wide subscriber: the filter below the console layer and the trace file layer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "log/console.h"
#include "log/filter.h"
#include "log/log.h"
#include "log/trace_file.h"

namespace lurafe::log {

class Subscriber;

namespace detail {
// One open span, reached through its handles and its children.
struct SpanData {
  std::shared_ptr<Subscriber> subscriber;
  std::shared_ptr<SpanData> parent;  // nearest enabled ancestor
  Level level;
  std::string target;
  std::string name;
  std::string file_text;  // "name{fields}" for the trace file context
  std::mutex mu;
  std::optional<ConsoleSpan> console;
  ~SpanData();
};
}  // namespace detail

class Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  Subscriber(Filter filter, std::unique_ptr<ConsoleLayer> console, std::unique_ptr<TraceFile> file);

  const Filter& filter() const noexcept { return filter_; }
  ConsoleLayer* console() const noexcept { return console_.get(); }
  TraceFile* file() const noexcept { return file_.get(); }

  std::shared_ptr<detail::SpanData> new_span(const std::shared_ptr<detail::SpanData>& parent, Level level,
                                             std::string_view target, std::string_view name,
                                             FieldSpan fields);
  void on_event(const std::shared_ptr<detail::SpanData>* parent, Level level, std::string_view target,
                std::string_view message, FieldSpan fields);
  void on_close(detail::SpanData& span);

 private:
  Filter filter_;
  std::unique_ptr<ConsoleLayer> console_;
  std::unique_ptr<TraceFile> file_;
};

// Installs the process-wide subscriber; false when one is installed already.
bool install(std::shared_ptr<Subscriber> subscriber);
std::shared_ptr<Subscriber> current_subscriber();

// The standard set-up: filter from LURAFE_LOG, console on standard error, trace file in the default
// logs folder when it can be opened.
std::shared_ptr<Subscriber> make_default_subscriber();

// Replaces the installed subscriber for a test's scope and restores the previous one after.
class ScopedSubscriber {
 public:
  explicit ScopedSubscriber(std::shared_ptr<Subscriber> subscriber);
  ~ScopedSubscriber();
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  std::shared_ptr<Subscriber> previous_;
};

}  // namespace lurafe::log
