// The vector display list: filled paths (move, line, quadratic, cubic, close) with a fill rule, a
// transform and a colour, in drawing order. Scenes append into each other under a transform. Drawn on a
// Cairo image surface into RGBA8 over a base colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "raster/prepared.h"

namespace lurafe::raster {

// The product: first `inner`, then `outer`.
Affine compose(const Affine& outer, const Affine& inner) noexcept;

enum class FillRule : std::uint8_t { NonZero, EvenOdd };

struct PathElement {
  enum class Kind : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };
  Kind kind = Kind::MoveTo;
  // MoveTo/LineTo: the point; QuadTo: control, point; CubicTo: control 1, control 2, point.
  std::array<float, 6> p{};
  bool operator==(const PathElement&) const = default;
};

class Path {
 public:
  void move_to(float x, float y) { elements_.push_back({PathElement::Kind::MoveTo, {x, y}}); }
  void line_to(float x, float y) { elements_.push_back({PathElement::Kind::LineTo, {x, y}}); }
  void quad_to(float cx, float cy, float x, float y) { elements_.push_back({PathElement::Kind::QuadTo, {cx, cy, x, y}}); }
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    elements_.push_back({PathElement::Kind::CubicTo, {c1x, c1y, c2x, c2y, x, y}});
  }
  void close() { elements_.push_back({PathElement::Kind::Close, {}}); }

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
};

struct FillPath {
  Path path;
  FillRule rule = FillRule::NonZero;
  Affine transform;  // path space to scene space
  ColorF color;
  bool operator==(const FillPath&) const = default;
};

class VectorScene {
 public:
  using Item = std::variant<FillPath>;

  void fill(FillRule rule, const Affine& transform, const ColorF& color, Path path) {
    items_.push_back(FillPath{std::move(path), rule, transform, color});
  }
  // Appends the other scene's items, each under `transform` when given.
  void append(const VectorScene& other, const std::optional<Affine>& transform = std::nullopt);

  const std::vector<Item>& items() const noexcept { return items_; }
  bool empty() const noexcept { return items_.empty(); }
  void reset() { items_.clear(); }

 private:
  std::vector<Item> items_;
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
// antialiased. Quadratic segments are elevated to cubics exactly; items with non-finite coordinates are
// skipped. Fails for an empty or too large surface and when Cairo fails.
Result<RgbaImage, Error> draw_vector_scene(const VectorScene& scene, std::uint32_t width, std::uint32_t height,
                                           std::array<std::uint8_t, 4> base = {0, 0, 0, 0});

}  // namespace lurafe::raster
