// Decoded page images through one cache: one read and one decode per blob, shared by roles and by
// lookups that run at once; failed loads left to the next caller; the refusals before any lookup.
#include "pipeline/images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "runtime/test_support.h"
#include "scene/components/component_ops.h"
#include "scene/state/edit.h"
#include "session/edit_helpers.h"
#include "session/open_project.h"
#include "storage/test_support.h"

namespace lurafe::page_images {
namespace {
using record::EntityId;
using storage::testing::TempDir;

// One runtime for the whole test binary, made on first use; every test and helper blocks on it, so
// tasks from different tests share its pools.
runtime::Runtime& rt() {
  static runtime::Runtime r;
  return r;
}

// A grey image whose pixel (x, y) holds x*16+y, so a decoded value can be checked by its position:
// in the 5x3 image, row 2 column 4 holds 4*16+2 = 66, which is what the first test expects.
Bytes png_bytes(std::uint32_t width, std::uint32_t height) {
  codec::Gray8 g(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) g.row(y)[x] = static_cast<std::uint8_t>(x * 16 + y);
  return Bytes::from_vector(*codec::encode_png(g, {}));
}

// A project with one page: "source" and "text-free" name the same PNG, "text-mask" bytes that are no
// image. A second page has no assets.
struct Project {
  // Member order matters: `dir` is declared first so it exists before `make()` uses its path, and
  // `page` and `bare` are read only after `p` is built.
  TempDir dir;
  session::OpenProject p = make();
  // The first two entries of the page order are the two pages `make` creates, in the order it
  // appends them.
  EntityId page = p.session.current_snapshot()->state().page_order()[0];
  EntityId bare = p.session.current_snapshot()->state().page_order()[1];

  // Builds both pages in one edit and commits it. The same PNG bytes are added twice, and the
  // sharing test's single read and single cell show that "source" and "text-free" then name one
  // blob.
  session::OpenProject make() {
    auto created = rt().block_on(project::create_session(dir.path(), "P"));
    EXPECT_TRUE(created);
    scene::SceneEdit edit = created->session.current_snapshot()->edit();
    const EntityId id = *edit.create_page(scene::Page{"1", 5, 3}, scene::SiblingPosition::end());
    const Bytes png = png_bytes(5, 3);
    EXPECT_TRUE(edit.add_asset(id, "source", "image/png", {}, png));
    EXPECT_TRUE(edit.add_asset(id, "text-free", "image/png", {}, png));
    // add_asset accepts these bytes, so the failure shows only at decode, where the codec cannot
    // recognise a format.
    EXPECT_TRUE(edit.add_asset(id, "text-mask", "image/png", {}, Bytes::copy_of("not an image")));
    EXPECT_TRUE(edit.create_page(scene::Page{"2", 5, 3}, scene::SiblingPosition::end()));
    auto patch = scene::SceneEdit::finish(std::move(edit));
    EXPECT_TRUE(rt().block_on(created->commit_patch(std::move(patch).value())));
    return std::move(created).value();
  }
  session::SnapshotPtr snapshot() const { return p.session.current_snapshot(); }
};

// The project's blobs and the codec, counted; decodes can be made to fail or to take a while.
struct Counting {
  // The counters are atomic because reads and decodes run on the runtime's pools, several at once
  // in the concurrent tests.
  std::atomic<int> reads{0};
  std::atomic<int> decodes{0};
  // Every decode decrements it, and a decode fails while the value before the decrement is above
  // zero: setting it to 1 fails exactly the next decode, and after that it only goes further below
  // zero.
  std::atomic<int> failures_left{0};
  // Sleeping inside decode keeps the first lookup in its fill long enough for concurrent lookups
  // to reach the same cell while it is still being filled.
  std::chrono::milliseconds decode_time{0};

