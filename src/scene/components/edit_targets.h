// Turning what the interface names (a layer, a page, a box drawn on a page) into scene entities before
// a command builds its patch: the targets of geometry and typography changes, the page labels used to
// match a translation script, and the add-line edit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"

namespace lurafe::scene {

// What a text layer letters: its layout and the text it presents.
struct LayerText {
  TextLayout layout;
  EntityId text;
  TextContent content;
};

// A command's element, unchanged, with what its layer letters.
template <class Element>
struct LayerTarget {
  Element element;
  TextLayout layout;
  EntityId text;
  TextContent content;
};

// The layer an element names: its `layer`, or for a transform frame its `element`.
template <class Element>
EntityId layer_of(const Element& e) {
  if constexpr (requires { e.layer; })
    return e.layer;
  else
    return e.element;
}

// For a geometry change: a read error; "only text layers can change geometry" for an entity without
// `dev.lurafe.layer.text`; then as resolve_typography_layer.
SceneResult<LayerText> resolve_geometry_layer(const SceneSnapshot& snapshot, const EntityId& layer);
// For a typography change: "entity {} is not text layout"; "text layer {} has no content"; "entity {}
// has multiple {} relations"; the presented entity must be text content.
SceneResult<LayerText> resolve_typography_layer(const SceneSnapshot& snapshot, const EntityId& layer);

template <class Element>
SceneResult<LayerTarget<Element>> resolve_geometry_target(const SceneSnapshot& snapshot, Element element) {
  LayerText t = LURAFE_TRY(resolve_geometry_layer(snapshot, layer_of(element)));
  return LayerTarget<Element>{std::move(element), std::move(t.layout), t.text, std::move(t.content)};
}

template <class Element>
SceneResult<LayerTarget<Element>> resolve_typography_target(const SceneSnapshot& snapshot, Element element) {
  LayerText t = LURAFE_TRY(resolve_typography_layer(snapshot, layer_of(element)));
  return LayerTarget<Element>{std::move(element), std::move(t.layout), t.text, std::move(t.content)};
}

// Every element in order; the first that fails ends the collection with its error.
template <class Element>
SceneResult<std::vector<LayerTarget<Element>>> resolve_geometry_targets(const SceneSnapshot& snapshot,
                                                                        std::vector<Element> elements) {
  std::vector<LayerTarget<Element>> out;
  out.reserve(elements.size());
  for (Element& e : elements) out.push_back(LURAFE_TRY(resolve_geometry_target(snapshot, std::move(e))));
  return out;
}

template <class Element>
SceneResult<std::vector<LayerTarget<Element>>> resolve_typography_targets(const SceneSnapshot& snapshot,
                                                                          std::vector<Element> elements) {
  std::vector<LayerTarget<Element>> out;
  out.reserve(elements.size());
  for (Element& e : elements) out.push_back(LURAFE_TRY(resolve_typography_target(snapshot, std::move(e))));
  return out;
}

struct PageLabel {
  EntityId page;
  std::string label;
  friend bool operator==(const PageLabel&, const PageLabel&) = default;
};

// One pair per page, in the given order; a page whose record is missing or unreadable gets "".
std::vector<PageLabel> page_labels(const SceneSnapshot& snapshot, std::span<const EntityId> pages);

struct AddLineRequest {
  EntityId page;
  // The box in page pixels, already clamped to the page by the caller.
  double left = 0, top = 0, right = 0, bottom = 0;
  // The language of the page text group that receives the new layer.
  std::string language;
  // The page asset role of the new mask ("text-mask" from the add-line command).
  std::string mask_role;
  Bytes mask_image;  // PNG
  std::uint32_t width = 0, height = 0;
};

struct AddLineResult {
  ScenePatch patch;
  EntityId region;
};

// One reader's edit: a text region under the page (the box as geometry, kind text, label "text"), a
// text after it, a paragraph text layer presenting the text in the page's text group for the
// language, recognized-from (text → region) and fits-to (layer → region), and the mask image as the
// page's asset under the role. The first failing step's error ends it and nothing is kept.
SceneResult<AddLineResult> add_line_at_box(const SceneSnapshot& snapshot, AddLineRequest request);

}  // namespace lurafe::scene
