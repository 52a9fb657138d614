// The font preview: a sample text laid out in a family (or in the fonts chosen for it when the family
// cannot draw it), outlined into a vector scene 96 pixels high, rasterized and encoded as WebP.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fonts/system.h"
#include "raster/vector_scene.h"
#include "render/layout/types.h"

namespace lurafe::render::preview {

inline constexpr float kMeasuringSize = 24;
inline constexpr std::uint32_t kPreviewHeight = 96;
inline constexpr float kScaleNumerator = 2304;  // measuring size × height
inline constexpr float kWebpQuality = 85;
inline constexpr std::uint32_t kMaxWebpSide = 16383;

// Every glyph's outline (unhinted, at the layout's size, y flipped to point down) filled in opaque black,
// pens starting at the lines' origins. A face that does not open as a font ends it with an error; the
// scene may then hold the glyphs drawn before.
Result<void, Error> outline_glyph_runs(raster::VectorScene& scene, const layout::LaidOutText& text);

struct PreviewScene {
  raster::VectorScene scene;
  std::uint32_t width = 1;
};

// The face alone when it draws the text at 24 pixels, else the fonts chosen for the text with "Arial" at
// weight 400; laid out at 24, then again at 2304 / height so that the block is 96 pixels high.
Result<PreviewScene, Error> layout_font_preview(const fonts::ResolvedFace& face, std::string_view text,
                                                const fonts::FontSystem& system);

// Draws a scene at width × height over a transparent base.
using SceneRenderer = std::function<Result<raster::RgbaImage, Error>(const raster::VectorScene&, std::uint32_t width,
                                                                     std::uint32_t height)>;
SceneRenderer direct_renderer();

// The scene drawn at width × 96 and encoded as lossy WebP (quality 85, alpha kept). A width WebP cannot
// hold fails before drawing; drawing and encoding failures are errors ("failed to rasterize the font
// preview" with the cause).
Result<std::vector<std::uint8_t>, Error> rasterize_font_preview(const raster::VectorScene& scene, std::uint32_t width,
                                                                const SceneRenderer& renderer = direct_renderer());

// The family's face, resolved under the registry's lock.
Result<fonts::ResolvedFace, Error> resolve_face_job(std::string_view family, const fonts::SharedRegistry& registry);

// The text split at runs of white space and joined with single spaces; the family name when no word is
// left or no text is given.
std::string preview_text(const std::optional<std::string>& text, std::string_view family);

}  // namespace lurafe::render::preview
