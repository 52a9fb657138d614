// The layered document of one exported page and its builder. The layer list runs bottom to top: the
// page's imported picture, the text-removal mask, then the page's image elements and its lettering (each
// lettering layer with an editable type description besides its pixels), stacked as the page draws them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codec/image.h"
#include "export/page_render.h"
#include "psd/error.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "session/scene_session.h"

namespace lurafe::psd {

inline constexpr std::uint32_t kMaxDimension = 30000;
inline constexpr std::uint64_t kMaxLayers = 32767;

struct PsdLayerOptions {
  bool source_picture = true;     // "Original Image"; a page without its picture is an error
  bool raster_layers = true;      // cleanup and paint elements become layers
  bool text_removal_mask = true;  // the hidden "Text Removal Mask"
  bool editable_text = true;      // lettering layers carry their type description
};

struct PsdTextLayer {
  std::string text;
  std::vector<std::string> fonts;        // the document's font list
  std::array<double, 4> bounds{};        // left, top, right, bottom
  std::array<double, 6> transform{};     // xx, xy, yx, yy, tx, ty
  std::int32_t font_index = 0;
  double font_size = 0;
  double box_width = 1;
  double box_height = 1;
  std::uint32_t text_index = 1;          // 1-based among the page's texts
  std::uint32_t color = 0;
  bool vertical = false;
  std::uint8_t alignment = 0;
};

struct PsdLayer {
  std::string name;
  codec::Rgba8 raster;  // straight alpha
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t id = 0;  // 1, 2, 3 … in list order
  bool hidden = false;
  std::optional<PsdTextLayer> text;
};

struct PsdDocument {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  codec::Rgba8 merged;
  std::vector<PsdLayer> layers;  // bottom first
};

// The page's stored image of `role` ("source", "text-mask", "coo-mask") decoded in its file's own layout;
// none when the entity has no such asset.
runtime::Task<Result<std::optional<codec::DecodedImage>, PsdError>> collect_layer_task(session::SnapshotPtr snapshot,
                                                                                       record::EntityId entity,
                                                                                       std::string role);

// The whole page (entity none) or one of its layers drawn on the compute pool, with its origin.
struct RenderedRaster {
  codec::Rgba8 image;
  std::int32_t left = 0;
  std::int32_t top = 0;
};
runtime::Task<Result<RenderedRaster, PsdError>> render_layer_task(output::RenderedPagePtr page,
                                                                 std::optional<record::EntityId> entity);

// Both absent: none; one: that one; both: their grey union, or MismatchedMaskDimensions.
Result<std::optional<codec::DecodedImage>, PsdError> merge_text_masks(std::optional<codec::DecodedImage> text_mask,
                                                                      std::optional<codec::DecodedImage> coo_mask);
// Grey v as the opaque pixel (v, v, v, 255).
codec::Rgba8 mask_to_rgba(const codec::DecodedImage& mask);
Result<void, PsdError> check_layer_raster(std::string_view label, const codec::Rgba8& raster);
Result<void, PsdError> push_raster_layer(std::vector<PsdLayer>& layers, std::string name, codec::Rgba8 raster,
                                         bool hidden);
PsdTextLayer text_layer_from_visual(std::uint32_t text_index, const output::TextVisual& visual,
                                    const std::vector<std::string>& fonts);

// Whether a text is blank: nothing left after removing Unicode white space at both ends.
bool is_blank_text(std::string_view text);

runtime::Task<Result<PsdDocument, PsdError>> build_document(session::SnapshotPtr snapshot, output::RenderedPagePtr page,
                                                            PsdLayerOptions options);

}  // namespace lurafe::psd
