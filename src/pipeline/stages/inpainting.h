// The cleaning stage: the page's lettering is cleaned off locally (or from a retouched copy the service
// drew), the lettering boxes of its lines are placed, the blocks left for a retouch are marked, and the
// changed pixels become the page's cleanup layer: transparent wherever the cleaning left the page alone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"
#include "scene/state/edit.h"

namespace lurafe::pipeline::stages {

inline constexpr std::string_view kInpaintingTarget = "lurafe_pipeline::stages::inpainting";

// The page asset roles merged into the text mask, in merge order ("coo-mask" is read when a page has it;
// nothing here writes it).
inline constexpr std::array<std::string_view, 2> kMaskRoles = {"text-mask", "coo-mask"};

// Whether one of the page's children is a cleanup layer the reader owns.
Result<bool, Error> has_reader_cleanup_layer(const scene::SceneSnapshot& snapshot, const EntityId& page);
// The first child that is a cleanup layer, whoever owns it; children whose layer cannot be read are
// passed over.
std::optional<EntityId> find_cleanup_layer(const scene::SceneSnapshot& snapshot, const EntityId& page);

// Merges a mask asset into `mask` (the larger value wins); "{role} dimensions do not match page {page}"
// when its size differs.
Result<void, Error> merge_mask(page::Gray8& mask, const page::DecodedImage& asset, std::string_view role,
                               const EntityId& page);
// Clears every pixel whose unit square does not reach into the bounds.
void clip_mask(page::Gray8& mask, const Bounds& bounds);
bool mask_is_empty(const page::Gray8& mask);

// The cleanup layer's pixels: the cleaned colour, opaque, where the cleaning mask is 127 or more;
// transparent elsewhere. "inpainted image dimensions do not match page {}" unless both are W × H.
Result<page::Rgba8, Error> compose_cleanup_layer(const page::Rgb8& cleaned, const page::Gray8& mask,
                                                 std::uint32_t width, std::uint32_t height, const EntityId& page);

// A text region of the page and the box of its outline (left, top, right, bottom; NaN coordinates
// give way to the others).
struct TextRegion {
  EntityId id;
  page::PageRect box;
  friend bool operator==(const TextRegion&, const TextRegion&) = default;
};

// The page's text regions in the context's scope, in subtree order: the scope is asked about every
// entity below the page first, then regions of another kind and regions without outline points are
// passed over.
Result<std::vector<TextRegion>, Error> collect_text_regions(const StageContext& context);

// The "areas" entry of a text-free raster's metadata: the areas as compact JSON, [[x1,y1,x2,y2],...],
// "[]" for an empty list.
std::string areas_json(std::span<const page::PixelRect> areas);
// Reads that form back: an array of arrays of exactly four unsigned 32-bit integers; anything else is
// the reader's error ("areas: ..." with where it failed).
Result<std::vector<page::PixelRect>, Error> parse_areas_json(std::string_view text);
// The metadata stored with a text-free raster: "areas" when it has a list of areas (also an empty
// one), nothing when it has none.
std::map<std::string, std::string> areas_metadata(const RetouchedImage& image);
// The text-free raster as stored: JPEG at quality 92, one grey channel when every pixel has R = G = B,
// else RGB.
Result<std::vector<std::uint8_t>, Error> encode_text_free_jpeg(const page::Rgb8& image);

}  // namespace lurafe::pipeline::stages
