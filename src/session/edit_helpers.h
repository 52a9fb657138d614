// Edits that several commands end with: taking away a page's cleanup layers that the reader has taken
// over, finishing a line edit with its one undo step, and the patch that puts imported images into the
// project as new pages. All of them run under the current-project lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/task.h"
#include "scene/state/edit.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"
#include "session/open_project.h"

namespace lurafe::session {

// The encodings an imported page image can have; the value is the format byte import hands over.
enum class ImageFormat : std::uint8_t {
  Png = 0,
  Jpeg = 1,
  Gif = 2,
  WebP = 3,
  Pnm = 4,
  Tiff = 5,
  Tga = 6,
  Dds = 7,
  Bmp = 8,
  Ico = 9,
  Hdr = 10,
  OpenExr = 11,
  Farbfeld = 12,
  Avif = 13,
  Qoi = 14,
  Pcx = 15,
};

// The media type written into the page's source asset. A byte outside the table is "application/octet-stream".
std::string_view media_type(ImageFormat format) noexcept;

// One page image as import decoded it: the file's bytes stay encoded and become the page's source blob.
struct DecodedImage {
  std::string name;  // becomes the page's label
  Bytes bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageFormat format = ImageFormat::Png;
};

// Removes, in one commit, the page's direct children that are cleanup raster layers with the reader's
// entity origin. None when there was nothing to remove (no commit, no revision). A page that is not in
// the scene is the scene's error.
runtime::Task<Result<std::optional<CommitOutcome>, Error>> remove_reader_cleanup_layers(OpenProject& project,
                                                                                        EntityId page);

// The page's direct children that are raster layers a pipeline producer made (a raster layer whose
// entity origin names a producer), in child order. A page that is not in the scene is the scene's error.
scene::SceneResult<std::vector<EntityId>> generated_raster_layers(const scene::SceneSnapshot& snapshot,
                                                                  const EntityId& page);

// Removes, in one commit, the page's generated raster layers (`generated_raster_layers`). None when there
// was nothing to remove (no commit, no revision); a page that is not in the scene is the scene's error.
runtime::Task<Result<std::optional<CommitOutcome>, Error>> remove_generated_rasters(OpenProject& project,
                                                                                    EntityId page);

// Finishes a committed line edit: removes the reader's cleanup layers of the page and records one undo
// step holding the line edit's revision and the removal's. Gives the removal's outcome when it committed,
// else the line edit's. When the removal fails, the line edit (already saved) still gets its own undo
// step and the removal's error is returned.
runtime::Task<Result<CommitOutcome, Error>> commit_line_edit(OpenProject& project, CommitOutcome line_edit,
                                                             EntityId page);

}  // namespace lurafe::session

namespace lurafe::patch {

// A reader's edit of `snapshot` that creates one page per image, in order, each at `position` (so the
// new pages stay together in image order), labelled with the image's name, sized by it, and holding the
// image as its "source" asset. The first failing step is the error.
scene::SceneResult<scene::ScenePatch> insert_pages(const scene::SceneSnapshot& snapshot,
                                                   std::span<const session::DecodedImage> images,
                                                   const scene::SiblingPosition& position);

// A reader's edit of `snapshot` that removes each listed entity with its subtree and the relations that
// touch them, in list order; the first failure is the error. An empty list gives an empty patch.
scene::SceneResult<scene::ScenePatch> remove_generated(const scene::SceneSnapshot& snapshot,
                                                       std::span<const scene::EntityId> ids);

// A reader's edit of `snapshot` that writes `record` as the project's `dev.lurafe.project` (the old value
// observed, the record checked as it is encoded: its language tags, "editions contain duplicates"). The
// caller has made the new record, e.g. the current one with an edition appended.
scene::SceneResult<scene::ScenePatch> add_edition(const scene::SceneSnapshot& snapshot, const scene::Project& record);

// A reader's edit of `snapshot` that removes the page's `dev.lurafe.page.over` mark, observing it first;
// a page without the mark gives a patch with no operation.
scene::SceneResult<scene::ScenePatch> clear_over_allowance(const scene::SceneSnapshot& snapshot,
                                                           const scene::EntityId& page);

}  // namespace lurafe::patch
