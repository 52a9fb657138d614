/*
 * Reads, parses and writes the JSON map from window label to saved geometry and mode, and keeps
 * that map for one file in WindowStateKeeper. The keeper loads the file lazily on its first
 * restore, capture or save. Restore applies an entry according to the flags, capture overwrites
 * one window's entry from its live state, and save writes the whole map, so entries of windows not
 * captured this run survive.
 */
#include "shell/window_state.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "shell/shell_log.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

// Sizes outside this range are not a window anyone had; they are not put back.
constexpr std::uint32_t kMaxExtent = 100000;

// Copies an integer field into out only if it fits T; a missing, non-integer or out-of-range value
// returns false and leaves out unchanged. For example, -5 is refused for an unsigned field and
// 3000000000 for an int32 one.
template <class T>
bool read_number(const nlohmann::json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(v);
      return true;
    }
    auto v = it->get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  } else {
    // Checked as unsigned first because get<std::int64_t> cannot represent a stored value above
    // the int64 range.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return false;
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
}

bool read_bool(const nlohmann::json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

Result<WindowStateMap, Error> read_window_state(const fs::path& file) {
  WindowStateMap out;
  std::ifstream in(file, std::ios::binary);
  // Only a missing file counts as empty state, but a failing existence test also makes exists
  // return false, so that case yields an empty map too. A file that exists yet cannot be opened is
  // an error.
  if (!in) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return out;
    return unexpected(Error("could not read " + file.string()));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parse_window_state(ss.str());
  if (!parsed) return unexpected(Error(file.string() + " is not a window-state file"));
  return parsed;
}

Result<WindowStateMap, Error> parse_window_state(std::string_view text) {
  WindowStateMap out;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return unexpected(Error("not a window-state document"));
  // An entry needs all ten fields with the right types and ranges or it is dropped whole, and
  // non-object values are skipped, so one bad window does not lose the others.
  for (const auto& [label, v] : doc.items()) {
    if (!v.is_object()) continue;
    WindowStateEntry e;
    bool ok = read_number(v, "width", e.width) && read_number(v, "height", e.height) && read_number(v, "x", e.x) &&
              read_number(v, "y", e.y) && read_number(v, "prev_x", e.prev_x) && read_number(v, "prev_y", e.prev_y) &&
              read_bool(v, "maximized", e.maximized) && read_bool(v, "visible", e.visible) &&
              read_bool(v, "decorated", e.decorated) && read_bool(v, "fullscreen", e.fullscreen);
    if (ok) out[label] = e;
  }
  return out;
}

std::string window_state_json(const WindowStateMap& states) {
  ordered doc = ordered::object();
  for (const auto& [label, e] : states) {
    ordered v;
    v["width"] = e.width;
    v["height"] = e.height;
    v["x"] = e.x;
    v["y"] = e.y;
    v["prev_x"] = e.prev_x;
    v["prev_y"] = e.prev_y;
    v["maximized"] = e.maximized;
    v["visible"] = e.visible;
    v["decorated"] = e.decorated;
    v["fullscreen"] = e.fullscreen;
    doc[label] = std::move(v);
  }
  return doc.dump(2);
}

Result<void, Error> write_window_state(const fs::path& file, const WindowStateMap& states) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return unexpected(Error("could not create " + file.parent_path().string() + ": " + ec.message()));
  return write_file_atomically(file, window_state_json(states));
}

WindowStateKeeper::WindowStateKeeper(fs::path file, std::uint32_t flags) : file_(std::move(file)), flags_(flags) {}

void WindowStateKeeper::load() {
  // loaded_ is set before reading, so a failed read is logged once and never retried; the keeper
  // then works from an empty map, and save would replace the unreadable file.
  if (loaded_) return;
  loaded_ = true;
  auto r = read_window_state(file_);
  if (!r) {
    log::warn(kShellLogTarget, "window state not restored", {{"error", r.error().to_string()}});
    return;
  }
  states_ = std::move(*r);
}

void WindowStateKeeper::restore(Window& window) {
  load();
  auto it = states_.find(window.label());
  if (it == states_.end()) return;
  const auto& e = it->second;
  auto current = window.bounds();
  if (!current) return;
  WindowBounds b = *current;
  // A size of 0 or above kMaxExtent is ignored and the window keeps its current size, while the
  // position is copied as saved.
  bool sized = (flags_ & kStateSize) && e.width > 0 && e.height > 0 && e.width <= kMaxExtent && e.height <= kMaxExtent;
  if (sized) {
    b.width = e.width;
    b.height = e.height;
  }
  if (flags_ & kStatePosition) {
    b.x = e.x;
    b.y = e.y;
  }
  // Results are dropped, so a failing step leaves that part of the window as created. Bounds go
  // first, then maximize, then full screen.
  if (b != *current) (void)window.set_bounds(b);
  if ((flags_ & kStateMaximized) && e.maximized) (void)window.maximize();
  if ((flags_ & kStateFullscreen) && e.fullscreen) (void)window.set_fullscreen(true);
}

void WindowStateKeeper::capture(Window& window) {
  load();
  auto bounds = window.bounds();
  auto mode = window.mode();
  if (!bounds || !mode) return;
  // operator[] creates a zeroed entry for a new label, and width 0 then marks it as never
  // captured.
  WindowStateEntry& e = states_[window.label()];
  bool normal = *mode == WindowMode::Normal;
  // A maximized or full-screen window keeps the size and place it goes back to.
  if (normal || e.width == 0) {
    e.width = bounds->width;
    e.height = bounds->height;
    // prev_x and prev_y hold the position from the capture before this one.
    e.prev_x = e.x;
    e.prev_y = e.y;
    e.x = bounds->x;
    e.y = bounds->y;
  }
  // A minimized window keeps the maximized and fullscreen flags of its last other mode.
  if (*mode != WindowMode::Minimized) {
    e.maximized = *mode == WindowMode::Maximized;
    e.fullscreen = *mode == WindowMode::Fullscreen;
  }
  auto visible = window.is_visible();
  // When the visibility query fails, the old value stays.
  e.visible = visible ? *visible : e.visible;
  e.decorated = true;  // the window keeps the system frame
}

Result<void, Error> WindowStateKeeper::save() {
  load();
  return write_window_state(file_, states_);
}

}  // namespace lurafe::shell
