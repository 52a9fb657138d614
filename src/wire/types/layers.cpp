// The five layer enumerations of the scene model.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

constexpr std::string_view kModule = "lurafe_scene::components::layers";

// snake_case here and on the next two enumerations.
Definition font_style(Registry&) { return names({"Normal", "Italic", "Oblique"}, snake_case()); }
Definition text_layout_kind(Registry&) { return names({"Point", "Paragraph"}, snake_case()); }
Definition raster_layer_kind(Registry&) { return names({"Cleanup", "Paint"}, snake_case()); }
// These two travel with their variants' own capitals.
Definition text_alignment(Registry&) { return names({"Start", "Center", "End", "Justify"}); }
// Without snake_case, as the comment above says of both.
Definition writing_mode(Registry&) { return names({"Horizontal", "Vertical"}); }

}  // namespace

const Descriptor kFontStyle{kModule, "FontStyle", "", &font_style};
const Descriptor kTextLayoutKind{kModule, "TextLayoutKind", "", &text_layout_kind};
const Descriptor kRasterLayerKind{kModule, "RasterLayerKind", "", &raster_layer_kind};
const Descriptor kTextAlignment{kModule, "TextAlignment", "", &text_alignment};
const Descriptor kWritingMode{kModule, "WritingMode", "", &writing_mode};

}  // namespace lurafe::wire::types
