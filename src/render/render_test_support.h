// Scenes for the renderer's tests, made with the edit API (so the schema holds): pages with a picture,
// groups, text groups of a language, raster layers, bubbles and text regions, lines with their text
// layers and the four relations of lettering. The blobs the scene names are kept here for a blob reader
// that counts what it is asked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/png.h"
#include "render/renderer.h"
#include "runtime/runtime.h"
#include "scene/components/component_access.h"
#include "scene/kinds.h"
#include "scene/state/edit.h"
#include "scene/state/patch.h"
#include "scene/test_support.h"

namespace lurafe::render::testing {

using record::EntityId;
using scene::kinds::Geometry;

// A w × h PNG filled with one colour.
inline Bytes png(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 200) {
  // Red is `shade`, green and blue carry the pixel's x and y cut to their low 8 bits (x = 300
  // gives green 44), and alpha is always 255, so the picture is opaque and each pixel's position
  // can be read back from its colour.
  codec::Rgba8 image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = shade, p[1] = static_cast<std::uint8_t>(x), p[2] = static_cast<std::uint8_t>(y), p[3] = 255;
    }
  // These encoded PNG bytes are what a test passes to `asset`, which names the blob by their
  // digest.
  return Bytes::from_vector(*codec::encode_png(image));
}

// The corner points exactly as the scene's own rectangle geometry builds them, so regions made
// from them match rectangles the scene makes itself.
inline std::vector<scene::Point> rect(double x, double y, double w, double h) {
  return scene::Geometry::rectangle(x, y, w, h).polygon;
}

// Every blob the fixtures made, by id.
struct BlobStore {
  // Guards `bytes`, which is written by `asset`, listed by `commit` and read by `CountingReader`
  // from reader tasks.
  std::mutex mu;
  std::map<record::BlobId, Bytes> bytes;
  void add(const Bytes& b) {
    std::lock_guard lock(mu);
    bytes.emplace(record::BlobId::digest_of(b.span()), b);
  }
};

// Collects writes into one scene edit begun on a base snapshot; `commit` ends the edit, so no
// builder call may come after it. Every blob given to `asset` goes into the shared store, and
// `commit` lists the store's ids in the new snapshot's blob set.
class SceneBuilder {
 public:
  // The base is an empty scene under the document id built from `eid(999)`, so scenes from
  // separate builders share one document id.
  explicit SceneBuilder(std::shared_ptr<BlobStore> store = std::make_shared<BlobStore>())
      : store_(std::move(store)),
        base_(std::make_shared<scene::SceneSnapshot>(
            scene::testing::snapshot_of(scene::SceneState::empty(record::DocumentId(scene::testing::eid(999).bytes()))))),
        edit_(base_->edit()) {}
  // Continues from a snapshot (a later commit).
  SceneBuilder(std::shared_ptr<BlobStore> store, std::shared_ptr<const scene::SceneSnapshot> from)
      : store_(std::move(store)), base_(std::move(from)), edit_(base_->edit()) {}

  // Direct access for writes the helpers below do not cover; they land in the same edit that
  // `commit` finishes.
  scene::SceneEdit& edit() { return edit_; }

