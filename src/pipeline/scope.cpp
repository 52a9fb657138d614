/*
 * Turns a job's scope and operation into the run's stage list and a resolved scope: the pages to
 * work on, in document order, plus either a region on one page or a set of entities.
 * `resolve_scope` checks each scope kind against the snapshot, expands an entity scope through
 * subtrees and selected relations, and requires any retouch order to lie on a resolved page with
 * inpainting among the stages. Every refusal is a `PipelineError` in the planning phase.
 * `page_of_entity` climbs parents to find an entity's page, and `covers` uses it to decide whether
 * one entity falls inside a resolved scope on a given page.
 */
#include "pipeline/scope.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <variant>

#include "scene/kinds.h"

namespace lurafe::pipeline {

namespace {

// Tags any refusal with the planning phase; the stage is set only when the refusal concerns one,
// as with a retouch order.
PipelineError planning(Error e, std::optional<Stage> stage = std::nullopt) {
  return PipelineError{std::move(e), stage, Phase::Planning};
}
PipelineError planning(std::string_view message) { return planning(Error(std::string(message))); }

bool followed_kind(std::string_view kind) {
  namespace k = scene::relation_kinds;
  // Only relations of these five kinds widen an entity scope; relations of any other kind are
  // ignored.
  return kind == k::kInside || kind == k::kFitsTo || kind == k::kPresents || kind == k::kFlowsIn ||
         kind == k::kRecognizedFrom;
}

// The document's page order restricted to the set, in document order.
std::shared_ptr<const PageList> pages_in_order(const scene::SceneSnapshot& snapshot, const EntitySet& keep) {
  auto out = std::make_shared<PageList>();
  // Iterating the document's page order yields document order whatever the set's order, and drops
  // any id that is not a page.
  for (const EntityId& p : snapshot.state().page_order())
    if (keep.contains(p)) out->push_back(p);
  return out;
}

// Extremes that skip NaN: min_keep(NaN, 3) is 3 and min_keep(2, NaN) is 2, so one bad coordinate
// does not poison the bounds.
double min_keep(double held, double v) { return std::isnan(v) ? held : (std::isnan(held) ? v : std::min(held, v)); }
double max_keep(double held, double v) { return std::isnan(v) ? held : (std::isnan(held) ? v : std::max(held, v)); }

Result<ResolvedScope, PipelineError> resolve_entities(const wire::ScopeEntities& listed,
                                                      const std::vector<Stage>& stages,
                                                      const scene::SceneSnapshot& snapshot) {
  // Entity scopes refuse detection and inpainting, and refuse an empty list. Each listed entity
  // must exist and lie on a page.
  for (Stage s : stages)
    if (s == Stage::Detection || s == Stage::Inpainting) return unexpected(planning(kEntityScopeStages));
  if (listed.entities.empty()) return unexpected(planning(kEntityScopeEmpty));
  const EntitySet ids(listed.entities.begin(), listed.entities.end());
  EntitySet pages;
  for (const EntityId& id : ids) {
    if (!snapshot.state().contains_entity(id))
      return unexpected(planning(scene::SceneError::entity_not_found(id).to_error()));
    auto page = page_of_entity(snapshot, id);
    if (!page) return unexpected(planning(std::move(page).error()));
    // Pages come only from the listed entities. Entities reached later through subtrees or
    // relations widen the entity set but never add a page.
    pages.insert(*page);
  }

  auto entities = std::make_shared<EntitySet>();
  for (const EntityId& id : ids) {
    auto subtree = snapshot.subtree_ids(id);
    if (!subtree) return unexpected(planning(subtree.error().to_error()));
    entities->insert(subtree->begin(), subtree->end());
  }
  // Follow the five relation kinds from either end until nothing new is reached.
  std::deque<EntityId> queue(entities->begin(), entities->end());
  const scene::SceneState& state = snapshot.state();
  auto visit = [&](std::span<const record::RelationId> relations) {
    for (const record::RelationId& r : relations) {
      const scene::Relation& rel = snapshot.relation_record(r).relation;
      if (!followed_kind(rel.kind.view())) continue;
      for (const EntityId& end : {rel.source, rel.target})
        if (entities->insert(end).second) queue.push_back(end);
    }
  };
  // Breadth-first walk over outgoing and incoming relations of everything reached, starting from
  // the listed entities' subtrees.
  while (!queue.empty()) {
    const EntityId e = queue.front();
    queue.pop_front();
    visit(state.outgoing().get(e));
    visit(state.incoming().get(e));
  }
  ResolvedScope out;
  out.pages = pages_in_order(snapshot, pages);
  out.entities = std::move(entities);
  return out;
}

}  // namespace

Result<Resolution, PipelineError> resolve_scope(const Scope& scope, const Operation& operation,
                                                const RetouchOrder* retouch, const scene::SceneSnapshot& snapshot) {
  auto stages = operation_stages(operation);
  if (!stages) return unexpected(planning(std::move(stages).error()));

  ResolvedScope resolved;
  if (std::holds_alternative<wire::ScopeProject>(scope)) {
    const auto order = snapshot.state().page_order();
    resolved.pages = std::make_shared<const PageList>(order.begin(), order.end());
  } else if (const auto* listed = std::get_if<wire::ScopePages>(&scope)) {
    // An empty page list is refused; duplicates collapse in the set, and each listed id must
    // resolve as a page.
    if (listed->pages.empty()) return unexpected(planning(kPageScopeEmpty));
    const EntitySet ids(listed->pages.begin(), listed->pages.end());
    for (const EntityId& id : ids)
      if (auto page = snapshot.page_ref(id); !page) return unexpected(planning(page.error().to_error()));
    resolved.pages = pages_in_order(snapshot, ids);
  } else if (const auto* region = std::get_if<wire::ScopeRegion>(&scope)) {
    if (auto page = snapshot.page_ref(region->page); !page) return unexpected(planning(page.error().to_error()));
    const Bounds& b = region->bounds;
    const bool finite = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height);
    // Refuses non-finite bounds and zero or negative sizes; a region of width 0 is refused.
    if (!finite || !(b.width > 0) || !(b.height > 0)) return unexpected(planning(kBadRegion));
    resolved.pages = std::make_shared<const PageList>(PageList{region->page});
    resolved.region = PageRegion{region->page, b};
  } else {
    auto r = resolve_entities(std::get<wire::ScopeEntities>(scope), *stages, snapshot);
    if (!r) return unexpected(std::move(r).error());
    resolved = std::move(r).value();
  }

