// Test support of the reading, translation and cleaning stages: a one-page project held in memory (its
// blobs too), filled with the reader's edits and detection's own region writes, the stage contexts of its
// page (an image cache reading the in-memory blobs), and the runs of one stage with the outputs applied.
#pragma once

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/png.h"
#include "pipeline/images.h"
#include "pipeline/stages/regions.h"
#include "pipeline/stages/stage.h"
#include "pipeline/stages/table.h"
#include "pipeline/stages/test_support.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"
#include "scene/components/component_ops.h"
#include "scene/state/edit.h"
#include "scene/components/relation_lookup.h"
#include "scene/test_support.h"

namespace lurafe::pipeline::stages::testing {

using record::BlobId;
using scene::testing::eid;

inline runtime::Runtime& rt() {
  static runtime::Runtime r;
  return r;
}

// What detection made for one text region.
struct DetectedText {
  EntityId region;
  EntityId line;
  EntityId layer;
};

class StageScene {
 public:
  // One page of `width` × `height` with a grey "source" image.
  explicit StageScene(std::uint32_t width = 40, std::uint32_t height = 30) : width_(width), height_(height) {
    scene::SceneState s = scene::SceneState::empty(record::DocumentId(eid(999).bytes()));
    current_ = std::make_shared<const scene::SceneSnapshot>(scene::testing::snapshot_of(std::move(s), blob_set()));
    edit([&](scene::SceneEdit& e) {
      auto page = e.create_page(scene::Page{"1", double(width), double(height)}, scene::SiblingPosition::end());
      ASSERT_TRUE(page) << page.error().message();
      page_ = *page;
    });
    add_image("source", codec::Gray8(width, height, 200));
  }

  const EntityId& page() const { return page_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  session::SnapshotPtr snapshot() const { return current_; }

  // A reader's edit, committed at once.
  template <class F>
  void edit(F f) {
    scene::SceneEdit e = current_->edit();
    f(e);
    commit(std::move(e));
  }
  // An edit stamped as the producer's (metadata "lurafe"), committed at once.
  template <class F>
  void generated(std::string_view producer, F f) {
    auto stamp = ProducerStamp::create(producer, kProviderName);
    ASSERT_TRUE(stamp);
    scene::SceneEdit e = current_->edit_generated(stamp->generation);
    f(e, *stamp);
    commit(std::move(e));
  }

  // The page's asset of the role, as a PNG.
  template <class R>
  void add_image(std::string role, const R& raster, std::optional<EntityId> on = std::nullopt) {
    auto png = codec::encode_png(raster);
    ASSERT_TRUE(png);
    edit([&](scene::SceneEdit& e) {
      scene::AssetMetadata m{raster.width(), raster.height(), {}};
      ASSERT_TRUE(e.add_asset(on.value_or(page_), role, "image/png", m, Bytes::from_vector(std::move(*png))));
    });
  }

  // Detection's writes for the regions (in detection order), through the detection stage's writers.
  std::vector<DetectedText> detect(const std::vector<DetectedRegion>& regions, std::string language = "en") {
    generated(scene::producers::kDetection, [&](scene::SceneEdit& e, const ProducerStamp& stamp) {
      auto writes = write_detected_regions(e, *current_, page_, language, regions, stamp);
      ASSERT_TRUE(writes) << writes.error().to_string();
      ASSERT_TRUE(link_detected_regions(e, *writes));
    });
    return texts();
  }

  // Every text region of the page with its line and layer, in child order.
  std::vector<DetectedText> texts() const {
    std::vector<DetectedText> out;
    const std::vector<EntityId> children = *current_->children(page_);
    for (const EntityId& id : children) {
      auto region = scene::read_analysis_region(*current_, id);
      if (!region || !*region || (*region)->kind.view() != scene::region_kinds::kText) continue;
      DetectedText t{id, {}, {}};
      for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(*current_, id)) {
        t.line = r.record().relation.source;
        for (const scene::RelationRef& p : scene::incoming_presents_relations(*current_, t.line))
          t.layer = p.record().relation.source;
        break;
      }
      out.push_back(t);
    }
    return out;
  }

  // The stage context of the page for one run (the image cache is the scene's, shared by its runs).
  StageContext context(Stage stage) const {
    StageContext c;
    c.page = page_;
    c.stage = stage;
    c.snapshot = current_;
    c.edition_language = std::make_shared<const std::string>("en");
    c.settings = std::make_shared<const StageSettings>();
    c.image_cache = cache_;
    return c;
  }

  // One stage run on the context; the output, or the error's chain as text.
  Result<StageOutput, Error> run(const StageRunner& stage, StageContext context) {
    return runtime::testing::run(rt(), stage.run(resources_, std::move(context)));
  }
  Result<bool, Error> is_done(const StageRunner& stage, const StageContext& context) {
    return stage.is_done(resources_, context);
  }
  // Applies a stage's patch (rebased onto the scene as it is now).
  void apply(const StageOutput& output) {
    auto rebased = scene::ScenePatch::rebase(output.patch, current_->shared_state());
    ASSERT_TRUE(rebased) << rebased.error().message();
    adopt(*rebased);
  }

  FakeCloudSteps& steps() { return *steps_; }
  const pipeline::StageResourcesPtr& resources() const { return resources_; }
  // How many blobs the image cache was asked for.
  std::size_t decoded() const { return cache_->size(); }
  // The bytes of a blob the scene holds.
  Bytes blob(const BlobId& id) const {
    std::lock_guard lock(*mu_);
    auto it = blobs_->find(id);
    return it == blobs_->end() ? Bytes() : it->second;
  }

 private:
  void commit(scene::SceneEdit e) {
    auto patch = scene::SceneEdit::finish(std::move(e));
    ASSERT_TRUE(patch) << patch.error().message();
    adopt(*patch);
  }
  void adopt(const scene::ScenePatch& patch) {
    {
      std::lock_guard lock(*mu_);
      for (const scene::PendingBlob& b : patch.blobs()) (*blobs_)[b.id] = b.bytes;
    }
    current_ = std::make_shared<const scene::SceneSnapshot>(
        scene::testing::snapshot_of(*scene::testing::committed(patch.result()), blob_set()));
  }
  std::shared_ptr<const scene::BlobSet> blob_set() const {
    std::lock_guard lock(*mu_);
    std::set<BlobId> ids;
    for (const auto& [id, bytes] : *blobs_) ids.insert(id);
    return std::make_shared<scene::MemoryBlobSet>(std::move(ids));
  }
  page_images::SourceImageCachePtr make_cache() const {
    auto blobs = blobs_;
    auto mu = mu_;
    page_images::SourceLoader loader = page_images::SourceLoader::standard();
    loader.read = [blobs, mu](session::SnapshotPtr, BlobId id) -> runtime::Task<storage::StorageResult<Bytes>> {
      Bytes found;
      {
        std::lock_guard lock(*mu);
        if (auto it = blobs->find(id); it != blobs->end()) found = it->second;
      }
      co_return found;
    };
    return std::make_shared<page_images::SourceImageCache>(std::move(loader));
  }

  std::uint32_t width_, height_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<BlobId, Bytes>> blobs_ = std::make_shared<std::map<BlobId, Bytes>>();
  session::SnapshotPtr current_;
  EntityId page_;
  page_images::SourceImageCachePtr cache_ = make_cache();
  std::shared_ptr<FakeCloudSteps> steps_ = std::make_shared<FakeCloudSteps>();
  pipeline::StageResourcesPtr resources_ = make_stage_resources(steps_);
};

}  // namespace lurafe::pipeline::stages::testing
