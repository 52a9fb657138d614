// The canvas commands' small records: generation, byte replies, page preparation, stroke points, the
// brush, the committed layer and the blocks a retouch is priced by.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;

// The one definition of the three byte replies (declared in build.h).
Definition byte_wrapper(Registry& r) { return newtype(overridden("", r.list_of(u8()))); }

namespace {

// Module path passed first by every descriptor at the end of the file, so all seven types here are
// registered under one module.
constexpr std::string_view kModule = "lurafe_app::commands::canvas";

// Same shape as Revision in ids.cpp, a newtype over f64 declared through overridden, but without
// transparent(); CanvasState declares its generation field through overridden with f64 as well.
Definition canvas_generation(Registry&) { return newtype(overridden("", f64())); }

// Pairs the revision with the full Page record, so the reply carries the page's layers and regions
// and not only its id.
Definition canvas_page_preparation(Registry& r) {
  return record({field("revision", r.reference(kRevision)), field("page", r.reference(kPage))});
}

// Coordinates are f64; Geometry in project.cpp builds every outline as a list of this Point.
Definition point(Registry&) { return record({field("x", f64()), field("y", f64())}); }

// The colour is a fixed array of four u8 values, the same shape Typography uses for color and
// stroke_color.
Definition paint_brush(Registry&) { return record({field("diameter", f32()), field("color", fixed(u8(), 4))}); }

// Both fields come by reference, so they travel as Revision and EntityId do: the revision as a
// plain number and the layer as the UUID text.
Definition layer_commit(Registry& r) {
  return record({field("revision", r.reference(kRevision)), field("layer", r.reference(kEntityId))});
}

// region is a bare EntityId reference, and area a fixed array of four u32 values whose order the
// field's doc gives.
Definition page_block(Registry& r) {
  return record({field("region", r.reference(kEntityId), " The line's text region: what `retouch_page` is given."),
                 field("area", fixed(u32(), 4), " What is retouched and put back, page pixels `[x1, y1, x2, y2]`."),
                 field("source", text(), " The line's source text."),
                 field("retouched", boolean(), " Retouched already.")});
}

}  // namespace

// Each descriptor gives the module path, the type name, a doc string that is either empty or
// starts with a space like the field docs, and the function that builds the definition.
const Descriptor kCanvasGeneration{kModule, "CanvasGeneration", "", &canvas_generation};
// Has no definition of its own: it shares byte_wrapper with ThumbnailBytes and FontPreviewBytes,
// each registered under its own module and name.
const Descriptor kCanvasBytes{kModule, "CanvasBytes", "", &byte_wrapper};
const Descriptor kCanvasPagePreparation{kModule, "CanvasPagePreparation", "", &canvas_page_preparation};
const Descriptor kPoint{kModule, "Point", "", &point};
const Descriptor kPaintBrush{kModule, "PaintBrush", " A brush: its diameter in page pixels and its colour.", &paint_brush};
const Descriptor kLayerCommit{kModule, "LayerCommit", " A committed edit and the layer it made or changed.", &layer_commit};
const Descriptor kPageBlock{kModule, "PageBlock",
                            " A block of the page: one line's text drawn on the art, what a\n"
                            " retouch is priced by.",
                            &page_block};

}  // namespace lurafe::wire::types