  // The lambdas capture `this`, so the Counting must outlive every cache built with this loader.
  SourceLoader loader() {
    const SourceLoader standard = SourceLoader::standard();
    SourceLoader l;
    l.read = [this, standard](session::SnapshotPtr s, record::BlobId b) {
      ++reads;
      return standard.read(std::move(s), b);
    };
    l.decode = [this, standard](const Bytes& bytes) -> Result<codec::DecodedImage, Error> {
      ++decodes;
      // The count is taken before the sleep and the failure check, so failed decodes are counted
      // too.
      if (decode_time.count() > 0) std::this_thread::sleep_for(decode_time);
      if (failures_left.fetch_sub(1) > 0) return unexpected(Error("the decoder gave up"));
      return standard.decode(bytes);
    };
    return l;
  }
};

using Loaded = Result<std::optional<SharedImage>, Error>;

// Runs one lookup to completion on the shared runtime and returns its result.
Loaded load(SourceImageCache& cache, const session::SnapshotPtr& s, std::string role, EntityId entity) {
  return runtime::testing::run(rt(), load_source(cache, s, std::move(role), entity));
}

TEST(SourceImages, SecondLookupAndSecondRoleShareOneReadAndDecode) {
  Project t;
  Counting counts;
  SourceImageCache cache(counts.loader());
  const Loaded first = load(cache, t.snapshot(), "source", t.page);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(*first);
  // Three dereferences: the Result, then the optional, then the shared pointer, which gives the
  // decoded image; grey PNG bytes decode as Gray8.
  const auto& gray = std::get<codec::Gray8>(***first);
  EXPECT_EQ(gray.width(), 5u);
  EXPECT_EQ(gray.height(), 3u);
  EXPECT_EQ(gray.row(2)[4], 4 * 16 + 2);

  const Loaded again = load(cache, t.snapshot(), "source", t.page);
  const Loaded other_role = load(cache, t.snapshot(), "text-free", t.page);
  ASSERT_TRUE(again && *again && other_role && *other_role);
  // Equal pointers show that the cached image is handed out again, not decoded a second time.
  EXPECT_EQ(again->value().get(), first->value().get());
  EXPECT_EQ(other_role->value().get(), first->value().get()) << "two roles naming one blob share the image";
  EXPECT_EQ(counts.reads, 1);
  EXPECT_EQ(counts.decodes, 1);
  // One cell, because both roles name one blob.
  EXPECT_EQ(cache.size(), 1u);

  // A second cache decodes anew: nothing is shared between caches.
  SourceImageCache other(counts.loader());
  const Loaded separate = load(other, t.snapshot(), "source", t.page);
  ASSERT_TRUE(separate && *separate);
  EXPECT_NE(separate->value().get(), first->value().get());
  EXPECT_EQ(counts.decodes, 2);
}

TEST(SourceImages, AbsentAssetsAndRefusedRoles) {
  Project t;
  Counting counts;
  SourceImageCache cache(counts.loader());
  struct Case {
    const char* name;
    std::string role;
    EntityId entity;
    std::string error;  // empty: none is answered
  };
  // A freshly generated id that is not in the scene, to reach the scene's error.
  const EntityId unknown = EntityId::generate();
  // 127 characters is the longest valid role: it passes the check and answers none because the
  // page has no such asset. One more character is refused.
  const std::vector<Case> cases = {
      {"a page without assets", "source", t.bare, ""},
      {"a role the page lacks", "inpainted", t.page, ""},
      {"the longest role", std::string(127, 'r'), t.page, ""},
      {"an empty role", "", t.page, "asset role is invalid"},
      {"a role of 128 characters", std::string(128, 'r'), t.page, "asset role is invalid"},
      {"a role with a blank", "text mask", t.page, "asset role is invalid"},
      {"the role is checked before the entity", "", unknown, "asset role is invalid"},
      {"an entity the scene lacks", "source", unknown,
       fmt::format("entity {} is not part of the project hierarchy", unknown)},
  };
  for (const Case& c : cases) {
    const Loaded r = load(cache, t.snapshot(), c.role, c.entity);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      EXPECT_FALSE(*r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  // Zero reads over all the cases: refusals stop before the scene lookup, and absent assets stop
  // before the cache.
  EXPECT_EQ(counts.reads, 0) << "nothing is read without an asset";
  // No cell was made, because `cell` is reached only once an asset's blob is known.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(SourceImages, AFailedDecodeIsTriedAgain) {
  Project t;
  Counting counts;
  SourceImageCache cache(counts.loader());
  // The text-mask bytes are read, and then the codec refuses them; the error message names the
  // role and the entity, and the codec's error is its cause.
  const Loaded junk = load(cache, t.snapshot(), "text-mask", t.page);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), fmt::format("failed to decode text-mask image for entity {}", t.page));
  ASSERT_NE(junk.error().cause(), nullptr) << "the codec's error is the cause";
  EXPECT_EQ(junk.error().cause()->message(), "unrecognised image format");
  // The failed fill left the cell empty, so this second lookup reads and decodes again.
  EXPECT_FALSE(load(cache, t.snapshot(), "text-mask", t.page));
  EXPECT_EQ(counts.decodes, 2) << "the cell stayed empty";

  // Only the next decode fails, so the lookup after it succeeds.
  counts.failures_left = 1;
  const Loaded failed = load(cache, t.snapshot(), "source", t.page);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            fmt::format("failed to decode source image for entity {}: the decoder gave up", t.page));
  const Loaded retried = load(cache, t.snapshot(), "source", t.page);
  ASSERT_TRUE(retried && *retried) << (retried ? "" : retried.error().to_string());
  // Four of each: two for the text-mask lookups, then one failed and one successful lookup of
  // source.
  EXPECT_EQ(counts.reads, 4);
  EXPECT_EQ(counts.decodes, 4);
}

TEST(SourceImages, ABlobOutsideTheSnapshotsSetIsNotFound) {
  Project t;
  const auto assets = scene::read_assets(*t.snapshot(), t.page);
  ASSERT_TRUE(assets && *assets);
  const record::BlobId blob = (*assets)->entries.at("source").blob;

  // Another project's snapshot does not hold the blob, although its file exists on disk.
  TempDir empty_dir;
  auto empty = rt().block_on(project::create_session(empty_dir.path(), "E"));
  ASSERT_TRUE(empty);
  // Calls the standard loader's read directly, with no cache, against the snapshot of a different
  // project.
  const auto r = rt().block_on(SourceLoader::standard().read(empty->session.current_snapshot(), blob));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_error().message(), fmt::format("blob {} was not found", blob));
}

