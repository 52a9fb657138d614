// Scope resolution: a request's scope, checked against the snapshot a run works on, becomes the ordered
// pages the run visits and, for the narrower scopes, the entity set or rectangle a stage may touch.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/error.h"
#include "pipeline/request.h"
#include "scene/stored/records.h"
#include "scene/state/snapshot.h"

namespace lurafe::pipeline {

using EntitySet = std::set<EntityId>;  // id order: the bytes, first byte first
using PageList = std::vector<EntityId>;

struct PageRegion {
  EntityId page;
  Bounds bounds;
  friend bool operator==(const PageRegion&, const PageRegion&) = default;
};

// Built once per run, then shared read-only by every work item.
struct ResolvedScope {
  std::optional<PageRegion> region;
  std::shared_ptr<const PageList> pages;       // document order, each page once; never null
  std::shared_ptr<const EntitySet> entities;   // entity scopes only, else null
};

struct Resolution {
  std::vector<Stage> stages;  // pipeline order, without repetition
  std::shared_ptr<const ResolvedScope> scope;
};

inline constexpr std::string_view kPageScopeEmpty = "page scope is empty";
inline constexpr std::string_view kEntityScopeEmpty = "entity scope is empty";
inline constexpr std::string_view kBadRegion = "region bounds must be finite and non-empty";
inline constexpr std::string_view kEntityScopeStages = "detection and inpainting do not support entity-only scope";
inline constexpr std::string_view kRetouchOutside = "the page to retouch is outside the cleaning scope";
inline constexpr std::string_view kNotOnPage = "entity is not contained by a page";

// The stage list and the resolved scope, or the first refusal (planning phase; the retouch refusal
// carries stage inpainting). Reads only the snapshot.
Result<Resolution, PipelineError> resolve_scope(const Scope& scope, const Operation& operation,
                                                const RetouchOrder* retouch, const scene::SceneSnapshot& snapshot);

// The page that contains the entity (a page is its own).
Result<EntityId, Error> page_of_entity(const scene::SceneSnapshot& snapshot, const EntityId& entity);

// Whether the entity lies in the scope as the work item on `page` sees it: on that page, and in the
// entity set when one is given, else overlapping the region (strictly) when one is given.
Result<bool, Error> covers(const scene::SceneSnapshot& snapshot, const EntityId& page, const EntitySet* entities,
                           const std::optional<PageRegion>& region, const EntityId& entity);

struct PointBounds {
  scene::Point min;
  scene::Point max;
};
// The axis-aligned box of the points; a NaN coordinate never replaces a number already held.
std::optional<PointBounds> bounds_of_points(std::span<const scene::Point> points);

}  // namespace lurafe::pipeline
