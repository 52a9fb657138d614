// The reading of a page's lines by the service: the page as a small picture and one picture per line
// crop, sent in one upload under the page's service page id; the reply's texts matched back to the crops.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/results.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/service/registration.h"
#include "runtime/task.h"
#include "scene/state/snapshot.h"

namespace lurafe::pipeline::stages::service {

// The longer side of the page picture and of each crop picture sent with a read.
inline constexpr std::uint32_t kReadPageSide = 768;
inline constexpr std::uint32_t kReadCropSide = 640;

// What one read uploads: the page picture and the crop pictures, in crop order.
struct ReadImages {
  Bytes page;
  std::vector<cloud::Crop> crops;
};

// The pictures of a read, from the image the service may see: the page fitted to 768 pixels as PNG in
// its own layout; each crop cut from the image as 8-bit RGB with an 8-pixel margin (the box's
// coordinates truncated toward zero; beyond the image black), fitted to 640 pixels, as PNG.
Result<ReadImages, Error> read_images(const page::DecodedImage& shown, std::span<const CropBox> boxes);

// One entry per crop: the reply's segment with that id (1 to n; a later one wins), none where there is
// none.
std::vector<std::optional<ReadEntry>> match_segments(std::span<const cloud::ReadSegment> segments, std::size_t crops);

// The whole reading of a page's crops: nothing at all without crops; more than 60 refused before any
// call; the pictures made first; then the page registered and the read sent with the page's agreed
// credits (looked up once). A page the service no longer holds is registered again once and the read
// repeated.
runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(
    EntityId page, std::shared_ptr<const scene::SceneSnapshot> snapshot, Image image, std::vector<CropBox> boxes,
    bool line_scope);

}  // namespace lurafe::pipeline::stages::service
