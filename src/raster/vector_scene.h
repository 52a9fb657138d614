// The vector display list: filled paths (move, line, quadratic, cubic, close) with a fill rule, a
// transform and a colour; glyph runs drawn from their font's outlines; groups that composite what they hold
// source-over at an opacity inside a clip rectangle. Items draw in order. Scenes append into each other
// under a transform. Drawn on a Cairo image surface into RGBA8 over a base colour.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "raster/prepared.h"

struct hb_blob_t;
struct hb_face_t;

namespace lurafe::raster {

class Path {
 public:
  void move_to(double x, double y) { elements_.push_back(PathElement::move_to(x, y)); }
  void line_to(double x, double y) { elements_.push_back(PathElement::line_to(x, y)); }
  void quad_to(double cx, double cy, double x, double y) { elements_.push_back(PathElement::quad_to(cx, cy, x, y)); }
  void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    elements_.push_back(PathElement::curve_to(c1x, c1y, c2x, c2y, x, y));
  }
  void close() { elements_.push_back(PathElement::close()); }
  void append(const PathElement& e) { elements_.push_back(e); }

  bool empty() const noexcept { return elements_.empty(); }
  const std::vector<PathElement>& elements() const noexcept { return elements_; }
  bool operator==(const Path&) const = default;

 private:
  std::vector<PathElement> elements_;
};

// Straight (not premultiplied) colour, each channel 0 to 1.
struct ColorF {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  bool operator==(const ColorF&) const = default;
  // Each byte divided by 255.
  static ColorF from_bytes(const std::array<std::uint8_t, 4>& rgba) {
    return {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f};
  }
};

// A font file wrapped once for drawing: every glyph run that uses the same font in one scene build draws
// through one blob, so its outlines are read once (they are kept per face, variation position and glyph).
// Thread-safe: scenes are drawn from several threads at once.
class FontBlob {
 public:
  explicit FontBlob(SharedBytes bytes);
  ~FontBlob();
  FontBlob(const FontBlob&) = delete;
  FontBlob& operator=(const FontBlob&) = delete;

  const SharedBytes& bytes() const noexcept { return bytes_; }
  // The glyph's outline in font units (y up) at the normalised coordinates; an empty path for a glyph
  // without outline; null when the face index does not open as a font.
  std::shared_ptr<const Path> outline(std::uint32_t face_index, const std::vector<std::int16_t>& coords,
                                      std::uint32_t glyph) const;
  // Units per em of the face (0 when it does not open).
  unsigned units_per_em(std::uint32_t face_index) const;

 private:
  hb_face_t* face_locked(std::uint32_t face_index) const;

  SharedBytes bytes_;
  hb_blob_t* blob_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<std::uint32_t, hb_face_t*> faces_;
  mutable std::map<std::tuple<std::uint32_t, std::vector<std::int16_t>, std::uint32_t>, std::shared_ptr<const Path>>
      outlines_;
};

struct FillPath {
  Path path;
  FillRule rule = FillRule::NonZero;
  Affine transform;  // path space to scene space
  ColorF color;
  bool operator==(const FillPath&) const = default;
};

// One glyph run: each glyph's outline scaled to the font size (y flipped to point down), under the glyph
// transform, moved to the glyph's position, under the run's transform; filled non-zero. An embolden of
// (x, y) other than (0, 0) also strokes the outlines with round joins, the pen 2·x wide and 2·y high in run
// space. Hinting is not applied (outlines are drawn as designed).
struct GlyphDraw {
  std::shared_ptr<const FontBlob> font;
  std::uint32_t font_index = 0;
  float font_size = 0;
  Affine transform;
  bool hint = false;
  std::vector<std::int16_t> normalized_coords;  // empty: the default instance
  std::optional<Affine> glyph_transform;
  std::array<double, 2> embolden{0, 0};
  ColorF color;
  std::vector<PreparedGlyph> glyphs;
};

// What follows up to the matching `EndGroup` is drawn on its own and composited source-over at `opacity`,
// clipped to the rectangle (x, y, width, height) under `clip_transform`.
struct BeginGroup {
  float opacity = 1;
  std::array<double, 4> clip{0, 0, 0, 0};
  Affine clip_transform;
};
struct EndGroup {};

class VectorScene {
 public:
  using Item = std::variant<FillPath, GlyphDraw, BeginGroup, EndGroup>;

  void fill(FillRule rule, const Affine& transform, const ColorF& color, Path path) {
    items_.push_back(FillPath{std::move(path), rule, transform, color});
  }
  void draw_glyphs(GlyphDraw draw) { items_.push_back(std::move(draw)); }
  void push_group(float opacity, const std::array<double, 4>& clip, const Affine& clip_transform) {
    items_.push_back(BeginGroup{opacity, clip, clip_transform});
  }
  void pop_group() { items_.push_back(EndGroup{}); }
  // Appends the other scene's items, each under `transform` when given.
  void append(const VectorScene& other, const std::optional<Affine>& transform = std::nullopt);

  const std::vector<Item>& items() const noexcept { return items_; }
  bool empty() const noexcept { return items_.empty(); }
  void reset() { items_.clear(); }

  // A box (x0, y0, x1, y1) in scene space that holds every pixel the scene can touch, antialiasing
  // included; none when it draws nothing.
  std::optional<std::array<double, 4>> ink_bounds() const;

  // The scene cut into pieces whose boxes do not meet, each with the items it draws in their order (a group
  // stays whole). Drawing the pieces one by one over a target gives the pixels of drawing the scene.
  std::vector<struct InkPiece> ink_pieces() const;

 private:
  std::vector<Item> items_;
};

struct InkPiece {
  std::array<double, 4> bounds;  // x0, y0, x1, y1
  VectorScene scene;
};

// RGBA8, rows top to bottom, no padding: width × height × 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest side a drawing may have (Cairo's image surfaces).
inline constexpr std::uint32_t kMaxVectorSide = 32767;

// Draws the scene at scale 1 over the base colour (straight RGBA; {0, 0, 0, 0} is fully transparent),
// antialiased, into premultiplied RGBA rows of `stride` bytes; scene point (offset_x, offset_y) lands on the
// buffer's top-left corner. Quadratic segments are elevated to cubics exactly; items with non-finite
// coordinates are skipped. Fails for an empty or too large surface and when Cairo fails.
Result<void, Error> draw_vector_scene_into(const VectorScene& scene, std::uint8_t* rgba, std::uint32_t width,
                                           std::uint32_t height, std::size_t stride,
                                           std::array<std::uint8_t, 4> base = {0, 0, 0, 0}, double offset_x = 0,
                                           double offset_y = 0);

// The same into a new image; straight alpha (colour divided by alpha once, 0 where alpha is 0).
Result<RgbaImage, Error> draw_vector_scene(const VectorScene& scene, std::uint32_t width, std::uint32_t height,
                                           std::array<std::uint8_t, 4> base = {0, 0, 0, 0});

// Premultiplied RGBA to straight, in place: each colour channel c of a pixel with alpha a becomes
// round(c · 255 / a) (at most 255), and 0 where a is 0.
void unpremultiply_rgba(std::uint8_t* rgba, std::size_t pixels) noexcept;

}  // namespace lurafe::raster
