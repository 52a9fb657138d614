/*
 * Tests the typed reads and builders of the component cache cell. A first read decodes and fills
 * the cell, and later reads come from it. A schema outside a kind's range, a failed value check or
 * a blob list that differs from the value's own is rejected and leaves the cell empty. Concurrent
 * readers, on one component or across a whole snapshot, all see equal values.
 */
#include "scene/stored/typed_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "scene/state/snapshot.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// Encodes a value into a stored component without going through build, so its cell starts empty
// and any schema or blob list can be forced.
StoredComponent raw(std::uint32_t schema, const auto& value, std::vector<BlobId> blobs = {}) {
  std::vector<std::uint8_t> payload;
  RecordWriter w(payload);
  value.encode(w);
  return *StoredComponent::create(schema, std::move(payload), {}, std::move(blobs));
}

TEST(TypedCache, ReadOnceThenFromTheCell) {
  StoredComponent c = raw(1, Page{"one", 10, 20});
  EXPECT_TRUE(c.cache().empty());
  auto a = decoded<kinds::Page>(c, AcceptAll{});
  ASSERT_TRUE(a);
  EXPECT_FALSE(c.cache().empty());
  EXPECT_EQ(*decoded<kinds::Page>(c, AcceptAll{}), *a);
  StoredComponent built = page_comp("two");
  EXPECT_FALSE(built.cache().empty());  // a builder fills the cell at once
  EXPECT_EQ(decoded<kinds::Page>(built, AcceptAll{})->label, "two");
}

TEST(TypedCache, SchemaNumbers) {
  // TextLayout reads schemas 1 and 2; Page reads only 1, so 3 and 2 respectively are unsupported.
  EXPECT_TRUE(decoded<kinds::TextLayout>(raw(2, TextLayout{}), AcceptAll{}));
  auto three = decoded<kinds::TextLayout>(raw(3, TextLayout{}), AcceptAll{});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "component dev.lurafe.layer.text has unsupported schema 3");
  auto page2 = decoded<kinds::Page>(raw(2, Page{"p", 1, 1}), AcceptAll{});
  EXPECT_EQ(page2.error().message(), "component dev.lurafe.page has unsupported schema 2");
}

TEST(TypedCache, ReferenceMismatchAndFailuresStayUncached) {
  // Page names no blobs, so a one-entry stored blob list fails the comparison even though decoding
  // and validation pass.
  StoredComponent page = raw(1, Page{"p", 1, 1}, {BlobId(Digest32{})});
  auto r = decoded<kinds::Page>(page, AcceptAll{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SceneError::Kind::ReferenceMismatch);
  EXPECT_TRUE(page.cache().empty());
  // The 0 among the dimensions fails Page's own validation after a successful decode.
  StoredComponent bad = raw(1, Page{"p", 0, 1});
  EXPECT_EQ(decoded<kinds::Page>(bad, AcceptAll{}).error().message(),
            "invalid project: page label or dimensions are invalid");
  EXPECT_TRUE(bad.cache().empty());
  EXPECT_FALSE(decoded<kinds::Page>(bad, AcceptAll{}));  // the failure repeats

  // Two assets on one blob: the reference list holds it once and the read passes.
  Digest32 d{};
  d[0] = 9;
  Assets assets;
  assets.entries["a"] = Asset{Origin::user(), BlobId(d), "image/png", {}};
  assets.entries["b"] = Asset{Origin::user(), BlobId(d), "image/png", {}};
  // The builder's blob list holds the shared blob once, and a raw component with that one-entry
  // list passes the comparison.
  StoredComponent built = *build<kinds::Assets>(assets, AcceptAll{});
  EXPECT_EQ(built.blobs().size(), 1u);
  EXPECT_TRUE(decoded<kinds::Assets>(raw(1, assets, {BlobId(d)}), AcceptAll{}));
}

// Readers racing on one cold component keep one value; every reader sees an equal value.
TEST(TypedCache, RacingReaders) {
  // Twenty rounds, each on a fresh cold component, give the eight threads several chances to race
  // on the first fill.
  for (int round = 0; round < 20; ++round) {
    StoredComponent c = raw(1, Group{Origin::user(), "shared " + std::to_string(round)});
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] { seen[t] = decoded<kinds::Group>(c, AcceptAll{})->name; });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "shared " + std::to_string(round));
    auto kept = c.cache().get<Group>();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, seen[0]);
  }
}

TEST(TypedCache, ThreadsReadingOneSnapshot) {
  SceneState s = SceneState::empty({});
  for (int p = 1; p <= 8; ++p) {
    ComponentList l = page_list("page " + std::to_string(p));
    ASSERT_TRUE(s.insert_page(eid(p), static_cast<std::size_t>(p - 1), l));
    for (int e = 0; e < 20; ++e) {
      ComponentList c = with_origin();
      c.put(key(keys::kGroup), raw(1, Group{Origin::user(), std::to_string(e)}));
      // Entity ids p * 100 + e never collide with the page ids 1 to 8.
      ASSERT_TRUE(s.insert_entity(eid(p), eid(p * 100 + e), eid(p), 0, c));
    }
  }
  const SceneSnapshot snap = snapshot_of(s);
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int p = 1; p <= 8; ++p) {
        // Any wrong value returns early and leaves ok[t] at 0, so the final check catches it.
        if (snap.page_ref(eid(p))->page()->label != "page " + std::to_string(p)) return;
        for (int e = 0; e < 20; ++e) {
          auto g = snap.group_component(eid(p * 100 + e));
          if (!g || !*g || (*g)->name != std::to_string(e)) return;
        }
      }
      ok[t] = 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
}  // namespace lurafe::scene
