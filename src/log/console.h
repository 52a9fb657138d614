// The console layer: a tree of spans with timing bars, printed when the outermost span closes, and one
// line per event outside any span. Written to standard error, one write per line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "log/log.h"

namespace lurafe::log {

struct ConsoleNode;

struct ConsoleSpanNode {
  std::string name;
  std::string text;
  std::vector<ConsoleNode> children;
  std::chrono::nanoseconds duration{0};
  std::chrono::nanoseconds offset{0};
};

struct ConsoleEventNode {
  Level level;
  std::string text;
};

struct ConsoleNode {
  std::variant<ConsoleSpanNode, ConsoleEventNode> node;
};

// Kept with each open span.
struct ConsoleSpan {
  std::string text;
  std::chrono::nanoseconds start{0};  // monotonic
  std::string name;
  std::vector<ConsoleNode> children;
};

struct ConsoleOptions {
  // Column count of the terminal; 0 or less when it cannot be read.
  std::function<int()> width;
  // Monotonic clock.
  std::function<std::chrono::nanoseconds()> now;
  // Writes one line (the text without its line break).
  std::function<void(std::string_view)> write_line;
  bool color = false;
};

// The defaults: the width of standard output's terminal, the steady clock, standard error, and the
// process's colour decision.
ConsoleOptions default_console_options();

// Colour for the console, from the environment and whether standard output is a terminal: NO_COLOR
// unset and CLICOLOR not "0" on a terminal, or CLICOLOR_FORCE set to anything but "0".
bool decide_color(const std::function<const char*(const char*)>& getenv, bool stdout_is_terminal);
// Decided once per process from the real environment.
bool process_color();

// "999µs", "1ms", "1.00s".
std::string duration_text(std::chrono::nanoseconds d);

class ConsoleLayer {
 public:
  explicit ConsoleLayer(ConsoleOptions options);

  std::chrono::nanoseconds now() const { return options_.now(); }
  ConsoleSpan open_span(std::string name, std::string text) const;

  // An event line at depth 0 (no parent span).
  void print_event(Level level, std::string_view text) const;
  // An empty line and the tree of a closed root span.
  void print_tree(const ConsoleSpanNode& root) const;

  // One line each (exposed for tests).
  std::string span_line(const ConsoleSpanNode& node, std::size_t depth, std::chrono::nanoseconds total) const;
  std::string event_line(Level level, std::string_view text, std::size_t depth) const;

 private:
  int width() const;
  void print_node(const ConsoleSpanNode& node, std::size_t depth, std::chrono::nanoseconds total) const;
  ConsoleOptions options_;
};

}  // namespace lurafe::log
