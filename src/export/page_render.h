// What an export draws pages with: a renderer that turns one page of a snapshot into a rendered page,
// and the rendered page itself, which gives the whole page as pixels (PNG, JPEG, the webtoon strip and a
// PSD's merged image), its layers in drawing order with what each shows (an image element, or a piece
// of lettering with its text, fonts, box and style), and any one layer's own pixels cropped to its
// bounds (a PSD's layers). Exports depend on this and nothing else of the rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/image.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "session/scene_session.h"

namespace lurafe::output {

// An image element: its own name (if any) and its kind: 0 and 3 images, 1 a cleanup, 2 a paint layer.
struct ImageVisual {
  std::optional<std::string> name;
  std::uint8_t kind = 0;
};

// A piece of lettering as the page shows it; the box in page pixels, the rotation in degrees, the colour
// packed red in bits 0-7 up to alpha in 24-31, the alignment 0 left, 1 centre, 2 right.
struct TextVisual {
  std::string text;
  std::vector<std::string> families;
  float x = 0, y = 0, width = 0, height = 0;
  float font_size = 0;
  std::uint32_t color = 0xFF000000u;
  float rotation = 0;
  bool vertical = false;
  std::uint8_t alignment = 0;
};

struct RenderedLayer {
  record::EntityId entity;
  std::variant<ImageVisual, TextVisual> visual;
  bool visible = true;
};

// One layer's pixels, straight alpha, placed with its top-left pixel at (left, top) on the page.
struct LayerRaster {
  codec::Rgba8 image;
  std::int32_t left = 0;
  std::int32_t top = 0;
};

// Which side of drawing a page failed: preparing its layers (the renderer) or drawing them (the
// rasterizer). The PSD path reports the two differently.
struct RenderFailure {
  enum class Stage : std::uint8_t { Renderer, Rasterizer };
  Stage stage = Stage::Renderer;
  Error error;
};

class RenderedPage {
 public:
  virtual ~RenderedPage() = default;
  virtual const record::EntityId& page() const noexcept = 0;
  // The page in whole pixels, as every raster of it comes out.
  virtual std::uint32_t width() const noexcept = 0;
  virtual std::uint32_t height() const noexcept = 0;
  // Drawing order: the first is drawn lowest.
  virtual const std::vector<RenderedLayer>& layers() const noexcept = 0;
  // The whole page, straight alpha. Pixel work: call it on the compute pool; any number of threads may
  // draw pages at once.
  virtual Result<codec::Rgba8, RenderFailure> rasterize() const = 0;
  // One layer alone at the whole-pixel crop of its bounds, drawn even when the page hides it; none when
  // the page has no layer for the entity.
  virtual Result<std::optional<LayerRaster>, RenderFailure> rasterize_layer(const record::EntityId& entity) const = 0;
};

using RenderedPagePtr = std::shared_ptr<const RenderedPage>;

class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  // Readies what pages are drawn with (once per process); a failure ends an export before it renders.
  virtual runtime::Task<Result<void, Error>> prepare() = 0;
  // One page of the snapshot with its lettering in `language`.
  virtual runtime::Task<Result<RenderedPagePtr, Error>> render(session::SnapshotPtr snapshot, record::EntityId page,
                                                               std::string language) = 0;
};

}  // namespace lurafe::output