  // Pages are added after any existing ones. A picture, when given, becomes the page's "source"
  // asset.
  EntityId page(double w, double h, std::optional<Bytes> picture = std::nullopt) {
    const EntityId id = *edit_.create_page(scene::Page{"p", w, h}, scene::SiblingPosition::end());
    if (picture) asset(id, *picture);
    return id;
  }
  // The bytes enter the store before the asset is written, so a later `commit` lists their blob.
  // The stored width and height go into the metadata only when `stored` is given.
  void asset(const EntityId& id, const Bytes& bytes, std::string media = "image/png",
             std::optional<std::pair<std::uint32_t, std::uint32_t>> stored = std::nullopt) {
    store_->add(bytes);
    scene::AssetMetadata meta;
    if (stored) meta.width = stored->first, meta.height = stored->second;
    EXPECT_TRUE(edit_.add_asset(id, "source", std::move(media), meta, bytes));
  }
  // The new group becomes the parent's last child. Visibility is written only when it is given;
  // otherwise the entity has no visibility component.
  EntityId group(const EntityId& parent, std::optional<scene::Visibility> visibility = std::nullopt) {
    const EntityId id = *edit_.create_entity(parent, scene::SiblingPosition::end());
    EXPECT_TRUE(edit_.set_group(id, scene::Group{scene::Origin::user(), "g"}));
    if (visibility) {
      EXPECT_TRUE(edit_.set_visibility(id, *visibility));
    }
    return id;
  }
  // The group is written first with its plain group component, and the text group component is
  // then added to the same entity.
  EntityId text_group(const EntityId& page, std::string language) {
    const EntityId id = group(page);
    // As the edit's own lettering writes make it.
    auto built = scene::build<scene::kinds::TextGroup>(scene::TextGroup{scene::LanguageTag{std::move(language)}},
                                                       edit_.references());
    // The component is written through `put_component` rather than a stamped write, and the entity
    // is touched explicitly afterwards.
    EXPECT_TRUE(built);
    EXPECT_TRUE(edit_.put_component(scene::ComponentOwner::of(id), scene::keys::key(scene::keys::kTextGroup),
                                    std::move(built).value()));
    edit_.touch(id);
    return id;
  }
  // Layers default to the cleanup kind. The image and the visibility are optional and are written
  // only when given.
  EntityId raster(const EntityId& parent, std::optional<Bytes> image, std::optional<scene::Visibility> visibility = std::nullopt,
                  scene::RasterLayerKind kind = scene::RasterLayerKind::Cleanup) {
    const EntityId id = *edit_.create_entity(parent, scene::SiblingPosition::end());
    EXPECT_TRUE(edit_.write_stamped<scene::kinds::RasterLayer>(id, scene::RasterLayer{scene::Origin::user(), "layer", kind}));
    if (image) asset(id, *image);
    if (visibility) {
      EXPECT_TRUE(edit_.set_visibility(id, *visibility));
    }
    return id;
  }
  // The kind string goes in unchecked, so a test can use a kind the scene does not define. The
  // polygon is written as the region's geometry.
  EntityId region(const EntityId& parent, std::string_view kind, std::vector<scene::Point> polygon) {
    const EntityId id = *edit_.create_entity(parent, scene::SiblingPosition::end());
    EXPECT_TRUE(edit_.write_stamped<scene::kinds::Region>(
        id, scene::Region{scene::Origin::user(), scene::RegionKind::unchecked(std::string(kind)), std::nullopt}));
    EXPECT_TRUE(edit_.write_stamped<Geometry>(id, scene::Geometry{scene::Origin::user(), std::move(polygon)}));
    return id;
  }
  EntityId bubble(const EntityId& parent, std::vector<scene::Point> polygon) {
    return region(parent, scene::region_kinds::kBubble, std::move(polygon));
  }
  // A line (text content) recognised from `source` when given.
  EntityId line(const EntityId& page, std::optional<EntityId> source = std::nullopt) {
    const EntityId id = *edit_.create_entity(page, scene::SiblingPosition::end());
    EXPECT_TRUE(edit_.write_stamped<scene::kinds::TextContent>(id, scene::TextContent{scene::Origin::user()}));
    if (source) relate(scene::relation_kinds::kRecognizedFrom, id, *source);
    return id;
  }
  // The defaults give an English paragraph reading "Hello there" with no geometry and no
  // typography, so `text_layer(g, l, {})` makes a plain layer.
  struct Lettering {
    std::string text = "Hello there";
    std::optional<std::string> language = std::string("en");
    std::optional<std::vector<scene::Point>> geometry;
    scene::TextLayout layout = {scene::Origin::user(), scene::TextLayoutKind::Paragraph, std::nullopt};
    std::optional<scene::Typography> typography;
  };
  // A text layer in the group presenting the line.
  EntityId text_layer(const EntityId& group, const EntityId& line, Lettering l) {
    const EntityId id = *edit_.create_entity(group, scene::SiblingPosition::end());
    EXPECT_TRUE(edit_.write_stamped<scene::kinds::TextLayout>(id, l.layout));
    set_translation(id, l.text, l.language);
    if (l.geometry) {
      EXPECT_TRUE(edit_.write_stamped<Geometry>(id, scene::Geometry{scene::Origin::user(), *l.geometry}));
    }
    if (l.typography) {
      EXPECT_TRUE(edit_.write_stamped<scene::kinds::Typography>(id, *l.typography));
    }
    relate(scene::relation_kinds::kPresents, id, line);
    return id;
  }
  // With `language` empty, the record is written with no language tag.
  void set_translation(const EntityId& layer, std::string text, std::optional<std::string> language = std::string("en")) {
    scene::TextRecord record;
    record.text = std::move(text);
    if (language) record.language = scene::LanguageTag{*language};
    EXPECT_TRUE(edit_.write_stamped<scene::kinds::TextTranslation>(layer, record));
  }
  // A failed relation is reported with the edit's error message, but building goes on, so the
  // remaining expectations still run.
  void relate(std::string_view kind, const EntityId& from, const EntityId& to) {
    auto made = edit_.create_relation(kind, from, to);
    EXPECT_TRUE(made) << made.error().message();
  }

