// Resolving scopes on a small three-page scene: which pages a run visits, which entities it may touch,
// and what is refused, in which order.
#include "pipeline/scope.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "scene/components/semantics_fixture.h"

namespace lurafe::pipeline {
namespace {

using namespace scene::testing;
namespace rk = scene::relation_kinds;
using S = Stage;

// kNaN and kInf feed the region-bounds refusals and the NaN handling of bounds_of_points.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pages 1, 2, 3 shown in the order 3, 1, 2. On page 1: region 10 (box 10,10 20×20), line 11 with child
// 12, entity 13 (no geometry), region 14 touching region 10's right edge; on page 2: region 20 and 21.
// Line 11 was recognized from region 20 (another page); region 20 is inside 21; 11 relates to 13 only
// by a kind the widening does not follow.
struct Fixture {
  PageBuilder b{1, "one"};
  // p2 and p3 are bare ids here; build() makes them pages.
  EntityId p1 = b.page(), p2 = eid(2), p3 = eid(3);
  EntityId region, line, child, plain, touching, r20, r21;
  // snap is declared last, so build() runs after b and the page ids exist. It assigns region, line
  // and the other ids itself.
  scene::SceneSnapshot snap = build();

  scene::SceneSnapshot build() {
    scene::SceneState& s = b.state();
    // The insert positions give the display order: the list starts as [p1]; p2 at index 1 makes
    // [p1, p2]; p3 at index 0 makes [p3, p1, p2].
    EXPECT_TRUE(s.insert_page(p2, 1, page_list("two")));
    EXPECT_TRUE(s.insert_page(p3, 0, page_list("three")));
    // Box x 10..30, y 10..30; region 14 starts at x = 30, so the two share only that edge.
    region = b.box_region(10, scene::region_kinds::kText, 10, 10, 20, 20);
    line = b.text(11);
    child = b.entity(12, {}, line);
    plain = b.entity(13);
    touching = b.box_region(14, scene::region_kinds::kText, 30, 10, 5, 5);
    auto on_p2 = [&](int n) {
      const EntityId id = eid(n);
      // Each id is appended after p2's current children, so 20 comes before 21.
      EXPECT_TRUE(s.insert_entity(p2, id, p2, s.children(p2)->size(), with_origin()));
      return id;
    };
    r20 = on_p2(20);
    r21 = on_p2(21);
    // Widening from line follows recognized-from to r20, then inside to r21. The "entities
    // widened" case expects {line, child, r20, r21} and still only page p1.
    b.relate(1, rk::kRecognizedFrom, line, r20);
    b.relate(2, "dev.lurafe.relation.other", line, plain);
    b.relate(3, rk::kInside, r20, r21);
    return b.snapshot();
  }
};

// The exact message the resolver's missing-entity refusal renders, so cases compare plain strings.
std::string not_found(const EntityId& id) { return scene::SceneError::entity_not_found(id).message(); }

TEST(ScopeResolve, PagesRegionsEntitiesAndRefusals) {
  Fixture f;
  const EntityId missing4 = eid(4), missing5 = eid(5);
  struct Case {
    const char* what;
    Scope scope;
    Operation operation;
    std::optional<EntityId> retouch;
    std::vector<EntityId> pages;              // when accepted
    std::optional<std::vector<EntityId>> entities;
    std::string error;                        // when refused
    std::optional<Stage> error_stage;
  };
  // Stages listed out of pipeline order; neither is detection or inpainting, so entity scopes are
  // allowed.
  const Operation ocr_tr = wire::OperationStages{{S::Translation, S::Ocr}};
  const Operation full = wire::OperationFull{};
  // The order of refusals is checked. An empty stage list is refused before an empty page scope.
  // Missing ids are reported smallest first (4 before 5). The stage check comes before entity
  // emptiness. A missing region page is refused before its zero-size bounds.
  const std::vector<Case> cases = {
      {"project", wire::ScopeProject{}, full, {}, {f.p3, f.p1, f.p2}, {}, "", {}},
      {"pages repeated and out of order", wire::ScopePages{{f.p2, f.p1, f.p2}}, full, {}, {f.p1, f.p2}, {}, "", {}},
      {"first missing id in id order", wire::ScopePages{{missing5, f.p1, missing4}}, full, {}, {}, {}, not_found(missing4), {}},
      {"a non-page entity is no page", wire::ScopePages{{f.region}}, full, {}, {}, {}, not_found(f.region), {}},
      {"empty pages", wire::ScopePages{}, full, {}, {}, {}, "page scope is empty", {}},
      {"no stage before the scope", wire::ScopePages{}, wire::OperationStages{}, {}, {}, {},
       "at least one pipeline stage must be selected", {}},
      {"region", wire::ScopeRegion{f.p1, {0, 0, 1, 1}}, full, {}, {f.p1}, {}, "", {}},
      {"region width 0", wire::ScopeRegion{f.p1, {0, 0, 0, 1}}, full, {}, {}, {}, "region bounds must be finite and non-empty", {}},
      {"region negative height", wire::ScopeRegion{f.p1, {0, 0, 1, -1}}, full, {}, {}, {}, "region bounds must be finite and non-empty", {}},
      {"region infinite", wire::ScopeRegion{f.p1, {kInf, 0, 1, 1}}, full, {}, {}, {}, "region bounds must be finite and non-empty", {}},
      {"region NaN", wire::ScopeRegion{f.p1, {0, kNaN, 1, 1}}, full, {}, {}, {}, "region bounds must be finite and non-empty", {}},
      {"region on a missing page", wire::ScopeRegion{missing4, {0, 0, 0, 0}}, full, {}, {}, {}, not_found(missing4), {}},
      {"entities with detection, even empty", wire::ScopeEntities{}, wire::OperationOnly{S::Detection}, {}, {}, {},
       "detection and inpainting do not support entity-only scope", {}},
      {"entities empty", wire::ScopeEntities{}, ocr_tr, {}, {}, {}, "entity scope is empty", {}},
      {"entities missing", wire::ScopeEntities{{f.line, missing4}}, ocr_tr, {}, {}, {}, not_found(missing4), {}},
      {"entities widened", wire::ScopeEntities{{f.line}}, ocr_tr, {}, {f.p1},
       std::vector<EntityId>{f.line, f.child, f.r20, f.r21}, "", {}},
      {"entities on two pages", wire::ScopeEntities{{f.r21, f.plain}}, ocr_tr, {}, {f.p1, f.p2},
       // A line reached through a relation brings no descendants of its own.
       std::vector<EntityId>{f.plain, f.r20, f.r21, f.line}, "", {}},
      {"retouch in scope", wire::ScopePages{{f.p1}}, wire::OperationOnly{S::Inpainting}, f.p1, {f.p1}, {}, "", {}},
      {"retouch outside the pages", wire::ScopePages{{f.p1}}, wire::OperationOnly{S::Inpainting}, f.p2, {}, {},
       "the page to retouch is outside the cleaning scope", S::Inpainting},
      {"retouch without inpainting", wire::ScopePages{{f.p1}}, wire::OperationOnly{S::Ocr}, f.p1, {}, {},
       "the page to retouch is outside the cleaning scope", S::Inpainting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<RetouchOrder> order;
    // Only the retouch page matters here; the order's other fields stay empty.
    if (c.retouch) order = RetouchOrder{*c.retouch, {}, {}};
    auto r = resolve_scope(c.scope, c.operation, order ? &*order : nullptr, f.snap);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().error.to_string(), c.error);
      // Only the retouch refusals carry a stage (Inpainting); every refusal is in the planning
      // phase.
      EXPECT_EQ(r.error().stage, c.error_stage);
      EXPECT_EQ(r.error().phase, Phase::Planning);
      continue;
    }
    // On failure the alternate display shows the whole cause chain.
    ASSERT_TRUE(r) << r.error().display_alternate();
    // Pages are compared in order: document order, each page once.
    EXPECT_EQ(*r->scope->pages, c.pages);
    if (c.entities) {
      ASSERT_TRUE(r->scope->entities);
      // Comparing as an EntitySet makes the listed order of expected entities irrelevant.
      EXPECT_EQ(*r->scope->entities, EntitySet(c.entities->begin(), c.entities->end()));
    } else {
      // Page and region scopes leave the entity set null.
      EXPECT_FALSE(r->scope->entities);
    }
  }
}

TEST(ScopeResolve, CoversByPageEntitiesAndStrictOverlap) {
  Fixture f;
  // The same rectangle as region 10's box; inner (15,15 1×1) lies strictly inside it.
  const std::optional<PageRegion> region = PageRegion{f.p1, {10, 10, 20, 20}};
  const std::optional<PageRegion> inner = PageRegion{f.p1, {15, 15, 1, 1}};
  // Holds only line. The "in the set" case also passes a region, yet only the set decides.
  const EntitySet set = {f.line};
  struct Case {
    const char* what;
    EntityId page;
    const EntitySet* entities;
    std::optional<PageRegion> region;
    EntityId entity;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"whole page", f.p1, nullptr, std::nullopt, f.plain, true},
      {"another page", f.p2, nullptr, std::nullopt, f.plain, false},
      {"a page is its own", f.p1, nullptr, std::nullopt, f.p1, true},
      {"in the set", f.p1, &set, region, f.line, true},
      {"not in the set", f.p1, &set, std::nullopt, f.child, false},
      {"box inside the region", f.p1, nullptr, inner, f.region, true},
      {"box equal to the region", f.p1, nullptr, region, f.region, true},
      {"box sharing an edge only", f.p1, nullptr, region, f.touching, false},
      {"no geometry", f.p1, nullptr, region, f.plain, false},
      {"inside the rectangle but on another page", f.p2, nullptr, region, f.region, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must resolve without error; only the boolean differs.
    auto got = covers(f.snap, c.page, c.entities, c.region, c.entity);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, c.covered);
  }
  // An unknown entity is an error, not an uncovered false.
  auto missing = covers(f.snap, f.p1, nullptr, std::nullopt, eid(77));
  ASSERT_FALSE(missing);
  // child is on p1 through its parent line.
  auto page = page_of_entity(f.snap, f.child);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, f.p1);
}

TEST(ScopeResolve, BoundsOfPointsKeepsNumbersOverNaN) {
  // No points give no box.
  EXPECT_FALSE(bounds_of_points({}));
  const std::vector<scene::Point> one = {{3, 4}};
  auto b = bounds_of_points(one);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->min.x, 3);
  EXPECT_EQ(b->max.y, 4);
  // x values NaN, 2, 7, NaN give min 2 and max 7; y values 5, NaN, 1, NaN give min 1 and max 5.
  // The leading NaN x does not stick once 2 arrives.
  const std::vector<scene::Point> mixed = {{kNaN, 5}, {2, kNaN}, {7, 1}, {kNaN, kNaN}};
  b = bounds_of_points(mixed);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->min.x, 2);
  EXPECT_EQ(b->max.x, 7);
  EXPECT_EQ(b->min.y, 1);
  EXPECT_EQ(b->max.y, 5);
}

}  // namespace
}  // namespace lurafe::pipeline
