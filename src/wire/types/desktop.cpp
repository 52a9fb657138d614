// The canvas state of the shown page and the element frames it carries.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

constexpr std::string_view kModule = "lurafe_desktop";

// page and revision are both optional, generation is f64 through overridden, and size is a fixed
// pair of u32 values; the two lists refer to TransformFrame and TextState.
Definition canvas_state(Registry& r) {
  return record({field("page", opt(r.reference(kEntityId))), field("revision", opt(r.reference(kRevision))),
                 overridden("generation", f64()), field("size", fixed(u32(), 2)),
                 field("element_frames", r.list_of(r.reference(kTransformFrame))),
                 field("texts", r.list_of(r.reference(kTextState)))});
}

// The Frame itself holds no id, so this record is what ties each frame to its element.
Definition transform_frame(Registry& r) {
  return record({field("element", r.reference(kEntityId)), field("frame", r.reference(kFrame))});
}

// Position and size are f32, and rotation is kept as a separate angle in degrees instead of being
// folded into the corners.
Definition frame(Registry&) {
  return record({field("x", f32()), field("y", f32()), field("width", f32()), field("height", f32()),
                 field("angle_degrees", f32())});
}

// fallback_characters is plain text and so may be empty, while the family and both missing-font
// fields are optional text.
Definition text_state(Registry& r) {
  return record({field("element", r.reference(kEntityId)), field("font_size", f32()), field("vertical", boolean()),
                 field("overflow", boolean()), field("fallback_characters", text()),
                 field("fallback_family", opt(text())), field("missing_font", opt(text())),
                 field("missing_drawn", opt(text()))});
}

}  // namespace

const Descriptor kCanvasState{kModule, "CanvasState", "", &canvas_state};
const Descriptor kTransformFrame{kModule, "TransformFrame", "", &transform_frame};
const Descriptor kFrame{kModule, "Frame", "", &frame};
const Descriptor kTextState{kModule, "TextState", "", &text_state};

}  // namespace lurafe::wire::types
