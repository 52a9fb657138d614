/*
 * Renders log output as text lines for a terminal. print_node walks a span tree in pre-order. Each
 * span gets a prefixed label, a dotted leader to a fixed column, a timing bar placed by its offset
 * and sized by its share of the root's duration, its duration and a percentage. Each event becomes
 * one line marked with a glyph. Line gathers the pieces and adds ANSI styles only when colour is
 * on, and each finished line goes to the write_line callback, which by default writes to standard
 * error.
 */
#include "log/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "log/format.h"

namespace lurafe::log {
namespace {

enum Colour : int { kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kMagenta = 5, kCyan = 6 };
// Colours of the vertical guide for each nesting depth, cycling every six levels.
constexpr int kColumnColours[6] = {kCyan, kBlue, kMagenta, kGreen, kYellow, kRed};

struct Style {
  int colour = -1;  // -1: default
  bool bold = false;
  bool dim = false;
};

// When colour is on, each styled piece is wrapped in an SGR sequence where 30 + colour selects the
// foreground; bold red gives \x1b[1;31m, then the text, then \x1b[0m.
class Line {
 public:
  explicit Line(bool color) : color_(color) {}
  void put(std::string_view text, Style style = {}) {
    const bool styled = color_ && (style.colour >= 0 || style.bold || style.dim);
    if (styled) {
      out_ += "\x1b[";
      bool first = true;
      auto code = [&](int c) {
        if (!first) out_ += ';';
        out_ += fmt::format("{}", c);
        first = false;
      };
      if (style.bold) code(1);
      if (style.dim) code(2);
      if (style.colour >= 0) code(30 + style.colour);
      out_ += 'm';
    }
    out_ += text;
    if (styled) out_ += "\x1b[0m";
  }
  std::string take() { return std::move(out_); }

 private:
  bool color_;
  std::string out_;
};

Style duration_style(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Under 50 ms is dim, under 200 ms green, under 1 s yellow, and anything longer bold red.
  if (ms < 50) return {-1, false, true};
  if (ms < 200) return {kGreen, false, false};
  if (ms < 1000) return {kYellow, false, false};
  return {kRed, true, false};
}

// Rounds half away from zero; negative and NaN products count as 0.
std::size_t round_share(double v) {
  // !(v > 0) also catches NaN; the cap keeps the cast to size_t in range.
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  if (r >= 1e18) return static_cast<std::size_t>(1e18);
  return static_cast<std::size_t>(r);
}

std::string right_align(std::string_view text, std::size_t columns) {
  // Pads by display columns, not bytes, so multi-byte glyphs such as µ still line up.
  const std::size_t w = display_width(text);
  std::string out;
  if (w < columns) out.assign(columns - w, ' ');
  out += text;
  return out;
}

int terminal_width() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

}  // namespace

bool decide_color(const std::function<const char*(const char*)>& getenv, bool stdout_is_terminal) {
  const char* force = getenv("CLICOLOR_FORCE");
  // CLICOLOR_FORCE with any value but "0" wins even off a terminal; otherwise NO_COLOR with any
  // value, or CLICOLOR set to "0", turns colour off.
  if (force != nullptr && std::strcmp(force, "0") != 0) return true;
  if (!stdout_is_terminal) return false;
  if (getenv("NO_COLOR") != nullptr) return false;
  const char* cli = getenv("CLICOLOR");
  if (cli != nullptr && std::strcmp(cli, "0") == 0) return false;
  return true;
}

bool process_color() {
  // Static local: the decision is made on the first call and reused after that.
  static const bool color = decide_color([](const char* n) { return std::getenv(n); },
                                         isatty(STDOUT_FILENO) == 1);
  return color;
}

ConsoleOptions default_console_options() {
  ConsoleOptions o;
  o.width = terminal_width;
  o.now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
  o.write_line = [](std::string_view line) {
    std::string buf(line);
    buf += '\n';
    // One write per line; a closed or missing stderr is not an error.
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, p, left);
      // n == 0, or an error other than EINTR, ends the line quietly.
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  o.color = process_color();
  return o;
}

std::string duration_text(std::chrono::nanoseconds d) {
  // Truncates rather than rounds: 999,999 ns gives "999µs", 1,500,000 ns gives "1ms", and 1.5e9 ns
  // gives "1.50s".
  const long long ns = d.count() < 0 ? 0 : d.count();
  const long long us = ns / 1000;
  if (us < 1000) return fmt::format("{}µs", us);
  const long long ms = ns / 1000000;
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.2f}s", static_cast<double>(ns) / 1e9);
}

ConsoleLayer::ConsoleLayer(ConsoleOptions options) : options_(std::move(options)) {}

int ConsoleLayer::width() const {
  int w = options_.width ? options_.width() : 0;
  // An unknown width falls back to 79, and 1 to 20 columns is treated as 120.
  if (w <= 0) w = 79;
  if (w < 21) w = 120;
  return w;
}

ConsoleSpan ConsoleLayer::open_span(std::string name, std::string text) const {
  return ConsoleSpan{std::move(text), now(), std::move(name), {}};
}

