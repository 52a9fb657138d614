// Prepared frames: one page surface as the renderer hands it to the rasterizer and to the interface's
// canvas. Raster layers cut into the canonical 1024-pixel tile grid, vector layers of glyph runs and filled
// paths, and the heavy resources (fonts, encoded images) named by BLAKE3 content keys. The checks here are
// the contract between the renderer and every consumer: a frame that passes `validate_prepared_frame` can be
// drawn without further validation. Resource bytes are shared and immutable, so copying a frame or a
// resource never copies font or image bytes.
//
// These sources are also built for the canvas module (wasm32): no exceptions, no files, no threads.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"

namespace lurafe::raster {

// A content digest naming a resource; its text form is 64 lower-case hex characters. Ordered bytewise.
struct ResourceId {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const ResourceId&) const = default;
  // Spelt out: the wasm build's standard library has no three-way comparison of arrays.
  std::strong_ordering operator<=>(const ResourceId& other) const noexcept {
    return std::memcmp(bytes.data(), other.bytes.data(), bytes.size()) <=> 0;
  }
  std::string to_string() const;
};

struct ResourceIdHash {
  std::size_t operator()(const ResourceId& id) const noexcept {
    std::size_t h = 0;
    for (int i = 0; i < 8; ++i) h |= static_cast<std::size_t>(id.bytes[i]) << (8 * i);
    return h;
  }
};

// The error of the rasterizer and the packets. The display texts are fixed; `Invalid` and `Backend` put
// their message into it, the two version variants their version.
class PreparedFrameError {
 public:
  enum class Kind : std::uint8_t { Encode, Decode, UnsupportedManifestVersion, UnsupportedResourceVersion, Invalid, Backend };

  PreparedFrameError() = default;
  // `detail` says what the packet writer or reader met; it is not part of the display text.
  static PreparedFrameError encode(std::string detail);
  static PreparedFrameError decode(std::string detail);
  static PreparedFrameError unsupported_manifest_version(std::uint16_t version);
  static PreparedFrameError unsupported_resource_version(std::uint16_t version);
  static PreparedFrameError invalid(std::string message);
  static PreparedFrameError backend(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The carried message (`Invalid`, `Backend`) or the packet detail (`Encode`, `Decode`).
  const std::string& message() const noexcept { return message_; }
  std::uint16_t version() const noexcept { return version_; }
  std::string to_string() const;
  bool operator==(const PreparedFrameError&) const = default;

 private:
  Kind kind_ = Kind::Invalid;
  std::string message_;
  std::uint16_t version_ = 0;
};

template <class T>
using PreparedResult = Result<T, PreparedFrameError>;

// [a, b, c, d, e, f]: (x, y) → (a·x + c·y + e, b·x + d·y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  static Affine identity() { return {}; }
  static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double s) { return {s, 0, 0, s, 0, 0}; }
  bool operator==(const Affine&) const = default;
  bool finite() const noexcept;
  // Every one of the six numbers multiplied by s (a uniform scale by s applied after this map).
  Affine scaled(double s) const noexcept { return {a * s, b * s, c * s, d * s, e * s, f * s}; }
};

// The product: first `inner`, then `outer`.
Affine compose(const Affine& outer, const Affine& inner) noexcept;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// x, y, width, height.
struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RectF&) const = default;
};

struct PreparedGlyph {
  std::uint32_t id = 0;
  float x = 0;
  float y = 0;
  bool operator==(const PreparedGlyph&) const = default;
};

struct PreparedGlyphRun {
  ResourceId font;
  std::uint32_t font_index = 0;
  float font_size = 0;
  std::vector<std::int16_t> normalized_coords;  // 2.14 fixed point
  Affine transform;
  std::optional<Affine> glyph_transform;
  bool hint = false;
  std::array<float, 2> embolden{0, 0};
  std::array<std::uint8_t, 4> color{0, 0, 0, 255};  // R, G, B, A (straight)
  std::vector<PreparedGlyph> glyphs;
  bool operator==(const PreparedGlyphRun&) const = default;
};

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

// One path element; `p` holds its coordinates in the order x1, y1, x2, y2, x, y as far as the kind has them
// (MoveTo and LineTo: x, y; QuadTo: x1, y1, x, y; CurveTo: all six; ClosePath: none).
struct PathElement {
  enum class Kind : std::uint8_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CurveTo = 3, ClosePath = 4 };
  Kind kind = Kind::ClosePath;
  std::array<double, 6> p{};

  static PathElement move_to(double x, double y) { return {Kind::MoveTo, {x, y}}; }
  static PathElement line_to(double x, double y) { return {Kind::LineTo, {x, y}}; }
  static PathElement quad_to(double x1, double y1, double x, double y) { return {Kind::QuadTo, {x1, y1, x, y}}; }
  static PathElement curve_to(double x1, double y1, double x2, double y2, double x, double y) {
    return {Kind::CurveTo, {x1, y1, x2, y2, x, y}};
  }
  static PathElement close() { return {Kind::ClosePath, {}}; }
  // How many of `p` the kind uses (0, 2, 4 or 6).
  unsigned coordinate_count() const noexcept;
  bool operator==(const PathElement&) const = default;
};

struct PreparedPath {
  FillRule fill = FillRule::NonZero;
  Affine transform;
  std::array<std::uint8_t, 4> color{0, 0, 0, 255};  // R, G, B, A (straight)
  std::vector<PathElement> elements;
  bool operator==(const PreparedPath&) const = default;
};

