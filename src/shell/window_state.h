// Keeps the windows' size, position and state between launches in ".window-state.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "shell/window.h"

namespace lurafe::shell {

enum WindowStateFlags : std::uint32_t {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};
// Size, position, maximized and full screen; visibility and decorations are not kept.
inline constexpr std::uint32_t kDefaultStateFlags = 39;

struct WindowStateEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowStateEntry&, const WindowStateEntry&) = default;
};

using WindowStateMap = std::map<std::string, WindowStateEntry>;

// Reads the file; a missing file is an empty map, unreadable entries are skipped.
Result<WindowStateMap, Error> read_window_state(const std::filesystem::path& file);
// Parses the file's text; entries that are not complete and in range are skipped.
Result<WindowStateMap, Error> parse_window_state(std::string_view text);
// Writes the map atomically, two-space indented, fields in their fixed order.
Result<void, Error> write_window_state(const std::filesystem::path& file, const WindowStateMap& states);
std::string window_state_json(const WindowStateMap& states);

class WindowStateKeeper {
 public:
  WindowStateKeeper(std::filesystem::path file, std::uint32_t flags = kDefaultStateFlags);
  // Puts a saved state back on a newly created window (before it is shown).
  void restore(Window& window);
  // Reads the current state of each window into the kept entries; entries of other windows stay.
  void capture(Window& window);
  Result<void, Error> save();
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::uint32_t flags_;
  WindowStateMap states_;
  bool loaded_ = false;
  void load();
};

}  // namespace lurafe::shell
