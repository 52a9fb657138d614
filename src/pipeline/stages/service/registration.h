// Making a page known to the translation service: the page JPEG every service-backed flow sends (with
// its imageHash), the registration that gives a page's service page id (from memory, by the page
// call, else by a segmentation), and the registration by segmentation itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/context.h"
#include "page/raster.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "scene/state/snapshot.h"

namespace lurafe::pipeline::stages::service {

using record::EntityId;
using Image = std::shared_ptr<const page::DecodedImage>;

// The JPEG quality of the page image sent to the service.
inline constexpr int kPageJpegQuality = 75;

// The page as the service sees it: at most 1600 pixels on its longer side (Catmull-Rom, sides rounded
// to the nearest with ties to even, at least 1), 8-bit RGB with any alpha dropped (not blended), JPEG
// at quality 75. `scale` took the page to the JPEG: a page point (x, y) lies at (x·s, y·s).
struct PageJpeg {
  Bytes bytes;
  float scale = 1.0f;
  std::uint32_t width = 0, height = 0;
  std::string image_hash;  // SHA-256 of `bytes`, 64 lower-case hex characters
};
Result<PageJpeg, Error> encode_page_jpeg(const page::DecodedImage& image);

// The image the service is shown: the masked copy when the page has masks or is blocked, else the
// image itself (shared, not copied).
Result<Image, Error> shown_image(const scene::SceneSnapshot& snapshot, const EntityId& page, const Image& image);

// The same from a coroutine: the scene is read on the caller's thread, the painting (when there is any)
// runs on the compute pool. The snapshot belongs to the caller, which awaits this at once.
runtime::Task<Result<Image, Error>> show_page(const scene::SceneSnapshot& snapshot, EntityId page, Image image);

// `encode_page_jpeg` on the compute pool.
runtime::Task<Result<PageJpeg, Error>> page_jpeg_of(Image image);

// The page's service page id: the remembered one (no image work, no request); else the page call by
// the imageHash of the shown page (an "over" status refused as the over-allowance price, any other
// status remembered); a page the service does not hold is registered by segmentation. Service
// failures keep their CloudError as the cause. Needs the installed context.
runtime::Task<Result<std::string, Error>> register_page(EntityId page, std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                        Image image);

// Forgets the page's id, segments the shown page (standard form: the model when one resolves) and
// remembers the new id unless the page is over the allowance (then the price, over). The outlines
// are not used.
runtime::Task<Result<std::string, Error>> register_by_segment(EntityId page,
                                                              std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                              Image image);

// The model a segmentation names when nothing asks for one: project, reader's default, service's
// default; none when resolution fails (the request then goes without it).
runtime::Task<std::optional<std::string>> segmentation_model(cloud::LurafeContext& context,
                                                             const scene::SceneSnapshot& snapshot);

}  // namespace lurafe::pipeline::stages::service