using VectorItem = std::variant<PreparedGlyphRun, PreparedPath>;

// A tile of a raster and its apron (1 on each side that has a neighbour). Its texture is
// (left + width + right) × (top + height + bottom) pixels cut from the source at (x − left, y − top).
struct RasterTile {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RasterTile&) const = default;
};

inline constexpr std::uint32_t kTileSize = 1024;

// The canonical tiles of a width × height raster, row-major.
std::vector<RasterTile> canonical_tiles(std::uint32_t width, std::uint32_t height);

struct RasterContent {
  ResourceId source;  // an encoded raster resource
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<RasterTile> tiles;
  bool operator==(const RasterContent&) const = default;
};

using LayerContent = std::variant<RasterContent, std::vector<VectorItem>>;

enum class LayerKind : std::uint8_t { Raster = 0, Vector = 1 };

// The box of the scene element a layer shows (rotation in degrees).
struct ElementFrame {
  float x = 0, y = 0, width = 0, height = 0, rotation = 0;
  bool operator==(const ElementFrame&) const = default;
};

struct PreparedLayer {
  Uuid id{};
  std::vector<Point> geometry;  // outline polygon, at least 3 points
  RectF bounds;                 // frame coordinates
  RectF local_bounds;           // the layer's own coordinates
  bool visible = true;
  float opacity = 1;
  LayerKind kind = LayerKind::Vector;
  Affine placement;  // layer coordinates → frame coordinates
  LayerContent content = std::vector<VectorItem>{};
  std::optional<ElementFrame> element_frame;
  bool operator==(const PreparedLayer&) const = default;
};

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The `Font` resource: a font file or subset.
struct PreparedFont {
  ResourceId id;
  SharedBytes bytes;
};

// The `EncodedRaster` resource: an encoded image (a media type such as "image/png") and its size.
struct PreparedEncodedRaster {
  ResourceId id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string media_type;
  SharedBytes bytes;
};

using PreparedResource = std::variant<PreparedFont, PreparedEncodedRaster>;

const ResourceId& resource_id(const PreparedResource& resource) noexcept;
std::span<const std::uint8_t> resource_bytes(const PreparedResource& resource) noexcept;

struct Origin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Origin&) const = default;
};

struct PreparedFrame {
  std::uint64_t serial = 0;
  Uuid page{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Origin origin;
  Affine normalization;  // applied to every layer ("frame normalization")
  std::vector<PreparedLayer> layers;  // bottom first
  std::vector<PreparedResource> resources;
};

// The manifest's view of a resource: dimensions exactly for encoded rasters.
struct ResourceRef {
  ResourceId id;
  std::optional<std::array<std::uint32_t, 2>> dimensions;
  std::uint64_t byte_length = 0;
  bool operator==(const ResourceRef&) const = default;
};

// The frame without resource bytes.
struct FrameManifest {
  std::uint64_t serial = 0;
  Uuid page{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Origin origin;
  Affine normalization;
  std::vector<PreparedLayer> layers;
  std::vector<ResourceRef> resources;
  bool operator==(const FrameManifest&) const = default;
};

// A surface is valid when each side is 1 to 32768 and the area at most 16384².
bool valid_surface(std::uint32_t width, std::uint32_t height) noexcept;
// 1 to 255 bytes, holds "/", no zero byte.
bool valid_media_type(std::string_view media_type) noexcept;

// The content keys: BLAKE3 over the domain string, its terminating zero byte and the content.
ResourceId raster_tile_key(const ResourceId& source, const RasterTile& tile);
ResourceId encoded_raster_key(std::uint32_t width, std::uint32_t height, std::string_view media_type,
                              std::span<const std::uint8_t> bytes);
ResourceId font_resource_key(std::span<const std::uint8_t> bytes);

PreparedFont font_resource_from_shared(SharedBytes bytes);
PreparedFont font_resource_from_slice(std::span<const std::uint8_t> bytes);
// Computes the key, assembles the resource and validates it; a resource that fails is dropped.
PreparedResult<PreparedEncodedRaster> encoded_raster_resource(std::string media_type, std::uint32_t width,
                                                              std::uint32_t height, SharedBytes bytes);

PreparedResult<void> validate_prepared_resource(const PreparedResource& resource);
ResourceRef resource_ref(const PreparedResource& resource);
PreparedResult<FrameManifest> manifest_of_frame(const PreparedFrame& frame);
PreparedResult<void> validate_frame_manifest(const FrameManifest& manifest);
// Every resource in order, then the manifest checks (without building the manifest).
PreparedResult<void> validate_prepared_frame(const PreparedFrame& frame);
// The first resource with that id, validated; a copy that shares its bytes.
PreparedResult<PreparedResource> resource_of_frame(const PreparedFrame& frame, const ResourceId& id);
PreparedResult<ResourceId> parse_resource_id(std::string_view text);

// The 16-bit glyph ids of the glyph runs of that font and face index, in item and glyph order (paths and
// other runs passed over). An id of 65536 or more ends the walk and sets `failed`.
std::vector<std::uint16_t> collect_subset_glyph_ids(std::span<const VectorItem> items, const ResourceId& font,
                                                    std::uint32_t face_index, bool& failed);
std::vector<std::uint16_t> collect_subset_glyph_ids(std::span<const PreparedGlyphRun> runs, const ResourceId& font,
                                                    std::uint32_t face_index, bool& failed);

}  // namespace lurafe::raster
