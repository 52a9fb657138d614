// The process-wide state objects the setup hook registers, in the order it registers them. Their
// contents grow with the subsystems that own them; here they hold what exists at start: nothing open,
// no job, no channel, a closed start-up gate, no import.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "app/commands/processing.h"
#include "base/result.h"
#include "desktop/desktop.h"
#include "export/page_render.h"
#include "fonts/system.h"
#include "render/renderer.h"
#include "runtime/sync.h"
#include "import/strip.h"
#include "session/edit_helpers.h"
#include "session/open_project.h"
#include "shell/ipc.h"

#include <nlohmann/json.hpp>

#include "wire/records/canvas.h"
#include "wire/records/processing.h"
#include "wire/records/results.h"

namespace lurafe::app {

using session::OpenProject;

// The open project or none, behind an asynchronous lock that commands hold across their awaits.
struct CurrentProject {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::project::CurrentProject";
  runtime::AsyncLocked<std::optional<OpenProject>> slot;
  // Whole project switches (open, create, rename, close) one at a time; never held together with `slot`
  // by anyone but the switch itself, which takes this first.
  runtime::AsyncMutex switching;
};

// The library folder: "Lurafe" in the reader's Documents folder.
struct ProjectLibrary {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::project::ProjectLibrary";
  std::filesystem::path root;

  // Finds the Documents folder, creates the library folder (and missing parents) there.
  static Result<ProjectLibrary, Error> make_root();
  // The same under a given Documents folder, or the error naming that it is unavailable.
  static Result<ProjectLibrary, Error> make_root_in(const Result<std::filesystem::path, Error>& documents);
};

// A live-feed channel handed over by the page's `subscribe`; none until then.
struct ChannelSlot {
  std::optional<shell::Channel> get() const {
    std::lock_guard lock(mutex_);
    return channel_;
  }
  void set(shell::Channel channel) {
    std::lock_guard lock(mutex_);
    channel_ = std::move(channel);
  }
  // Sends when a channel is installed; a failed send takes the channel out, so later pushes are dropped
  // until the page subscribes again.
  void push(const std::string& json) {
    std::lock_guard lock(mutex_);
    if (channel_ && !channel_->send(json)) channel_.reset();
  }
  // The same with the message written only when a channel is installed.
  template <class Make>
  void push_made(Make make) {
    std::lock_guard lock(mutex_);
    if (channel_ && !channel_->send(make())) channel_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<shell::Channel> channel_;
};

struct CanvasChannel : ChannelSlot {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::canvas::CanvasChannel";
  // The state in its JSON form on `onCanvas`; dropped while the page has not subscribed, and a failed
  // send takes the channel out. Never fails.
  void send(const wire::CanvasState& state);
};
struct JobChannel : ChannelSlot {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::processing::JobChannel";
  // The record in its JSON form on `onJob`; dropped while the page has not subscribed. Never fails.
  void send(const wire::Job& record);
};
struct ProjectChannel : ChannelSlot {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::project::ProjectChannel";
};

// The desktop canvas runtime: the shown frame, the page-frame cache, the lettering language, the
// renderer and the native rasterizer (registered at set-up as "lurafe_desktop::Desktop").
using Desktop = desktop::Desktop;

// The start-up gate: opened once by the start-up task when the service side is wired; `subscribe`
// waits for it.
struct Initialization {
  static constexpr std::string_view kStateTypeName = "lurafe_app::app::Initialization";
  runtime::Gate gate;
};

// The volume chosen for import: its pages in page order, the preview last given for it (none until a
// volume is chosen) and the webtoon cut of exactly these pages (none until one is made). `generation`
// changes with every change of the page list, so work done on a copy can tell whether its pages are
// still the chosen ones.
struct ImportVolume {
  std::uint64_t generation = 0;
  std::vector<session::DecodedImage> images;
  std::optional<wire::ImportPreview> preview;
  std::optional<webtoon::WebtoonCut> cut;
};

// The import being prepared on the import screen. Everything sits under one short lock, so a choice, a
// removal or an emptying is seen whole or not at all; a copy shares the encoded bytes.
class PendingImport {
 public:
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::lifecycle::PendingImport";

  // Stores a new choice whole: the pages, their preview and no cut. Returns the preview.
  wire::ImportPreview replace_with_choice(std::vector<session::DecodedImage> images, std::string label,
                                          std::string name, std::uint64_t bytes);
  // A copy of everything (names copied, bytes shared).
  ImportVolume copy() const;
  // The encoded bytes of page `index`; none when the chosen volume has no such page.
  std::optional<Bytes> page_bytes(std::size_t index) const;
  // Leaves out the pages at `indices` (repeats and indexes past the end ignored) and drops the cut, in
  // one step; the label, name and byte count stay. None when no volume was chosen.
  std::optional<wire::ImportPreview> remove_images(std::vector<std::uint32_t> indices);
  // Stores the cut made from the pages of `generation`; false (nothing stored) when the pages changed
  // since, so a stored cut always describes the current pages.
  bool set_webtoon_cut(std::uint64_t generation, webtoon::WebtoonCut cut);
  std::optional<webtoon::WebtoonCut> webtoon_cut() const;
  // Drops the pages and the cut (the preview stays) when they are still those of `generation`; false
  // when a newer choice or removal replaced them, which is then kept.
  bool clear_if_current(std::uint64_t generation);

 private:
  mutable std::mutex mutex_;
  ImportVolume volume_;
};

}  // namespace lurafe::app