// Lookups started together, each one a task of its own on the runtime.
std::vector<Loaded> load_together(SourceImageCache& cache, const session::SnapshotPtr& s, const EntityId& page,
                                  int count) {
  // One slot per lookup, each written by its own task. The vector is sized before spawning and
  // never resized, so the slot pointers stay valid.
  std::vector<std::optional<Loaded>> slots(static_cast<std::size_t>(count));
  // It starts with no permits, and each finished lookup adds one; `all` waits for `count` of them,
  // so every slot is filled before the slots are read.
  runtime::AsyncSemaphore done(0);
  auto one = [](SourceImageCache* c, session::SnapshotPtr snap, EntityId id, std::optional<Loaded>* slot,
                runtime::AsyncSemaphore* finished) -> runtime::Task<void> {
    *slot = co_await load_source(*c, std::move(snap), "source", id);
    finished->add_permits(1);
  };
  // Spawned tasks run on their own; only the semaphore tells when they have ended.
  for (auto& slot : slots) rt().spawn(one(&cache, s, page, &slot, &done));
  auto all = [](runtime::AsyncSemaphore* finished, int n) -> runtime::Task<void> {
    // The permits are taken only to wait for them, and they go when the task ends.
    auto permits = co_await finished->acquire(static_cast<std::size_t>(n));
  };
  runtime::testing::run(rt(), all(&done, count));
  std::vector<Loaded> out;
  // Every slot is set by now, since `all` returned only after each task had added its permit.
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

TEST(SourceImages, ConcurrentFirstLookupsShareOneDecode) {
  Project t;
  Counting counts;
  // Thirty milliseconds per decode keeps the first fill open while the other seven lookups arrive
  // at the same cell.
  counts.decode_time = std::chrono::milliseconds(30);
  SourceImageCache cache(counts.loader());
  const std::vector<Loaded> results = load_together(cache, t.snapshot(), t.page, 8);
  for (const Loaded& r : results) {
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().to_string());
    EXPECT_EQ(r->value().get(), results[0]->value().get());
  }
  EXPECT_EQ(counts.reads, 1);
  EXPECT_EQ(counts.decodes, 1);
}

TEST(SourceImages, AfterAFailedLoadTheWaiterLoads) {
  Project t;
  Counting counts;
  counts.decode_time = std::chrono::milliseconds(30);
  // The first decode fails; the lookup waiting on the cell then finds it empty and runs its own
  // fill, which succeeds.
  counts.failures_left = 1;
  SourceImageCache cache(counts.loader());
  const std::vector<Loaded> results = load_together(cache, t.snapshot(), t.page, 2);
  // Exactly one of the two lookups fails, but which one depends on scheduling, so the test counts
  // failures instead of checking positions.
  const int failed = static_cast<int>(!results[0]) + static_cast<int>(!results[1]);
  EXPECT_EQ(failed, 1);
  for (const Loaded& r : results) {
    if (r) {
      EXPECT_TRUE(*r);
    }
  }
  // Two of each: the failed fill and the waiter's own fill.
  EXPECT_EQ(counts.reads, 2);
  EXPECT_EQ(counts.decodes, 2);
}

}  // namespace
}  // namespace lurafe::page_images