  struct Commit {
    std::shared_ptr<const scene::SceneSnapshot> snapshot;
    scene::SceneChanges changes;
  };
  // The edit committed at the next revision, with the changes it made.
  Commit commit() {
    auto patch = scene::SceneEdit::finish(std::move(edit_));
    EXPECT_TRUE(patch) << patch.error().message();
    auto next = scene::testing::committed(patch->result());
    auto blobs = std::make_shared<scene::MemoryBlobSet>();
    {
      std::lock_guard lock(store_->mu);
      for (const auto& [id, b] : store_->bytes) blobs->insert(id);
    }
    Commit out;
    out.snapshot = std::make_shared<const scene::SceneSnapshot>(scene::testing::snapshot_of(*next, blobs));
    out.changes = scene::SceneChanges::from_operations(base_->revision(), out.snapshot->revision(), patch->operations());
    return out;
  }
  // For tests that need only the snapshot and not the change list.
  std::shared_ptr<const scene::SceneSnapshot> finish() { return commit().snapshot; }

 private:
  std::shared_ptr<BlobStore> store_;
  // `edit_` is built from `base_` in the constructors, so `base_` must stay declared before
  // `edit_`.
  std::shared_ptr<const scene::SceneSnapshot> base_;
  scene::SceneEdit edit_;
};

// A blob reader over the store that counts reads and the most reads in flight at once.
struct CountingReader {
  std::shared_ptr<BlobStore> store;
  std::atomic<int> reads{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  // A positive delay keeps each read counted as in flight while it sleeps, so reads started
  // together overlap and `most_in_flight` can show how many ran at once.
  std::chrono::milliseconds delay{0};

  // The reader captures `this`, so this object must outlive every reader it returns and every read
  // still running.
  BlobReader reader() {
    return [this](const scene::SceneSnapshot&, const record::BlobId& id) -> runtime::Task<Result<Bytes, scene::SceneError>> {
      ++reads;
      const int now = ++in_flight;
      int seen = most_in_flight.load();
      // On failure `compare_exchange_weak` reloads `seen`, so the loop ends once the stored
      // maximum is at least `now` or this call has stored it. With one read already in flight,
      // `now` is 2 and `seen` is 1, so 2 is stored.
      while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
      }
      if (delay.count() > 0) co_await runtime::sleep_for(delay);
      // `in_flight` drops before the store lookup, so only the sleep counts as time in flight.
      --in_flight;
      std::lock_guard lock(store->mu);
      auto it = store->bytes.find(id);
      if (it == store->bytes.end())
        co_return unexpected(scene::SceneError::invalid("blob " + id.to_string() + " is not stored"));
      co_return it->second;
    };
  }
};

// The alpha of drawn RGBA pixels beside a reference coverage of the same pixels (rows of `width`): the
// largest difference at most `max_delta` (reported with where it is) and the total ink within `ink_share`
// of the reference's.
inline void expect_alpha_near(const std::uint8_t* rgba, const std::vector<std::uint8_t>& want, std::size_t width,
                              int max_delta, double ink_share) {
  // Drawn alpha is byte 4·i+3 of the RGBA data. The worst pixel index is reported as x = i % width
  // and y = i / width; with width 10, index 23 is pixel (3, 2).
  int worst_delta = 0;
  double ink_drawn = 0, ink_reference = 0;
  std::size_t worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int a = rgba[4 * i + 3];
    const int d = std::abs(a - static_cast<int>(want[i]));
    if (d > worst_delta) worst_delta = d, worst = i;
    ink_drawn += a;
    ink_reference += want[i];
  }
  EXPECT_LE(worst_delta, max_delta) << "at " << worst % width << ", " << worst / width;
  // A blank reference ends the check here, because the relative ink difference below would divide
  // by zero.
  ASSERT_GT(ink_reference, 0);
  EXPECT_LE(std::fabs(ink_drawn - ink_reference) / ink_reference, ink_share)
      << "ink " << ink_drawn / 255 << " drawn, " << ink_reference / 255 << " in the reference";
}

}  // namespace lurafe::render::testing