  // A retouch order must fall on one of the resolved pages, and the operation's stages must
  // include inpainting.
  if (retouch) {
    const bool in_pages = std::find(resolved.pages->begin(), resolved.pages->end(), retouch->page) != resolved.pages->end();
    const bool cleans = std::find(stages->begin(), stages->end(), Stage::Inpainting) != stages->end();
    if (!in_pages || !cleans) return unexpected(planning(Error(std::string(kRetouchOutside)), Stage::Inpainting));
  }
  return Resolution{std::move(stages).value(), std::make_shared<const ResolvedScope>(std::move(resolved))};
}

Result<EntityId, Error> page_of_entity(const scene::SceneSnapshot& snapshot, const EntityId& entity) {
  EntityId at = entity;
  for (;;) {
    // A page returns itself. Otherwise the walk climbs one parent at a time; a failed lookup
    // passes its error through, and reaching an entity with no parent before a page gives
    // kNotOnPage.
    if (snapshot.state().is_page(at)) return at;
    auto parent = snapshot.parent(at);
    if (!parent) return unexpected(parent.error().to_error());
    if (!*parent) return unexpected(Error(std::string(kNotOnPage)));
    at = **parent;
  }
}

Result<bool, Error> covers(const scene::SceneSnapshot& snapshot, const EntityId& page, const EntitySet* entities,
                           const std::optional<PageRegion>& region, const EntityId& entity) {
  const EntityId on = LURAFE_TRY(page_of_entity(snapshot, entity));
  // The page test comes first. Then an entity set, when present, decides alone; with neither set
  // nor region, everything on the page is covered.
  if (on != page) return false;
  if (entities) return entities->contains(entity);
  if (!region) return true;
  auto geometry = snapshot.geometry(entity);
  if (!geometry) return unexpected(geometry.error().to_error());
  // An entity with no geometry, or with an empty polygon, is never covered by a region.
  if (!*geometry) return false;
  const auto box = bounds_of_points((*geometry)->polygon);
  if (!box) return false;
  const Bounds& b = region->bounds;
  // Strict overlap: for a region from x 10 to 15, a box from 15 to 20 fails `min.x < 15`, so
  // touching at an edge does not count. NaN bounds fail every comparison, so they are not covered
  // either.
  return box->max.x > b.x && box->min.x < b.x + b.width && box->min.y < b.y + b.height && box->max.y > b.y;
}

std::optional<PointBounds> bounds_of_points(std::span<const scene::Point> points) {
  if (points.empty()) return std::nullopt;
  // Seeded with the first point. Because of the NaN-skipping helpers, a NaN in that point is
  // replaced by the first later non-NaN value.
  PointBounds out{points[0], points[0]};
  for (const scene::Point& p : points.subspan(1)) {
    out.min.x = min_keep(out.min.x, p.x);
    out.min.y = min_keep(out.min.y, p.y);
    out.max.x = max_keep(out.max.x, p.x);
    out.max.y = max_keep(out.max.y, p.y);
  }
  return out;
}

}  // namespace lurafe::pipeline