std::string ConsoleLayer::span_line(const ConsoleSpanNode& node, std::size_t depth,
                                    std::chrono::nanoseconds total) const {
  // The label, its prefix and its leader end at column L, two fifths of W. Then come B bar cells
  // and 15 reserved columns: a space, an 8-wide duration, a space, a 4-wide percentage and "%".
  // With W=100, L=40 and B=45.
  const std::size_t W = static_cast<std::size_t>(width());
  const std::size_t L = W * 2 / 5;
  // The prefix takes 2*D columns: "▶ " at depth 0, and depth pairs of glyph and space at depth d,
  // so D is at least 1.
  const std::size_t D = depth < 1 ? 1 : depth;
  Line line(options_.color);

  // Prefix.
  if (depth == 0) {
    line.put("▶", {kCyan, true, false});
    line.put(" ");
  } else {
    for (std::size_t i = 0; i + 1 < depth; ++i) {
      line.put("│", {kColumnColours[i % 6]});
      line.put(" ");
    }
    line.put("├", {kColumnColours[(depth - 1) % 6]});
    line.put(" ");
  }

  // Label.
  const std::size_t R = L > 2 * D + 1 ? L - (2 * D + 1) : 0;
  const std::string name = cut_to_width(node.name, R);
  const std::size_t name_width = display_width(name);
  std::size_t label_width = name_width;
  line.put(name, {-1, true, false});
  // Fields appear only when at least one column is left after the name and the two separating
  // spaces.
  if (!node.text.empty() && name_width + 2 < R) {
    const std::string fields = cut_to_width(node.text, R - name_width - 2);
    line.put("  ");
    line.put(fields, {-1, false, true});
    label_width += 2 + display_width(fields);
  }

  // Leader up to column L.
  const std::size_t used = label_width + 2 * D;
  const std::size_t G = L > used ? L - used : 0;
  // A gap of G columns becomes a space, G-2 dots and a final dot, which is still G columns; a
  // narrower gap is spaces, at least one.
  if (G >= 3) {
    line.put(" ");
    line.put(std::string(G - 2, '.'), {-1, false, true});
    line.put(".");
  } else {
    line.put(std::string(G < 1 ? 1 : G, ' '));
  }

  // Bar.
  std::size_t B = W > L + 15 ? W - (L + 15) : 0;
  // The bar never has fewer than 6 cells.
  if (B < 7) B = 6;
  double f = 0;
  double s = 0;
  // Offset and duration as shares of the root's total; a zero total makes both 0.
  if (total.count() > 0) {
    f = static_cast<double>(node.duration.count()) / static_cast<double>(total.count());
    s = static_cast<double>(node.offset.count()) / static_cast<double>(total.count());
  }
  // Worked: B=45, offset 20 ms and duration 50 ms out of 100 ms gives pre=round(9)=9,
  // fill=round(22.5)=23 and post=13. fill is at least one cell unless pre already covers the bar.
  std::size_t pre = round_share(s * static_cast<double>(B));
  if (pre > B) pre = B;
  std::size_t fill = round_share(f * static_cast<double>(B));
  if (fill < 1) fill = 1;
  if (fill > B - pre) fill = B - pre;
  const std::size_t post = B - pre - fill;
  auto repeat = [](std::string_view glyph, std::size_t n) {
    std::string out;
    out.reserve(glyph.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += glyph;
    return out;
  };
  const Style dstyle = duration_style(node.duration);
  if (pre > 0) line.put(repeat("░", pre), {-1, false, true});
  if (fill > 0) line.put(repeat("█", fill), dstyle);
  if (post > 0) line.put(repeat("░", post), {-1, false, true});

  line.put(" ");
  line.put(right_align(duration_text(node.duration), 8), dstyle);
  line.put(" ");
  line.put(right_align(fmt::format("{}", round_share(f * 100.0)), 4) + "%", {-1, false, true});
  return line.take();
}

std::string ConsoleLayer::event_line(Level level, std::string_view text, std::size_t depth) const {
  Line line(options_.color);
  for (std::size_t i = 0; i < depth; ++i) {
    line.put("│", {kColumnColours[i % 6]});
    line.put(" ");
  }
  switch (level) {
    case Level::Info:
      line.put("ℹ", {kCyan});
      break;
    case Level::Warn:
      line.put("⚠", {kYellow});
      break;
    case Level::Error:
      line.put("✗", {kRed, true, false});
      break;
    case Level::Debug:
    case Level::Trace:
      line.put("·", {-1, false, true});
      break;
  }
  line.put(" ");
  line.put(text, {-1, false, true});
  return line.take();
}

void ConsoleLayer::print_event(Level level, std::string_view text) const {
  options_.write_line(event_line(level, text, 0));
}

void ConsoleLayer::print_node(const ConsoleSpanNode& node, std::size_t depth,
                              std::chrono::nanoseconds total) const {
  options_.write_line(span_line(node, depth, total));
  // Children come one level deeper, in order; an event inside a span at depth d gets d+1 guides.
  for (const ConsoleNode& child : node.children) {
    if (const auto* span = std::get_if<ConsoleSpanNode>(&child.node)) {
      print_node(*span, depth + 1, total);
    } else {
      const auto& ev = std::get<ConsoleEventNode>(child.node);
      options_.write_line(event_line(ev.level, ev.text, depth + 1));
    }
  }
}

void ConsoleLayer::print_tree(const ConsoleSpanNode& root) const {
  options_.write_line("");
  // Every bar in the tree is scaled against the root's duration.
  print_node(root, 0, root.duration);
}

}  // namespace lurafe::log
