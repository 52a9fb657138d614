// Thumbnails and the export formats.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;


namespace {

// Six unit variants with snake_case names; Png, Psd, Cbz and Pdf carry no doc, and LongImage and
// Slices are the two described as webtoon exports.
Definition export_format(Registry&) {
  return union_of({unit_variant("Png"), unit_variant("Psd"), unit_variant("Cbz"), unit_variant("Pdf"),
                   unit_variant("LongImage", " A webtoon's pages as one tall PNG."),
                   unit_variant("Slices",
                                " A webtoon's pages put back into the slices it came in, each its file's\n"
                                " name, as PNG.")},
                  snake_case());
}

}  // namespace

// Built by byte_wrapper, like CanvasBytes and FontPreviewBytes, under this module.
const Descriptor kThumbnailBytes{"lurafe_app::commands::output", "ThumbnailBytes", "", &byte_wrapper};
const Descriptor kExportFormat{"lurafe_app::commands::output", "ExportFormat", "", &export_format};

}  // namespace lurafe::wire::types
