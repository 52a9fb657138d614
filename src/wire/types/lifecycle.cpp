// The start-up state, where a volume comes from and what was read of it, and the chosen page.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

constexpr std::string_view kModule = "lurafe_app::commands::lifecycle";

// Bundles the list of Job records with a full CanvasState, so the start-up reply carries both the
// jobs and the canvas at once.
Definition startup_state(Registry& r) {
  return record({field("jobs", r.list_of(r.reference(kJob))), field("canvas", r.reference(kCanvasState))});
}

// Files and Folder are unit variants, while Dropped carries the dropped files and folders as a
// list of text; the names go through snake_case.
Definition page_import_source(Registry& r) {
  return union_of({unit_variant("Files"), unit_variant("Folder"), unnamed_variant("Dropped", r.list_of(text()))},
                  snake_case());
}

// width and height are u32, unlike PageSize, whose width and height are f64.
Definition import_image(Registry&) {
  return record({field("name", text()), field("width", u32()), field("height", u32())});
}

// pages and bytes go through overridden with f64, like the other counts in these files; images
// keeps the images in their order.
Definition import_preview(Registry& r) {
  return record({field("label", text(), " The file or folder the reader picked."),
                 field("name", text(), " Suggested project name (the file or folder name without extension)."),
                 overridden("pages", f64()), overridden("bytes", f64()),
                 field("images", r.list_of(r.reference(kImportImage)),
                       " Every image, in order: its name and size (the long-image hint, the\n"
                       " widths a webtoon needs).")});
}

// Returns the project's ProjectInfo together with a full Page, not a PageSummary.
Definition page_selection(Registry& r) {
  return record({field("project", r.reference(kProjectInfo)), field("page", r.reference(kPage))});
}

}  // namespace

const Descriptor kStartupState{kModule, "StartupState", "", &startup_state};
const Descriptor kPageImportSource{kModule, "PageImportSource",
                                   " Where a volume comes from: a file dialog, a folder dialog, or files and\n"
                                   " folders dropped on the window.",
                                   &page_import_source};
const Descriptor kImportImage{kModule, "ImportImage", "", &import_image};
const Descriptor kImportPreview{kModule, "ImportPreview", "", &import_preview};
const Descriptor kPageSelection{kModule, "PageSelection", "", &page_selection};

}  // namespace lurafe::wire::types
