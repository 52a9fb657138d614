// Frames without pixels for tests and benchmarks of the commands around the desktop (header only): a
// frame of the requested page at the snapshot's revision and the page's size, with no layers; an update
// re-stamps the shown frame.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "desktop/desktop.h"

namespace lurafe::desktop::testing {

inline SharedFrame blank_frame(const EntityId& page, const scene::SceneSnapshot& snapshot) {
  auto frame = std::make_shared<render::RenderedFrame>();
  frame->page = page;
  frame->revision = snapshot.revision().value();
  if (auto ref = snapshot.page_ref(page)) {
    if (auto record = ref->page()) {
      frame->width = static_cast<std::uint32_t>(record->width);
      frame->height = static_cast<std::uint32_t>(record->height);
    }
  }
  frame->layers = std::make_shared<const std::vector<render::SharedLayer>>();
  frame->element_index = std::make_shared<const std::map<EntityId, std::size_t>>();
  frame->notices = std::make_shared<const std::vector<render::FrameNotice>>();
  auto prepared = std::make_shared<raster::PreparedFrame>();
  prepared->serial = frame->revision;
  prepared->page = page.bytes();
  prepared->width = frame->width;
  prepared->height = frame->height;
  frame->prepared = std::move(prepared);
  return frame;
}

struct BlankFrames : FrameSource {
  runtime::Task<render::RendererResult<SharedFrame>> render(EntityId page, SnapshotPtr snapshot,
                                                            std::string language) override {
    (void)language;
    co_return blank_frame(page, *snapshot);
  }
  runtime::Task<render::RendererResult<SharedFrame>> apply_update(SharedFrame shown, scene::SceneChanges changes,
                                                                  SnapshotPtr snapshot) override {
    (void)changes;
    co_return shown->restamp(snapshot->revision().value(), {});
  }
  void clear_frame_caches() override {}
  render::Renderer::Stats cache_stats() const override { return {}; }
};

// A desktop that draws nothing: the commands' own work is what a benchmark around it measures.
inline std::shared_ptr<Desktop> blank_desktop() { return std::make_shared<Desktop>(std::make_shared<BlankFrames>()); }

}  // namespace lurafe::desktop::testing
