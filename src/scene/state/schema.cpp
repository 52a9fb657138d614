/*
 * Checks the scene's schema rules: which component kinds may share an entity, where groups, text
 * groups and text layers may sit, and which entities each built-in relation kind may join. Each
 * entity's component keys are folded into a bitmask so that every rule is a test on a set of
 * flags. schema_rules holds the entity rules and is shared by validate_schema, which checks one
 * entity through state lookups, and SceneState::validate, which walks every page's tree itself.
 * The relation checks run endpoint rules first, then the placement conflict, then the
 * one-per-source limit. The first failing rule ends the check with an invalid error.
 */
#include "scene/state/schema.h"

#include <fmt/format.h>

namespace lurafe::scene {
namespace {

namespace k = keys;

// One bit per known key (component_kind_flag), so each rule is a test on a set of flags.
std::uint32_t flag(std::string_view key) { return component_kind_flag(key); }

// If a key appears more than once, it sets the same bit again, so the mask records which kinds are
// present, not how many.
std::uint32_t flags_of(const ComponentList& list) {
  std::uint32_t f = 0;
  for (const ComponentEntry& e : list) f |= component_kind_flag(e.key.view());
  return f;
}

// Kinds that neither a plain group nor a text group may carry; both group branches of schema_rules
// test against this one mask.
const std::uint32_t kGroupExcluded = flag(k::kPage) | flag(k::kGeometry) | flag(k::kLayerRaster) |
                                     flag(k::kTextContent) | flag(k::kLayerText) |
                                     flag(k::kAnalysisOcr) | flag(k::kTextTypography) |
                                     flag(k::kAnalysisDetection) | flag(k::kAssets) |
                                     flag(k::kAnalysisRegion);

bool has(std::uint32_t flags, std::string_view key) { return (flags & flag(key)) != 0; }

// Every rule failure is an invalid error; the tests expect its message to read "invalid project: "
// followed by this text.
SceneError rule(std::string text) { return SceneError::invalid(std::move(text)); }

// Decodes the text group component and returns its language; a decode failure is passed up by
// LURAFE_TRY instead of being treated as a mismatch.
SceneResult<LanguageTag> language_of(const StoredComponent& c, const ReferenceContext& ctx) {
  TextGroup g = LURAFE_TRY(decoded<kinds::TextGroup>(c, ctx));
  return std::move(g.language);
}

// Flags of an endpoint; an entity whose record cannot be read carries nothing.
std::uint32_t endpoint_flags(const SceneState& state, const EntityId& id) {
  // A failed lookup yields an empty mask, so a relation to an unreadable entity fails as
  // incompatible endpoints rather than as a lookup error.
  auto n = state.entity_record(id);
  return n ? flags_of((*n)->components) : 0;
}

// The rules of one entity, with its node, its page and the page's record at hand.
SceneResult<void> schema_rules(const SceneState& state, const EntityId& page, const PageRecord& rec,
                               const EntityNode& node_ref, const std::optional<EntityId>& parent,
                               bool parent_is_text_group) {
  const EntityNode* node = &node_ref;
  const EntityId& entity = node->id;
  const std::uint32_t f = flags_of(node->components);
  // The id's text only when a rule fails.
  const auto id = [&] { return entity.to_string(); };

  // Rules run in a fixed order and the first failure wins: an entity with a text role and a raster
  // layer reports this message, not a later one.
  if ((has(f, k::kTextSource) || has(f, k::kTextRole)) && !has(f, k::kTextContent))
    return unexpected(rule(fmt::format("entity {} carries text content data but is not text content", id())));
  if (has(f, k::kTextTranslation) && !has(f, k::kLayerText))
    return unexpected(rule(fmt::format("entity {} has a translation but is not a text layer", id())));

  const bool text_layer = has(f, k::kLayerText);
  // A text group returns from this branch whether it passes or fails, so none of the later layer,
  // content or region rules run for it.
  if (has(f, k::kTextGroup)) {
    if (!has(f, k::kGroup))
      return unexpected(rule(fmt::format("text group {} does not carry the group component", id())));
    if (f & kGroupExcluded)
      return unexpected(rule(fmt::format("group {} also carries content, analysis, or layer components", id())));
    // Only the page itself counts as a valid parent; a text group nested under a plain group, or
    // one with no parent, fails here.
    if (!parent || *parent != page)
      return unexpected(rule(fmt::format("text group {} is not a direct child of its page", id())));
    StateReferences ctx(state);
    // The component is present because f was built from this same list and has the text group bit
    // set.
    const LanguageTag language = LURAFE_TRY(language_of(*node->component(k::kTextGroup), ctx));
    // Scans every text group on the page for a duplicate language, skipping this entity and any id
    // that cannot be resolved or lacks the component. Tags are compared as exact text, so "en" and
    // "en-GB" may coexist.
    for (const EntityId& other : rec.entities_with_component(k::kTextGroup)) {
      if (other == entity) continue;
      auto on = rec.entity(other);
      if (!on) continue;
      const StoredComponent* c = (*on)->component(k::kTextGroup);
      if (!c) continue;
      const LanguageTag l = LURAFE_TRY(language_of(*c, ctx));
      if (l.text == language.text)
        return unexpected(rule(fmt::format("page {} contains two text groups for {}", page.to_string(),
                                           language.text)));
    }
    return {};
  }
  // A plain group may not carry the excluded kinds, and it may not sit inside a text group,
  // because that parent only admits text layers.
  if (has(f, k::kGroup)) {
    if (f & kGroupExcluded)
      return unexpected(rule(fmt::format("group {} also carries content, analysis, or layer components", id())));
    if (parent_is_text_group)
      return unexpected(rule(fmt::format("text group child {} is not a text layer", id())));
    return {};
  }
  // The two checks together make text group children and text layers match exactly: every child of
  // a text group must be a text layer, and every text layer needs a text group parent.
  if (parent_is_text_group && !text_layer)
    return unexpected(rule(fmt::format("text group child {} is not a text layer", id())));
  if (text_layer && !parent_is_text_group)
    return unexpected(rule(fmt::format("text layer {} is not contained by a page text group", id())));
  // Text content may keep a text source and role, since the first rule requires those kinds to
  // come with content, but no geometry, layer, analysis, translation or typography.
  if (has(f, k::kTextContent)) {
    const std::uint32_t bad = flag(k::kGeometry) | flag(k::kLayerText) | flag(k::kAnalysisOcr) |
                              flag(k::kTextTranslation) | flag(k::kTextTypography) |
                              flag(k::kAnalysisRegion) | flag(k::kAnalysisDetection);
    if (f & bad)
      return unexpected(rule(fmt::format("text content entity {} also carries analysis or presentation components", id())));
    return {};
  }
  // A region must have geometry and may carry detection and OCR results, which the last rule
  // forbids on every entity that is neither a region nor a text layer.
  if (has(f, k::kAnalysisRegion)) {
    const std::uint32_t bad = flag(k::kTextSource) | flag(k::kLayerText) | flag(k::kTextTranslation) |
                              flag(k::kTextTypography);
    if (f & bad)
      return unexpected(rule(fmt::format("analysis region {} also carries text presentation or content components", id())));
    if (!has(f, k::kGeometry)) return unexpected(rule(fmt::format("analysis region {} has no geometry", id())));
    return {};
  }
  // A text layer may carry translation and typography, but not a text source, detection or OCR.
  if (text_layer) {
    if (f & (flag(k::kTextSource) | flag(k::kAnalysisDetection) | flag(k::kAnalysisOcr)))
      return unexpected(rule(fmt::format("text layer {} also carries content or analysis components", id())));
    return {};
  }
  // Any entity left over passes unless it has typography or analysis results; an entity with only
  // unknown keys therefore passes.
  if (has(f, k::kTextTypography))
    return unexpected(rule(fmt::format("entity {} has typography but is not a text layer", id())));
  if (f & (flag(k::kAnalysisDetection) | flag(k::kAnalysisOcr)))
    return unexpected(rule(fmt::format("entity {} has analysis results but is not a region", id())));
  return {};
}

}  // namespace

// Each lookup failure (entity, parent, page, page record) is returned as that lookup's own error
// before any rule runs.
SceneResult<void> validate_schema(const SceneState& state, const EntityId& entity) {
  const EntityNode* node = LURAFE_TRY(state.entity_record(entity));
  const ParentPosition where = LURAFE_TRY(state.parent_of(entity));
  bool parent_is_text_group = false;
  if (where.parent) {
    auto p = state.entity_record(*where.parent);
    // If the parent's record cannot be read, the parent is treated as not being a text group.
    parent_is_text_group = p && (*p)->components.contains(k::kTextGroup);
  }
  const EntityId page = LURAFE_TRY(state.page_id_of(entity));
  const PageRecord* rec = LURAFE_TRY(state.page_record(page));
  return schema_rules(state, page, *rec, *node, where.parent, parent_is_text_group);
}

// Returns an error when the entity is missing, and none when it has no analysis region. A region
// component that cannot be decoded is also reported as an error.
SceneResult<std::optional<RegionKind>> region_kind_of(const SceneState& state, const EntityId& entity) {
  const EntityNode* n = LURAFE_TRY(state.entity_record(entity));
  const StoredComponent* c = n->component(k::kAnalysisRegion);
  if (!c) return std::optional<RegionKind>();
  StateReferences ctx(state);
  Region r = LURAFE_TRY(decoded<kinds::Region>(*c, ctx));
  return std::optional<RegionKind>(std::move(r.kind));
}

SceneResult<void> validate_relation_endpoints(const SceneState& state, const Relation& relation,
                                              const EntityExists& exists) {
  // Checks that the relation's endpoints exist before looking at kinds; a missing target reports
  // "relation endpoint is missing".
  LURAFE_TRY(relation.validate(exists));
  const std::string_view kind = relation.kind.view();
  const std::uint32_t src = endpoint_flags(state, relation.source);
  const std::uint32_t dst = endpoint_flags(state, relation.target);
  // In these checks an endpoint counts as a region only if it has both an analysis region and
  // geometry.
  const std::uint32_t region = flag(k::kAnalysisRegion) | flag(k::kGeometry);
  auto all = [](std::uint32_t have, std::uint32_t want) { return (have & want) == want; };
  // Returns false, not an error, when the target is absent.
  auto target_region_is = [&](std::string_view wanted) -> SceneResult<bool> {
    if (!state.contains_entity(relation.target)) return false;
    std::optional<RegionKind> rk = LURAFE_TRY(region_kind_of(state, relation.target));
    return rk && rk->view() == wanted;
  };
  // Kinds not named below keep ok true, so only built-in kinds have endpoint constraints.
  bool ok = true;
  if (kind == relation_kinds::kPresents) {
    ok = has(src, k::kLayerText) && has(dst, k::kTextContent);
  } else if (kind == relation_kinds::kRecognizedFrom) {
    ok = has(src, k::kTextContent) && has(dst, k::kAnalysisRegion);
  } else if (kind == relation_kinds::kFlowsIn || kind == relation_kinds::kFitsTo) {
    // Flows-in needs a bubble region and fits-to a text region. For example, fits-to from a layer
    // to a bubble region passes the flag test but fails the kind check.
    ok = has(src, k::kLayerText) && all(dst, region);
    if (ok) {
      ok = LURAFE_TRY(target_region_is(kind == relation_kinds::kFlowsIn ? region_kinds::kBubble
                                                                         : region_kinds::kText));
    }
  } else if (kind == relation_kinds::kInside) {
    // Both ends of an inside relation must be regions, but their region kinds are not compared.
    ok = all(src, region) && all(dst, region);
  }
  if (!ok) return unexpected(rule(fmt::format("relation {} has incompatible endpoints", kind)));
  return {};
}

// A text layer may have a flows-in or a fits-to relation but not both. Only the source's relations
// already in the state are scanned, so when both are stored, each of them reports the conflict.
SceneResult<void> validate_placement_relations(const SceneState& state, const Relation& relation) {
  std::string_view conflicting;
  if (relation.kind.view() == relation_kinds::kFlowsIn)
    conflicting = relation_kinds::kFitsTo;
  else if (relation.kind.view() == relation_kinds::kFitsTo)
    conflicting = relation_kinds::kFlowsIn;
  else
    return {};
  for (const RelationId& id : state.outgoing().get(relation.source)) {
    const RelationRecord* r = state.relation(id);
    if (r && r->relation.kind.view() == conflicting)
      return unexpected(rule(fmt::format("text layer {} has conflicting automatic placement relations",
                                         relation.source.to_string())));
  }
  return {};
}

namespace {
// Counts the source's stored relations of this kind, whatever their target. A relation already in
// the state counts itself, which is why validate_relations allows one and validate_new_relation
// allows none.
std::size_t count_of_kind(const SceneState& state, const Relation& relation) {
  std::size_t n = 0;
  for (const RelationId& id : state.outgoing().get(relation.source)) {
    const RelationRecord* r = state.relation(id);
    if (r && r->relation.kind.view() == relation.kind.view()) ++n;
  }
  return n;
}
// Inside is not listed here, so one source may hold any number of inside relations, even
// duplicates.
bool one_per_source(std::string_view kind) {
  return kind == relation_kinds::kPresents || kind == relation_kinds::kFitsTo ||
         kind == relation_kinds::kFlowsIn || kind == relation_kinds::kRecognizedFrom;
}
}  // namespace

SceneResult<void> validate_relations(const SceneState& state, const Relation& relation,
                                     const EntityExists& exists) {
  LURAFE_TRY(validate_relation_endpoints(state, relation, exists));
  LURAFE_TRY(validate_placement_relations(state, relation));
  if (one_per_source(relation.kind.view()) && count_of_kind(state, relation) > 1)
    return unexpected(rule(fmt::format("entity {} has multiple {} relations", relation.source.to_string(),
                                       relation.kind.view())));
  return {};
}

SceneResult<void> validate_new_relation(const SceneState& state, const Relation& relation,
                                        const EntityExists& exists) {
  LURAFE_TRY(validate_relation_endpoints(state, relation, exists));
  LURAFE_TRY(validate_placement_relations(state, relation));
  if (one_per_source(relation.kind.view()) && count_of_kind(state, relation) > 0)
    return unexpected(rule(fmt::format("entity {} already has a {} relation", relation.source.to_string(),
                                       relation.kind.view())));
  return {};
}

// The whole-state check run after a stored scene is rebuilt and when a project opens. Each entity is
// checked once, with its node at hand, in pre-order; a page's depth limit is reported after its
// entities' own checks.
SceneResult<void> SceneState::validate() const {
  StateReferences ctx(*this);
  // The project-level components are checked before any page.
  LURAFE_TRY(validate_known_components(*project_components_, ctx));
  // Reused for every page; assign resets it to that page's root.
  std::vector<std::pair<SlotKey, std::size_t>> stack;
  for (const EntityId& page : page_order_.span()) {
    const PageRecord* rec = LURAFE_TRY(page_record(page));
    // Confirms the page id resolves in its own record before key_of is dereferenced below.
    LURAFE_TRY(rec->entity(page));
    const EntityNode& root = rec->node(*rec->key_of(page));
    if (!root.components.contains(k::kPage)) return unexpected(rule("page marker is missing"));
    bool too_deep = false;
    stack.assign(1, {rec->root, 1});
    while (!stack.empty()) {
      // The pair is copied before pop_back, so removing it from the stack does not invalidate key
      // or depth.
      const auto [key, depth] = stack.back();
      stack.pop_back();
      const EntityNode& n = rec->node(key);
      if (!n.components.contains(k::kEntityOrigin)) return unexpected(rule("entity origin is missing"));
      if (n.id != page && n.components.contains(k::kPage))
        return unexpected(rule("nested entity carries a page marker"));
      LURAFE_TRY(validate_known_components(n.components, ctx));
      std::optional<EntityId> parent;
      bool parent_is_text_group = false;
      // The parent here comes from the node's own parent key within the page record, not from
      // SceneState::parent_of.
      if (n.parent) {
        const EntityNode& p = rec->node(*n.parent);
        parent = p.id;
        parent_is_text_group = p.components.contains(k::kTextGroup);
      }
      LURAFE_TRY(schema_rules(*this, page, *rec, n, parent, parent_is_text_group));
      // The root has depth 1. Exceeding the limit is only noted, so every entity on the page still
      // gets its own checks before the depth error is returned.
      if (depth > kMaxHierarchyDepth) too_deep = true;
      // Children are pushed in reverse so they are popped in their stored order: for children A,
      // B, C the pushes are C, B, A, and A is visited first.
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    if (too_deep) return unexpected(rule("project hierarchy exceeds maximum depth"));
  }
  const EntityExists exists = [this](const EntityId& id) { return contains_entity(id); };
  // Visited in id order, so the same faulty scene always reports the same relation.
  for (const RelationId& id : sorted_relation_ids()) {
    const RelationRecord& r = *relation(id);
    // Stored relations go through validate_relations, whose count includes the relation itself.
    LURAFE_TRY(validate_relations(*this, r.relation, exists));
    LURAFE_TRY(validate_known_components(r.components, ctx));
  }
  return {};
}

}  // namespace lurafe::scene
