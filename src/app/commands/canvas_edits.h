// The canvas commands: the reader's gestures on the shown page (paint and erase strokes, moves of text
// layers, text boxes), the line edits that have the page lettered again (clear, turn on and off,
// delete, swap, place, add a line, confirm the order) and the priced page and line actions that hand
// their work to a job. Every one that changes the scene runs the editing frame (edit_frame.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/call.h"
#include "app/dispatcher.h"
#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "scene/stored/records.h"
#include "wire/records/editing.h"
#include "wire/records/processing.h"
#include "wire/records/results.h"

namespace lurafe::app::canvas {

// A finished paint or erase stroke as the canvas commits it.
struct RasterStroke {
  record::Revision expected;               // the revision the gesture started from
  std::optional<record::EntityId> layer;   // the raster layer drawn into; none adds a paint layer
  std::vector<wire::Point> points;
  float diameter = 0;
  std::uint32_t colour = 0;                // red in the lowest byte, alpha in the highest
  bool erase = false;
};

// The body of `commit_paint` and `commit_erase`: checks the stroke against the open project, draws it
// into the layer's full-page image, stores that as the layer's PNG in one undoable commit, refreshes
// the canvas and answers the revision and the layer.
runtime::Task<Result<wire::LayerCommit, Error>> commit_raster_stroke(AppHandle& app, RasterStroke stroke);

// One text layer's place after a transform gesture, as the canvas maps it: the new angle and the
// layer's outline carried onto the new frame.
struct Placement {
  record::EntityId element;
  float angle_degrees = 0;
  std::vector<scene::Point> polygon;
};

// The commit half of `commit_transform`, once the canvas has turned the gesture into placements: none
// answers none without locking anything; otherwise the placed layers (text layers only) and their
// contents become the reader's, with the new outlines and angles, in one undoable commit, and the new
// revision is answered.
runtime::Task<Result<std::optional<record::Revision>, Error>> commit_placements(AppHandle& app, record::Revision expected,
                                                                               std::vector<Placement> placements);

}  // namespace lurafe::app::canvas

namespace lurafe::app::commands {

// `commit_paint`, `commit_erase`, `add_text_box`, `commit_transform`, `preview_translation`.
void register_canvas_gesture_commands(CommandTable& table);
// `clear_translations`, `set_lines_used`, `delete_lines`, `swap_lines`, `place_line`, `add_line`,
// `order_is_right`.
void register_canvas_line_commands(CommandTable& table);
// `translate_pages`, `retranslate_page`, `agree_page`, `retouch_page`, `read_line`, `translate_line`.
void register_canvas_priced_commands(CommandTable& table);

// The body of `agree_page`: refused beside a job; the page charged by the service at `credits` (the
// price as the interface showed it; the service refuses a changed price), its over-allowance mark
// removed in one undoable commit, the canvas refreshed, and the job that reads, translates, cleans
// and letters the page started. Answers the job.
namespace agree_page {
runtime::Task<Result<wire::JobId, Error>> charge_and_run(AppHandle app, record::EntityId page, double credits);
}

// A page image of `width` × `height` pixels of `channels` bytes each must fit the codec's budget of
// decoded bytes: "the page is too large to edit" otherwise.
Result<void, Error> ensure_editable_size(std::uint32_t width, std::uint32_t height, unsigned channels);

}  // namespace lurafe::app::commands
