/*
 * Builds resource ids and checks prepared frames, manifests and resources. Each id is a Blake3
 * digest of a domain string plus the content, so validate_prepared_resource can recompute an id
 * and compare it. Frames and manifests both go through check_manifest: it registers every resource
 * reference in a ManifestChecker, then walks the layers, and finally requires that every
 * registered resource was referenced by some layer. Raster layers must carry exactly the tile list
 * canonical_tiles produces. The file also formats PreparedFrameError, composes affine transforms
 * and collects 16-bit glyph ids of one font face.
 */
#include "raster/prepared.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/hex.h"

namespace lurafe::raster {
namespace {

// The domain strings are hashed with their terminating zero byte.
constexpr char kTileDomain[] = "lurafe-prepared-raster-tile-v1";
constexpr char kEncodedRasterDomain[] = "lurafe-prepared-encoded-raster-v1";
constexpr char kFontDomain[] = "lurafe-prepared-font-v1";

// Callers pass sizeof the array, so the terminating zero is hashed too. Changing a domain string
// changes every id of that kind.
std::span<const std::uint8_t> domain_bytes(const char* text, std::size_t size_with_zero) {
  return {reinterpret_cast<const std::uint8_t*>(text), size_with_zero};
}

// Writes least significant byte first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Keeps only the low 16 bits of v; the tile edge flags it is given are 0 or 1.
void put_u16(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}

PreparedFrameError invalid(std::string message) { return PreparedFrameError::invalid(std::move(message)); }

PreparedFrameError non_finite(std::string_view label) { return invalid(fmt::format("{} contains a non-finite value", label)); }

// For example, width 0 and height 1 give "invalid prepared surface 0x1".
PreparedFrameError invalid_surface(std::uint32_t w, std::uint32_t h) {
  return invalid(fmt::format("invalid prepared surface {}x{}", w, h));
}

bool finite(double v) noexcept { return std::isfinite(v); }

// NaN and infinities fail; -0.0 passes the size tests because -0.0 >= 0.
bool valid_rect(const RectF& r) noexcept {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         r.width >= 0 && r.height >= 0;
}

// Unlike rects, element frames need a strictly positive width and height.
bool valid_element_frame(const ElementFrame& f) noexcept {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         std::isfinite(f.rotation) && f.width > 0 && f.height > 0;
}

// Rounds up without forming a + b - 1, so it cannot wrap near UINT32_MAX: div_ceil(600, 256) = 2 +
// 1 = 3.
std::uint32_t div_ceil(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Tiles run in row-major order: column i % columns, row i / columns. Size is clipped at the image
// edge, and each flag marks a side that has a neighbouring tile. With width kTileSize + 10, the
// second tile starts at kTileSize, is 10 wide, and has left 1 and right 0. Callers keep i below
// columns * rows, so w - t.x never wraps.
RasterTile canonical_tile(std::uint32_t w, std::uint32_t h, std::uint32_t columns, std::uint32_t i) {
  const std::uint32_t c = i % columns, r = i / columns;
  RasterTile t;
  t.x = kTileSize * c;
  t.y = kTileSize * r;
  t.width = std::min(w - t.x, kTileSize);
  t.height = std::min(h - t.y, kTileSize);
  t.left = c > 0 ? 1 : 0;
  t.top = r > 0 ? 1 : 0;
  t.right = t.x + t.width < w ? 1 : 0;
  t.bottom = t.y + t.height < h ? 1 : 0;
  return t;
}

// What the manifest checks read of a frame or a manifest.
struct ManifestView {
  std::uint32_t width;
  std::uint32_t height;
  const Affine& normalization;
  std::span<const PreparedLayer> layers;
};

// Dimensions being present marks an encoded raster; absent marks a font.
struct KnownResource {
  std::optional<std::array<std::uint32_t, 2>> dimensions;
};

// add_resource must be called for every reference before check, because check looks ids up in
// known_ and compares counts against resources_.
class ManifestChecker {
 public:
  explicit ManifestChecker(std::size_t resource_count) {
    known_.reserve(resource_count);
    referenced_.reserve(resource_count);
  }

  // Rasters need a valid surface and content; fonts need content. The first failing test is
  // returned.
  PreparedResult<void> add_resource(const ResourceRef& ref) {
    if (ref.dimensions) {
      if (!valid_surface((*ref.dimensions)[0], (*ref.dimensions)[1]))
        return unexpected(invalid_surface((*ref.dimensions)[0], (*ref.dimensions)[1]));
      if (ref.byte_length == 0) return unexpected(invalid("encoded raster resource reference is empty"));
    } else if (ref.byte_length == 0) {
      return unexpected(invalid("font resource reference is empty"));
    }
    // emplace fails on a repeated id, and the first registration is kept.
    if (!known_.emplace(ref.id, KnownResource{ref.dimensions}).second)
      return unexpected(invalid("prepared frame manifest repeats a resource id"));
    ++resources_;
    return {};
  }

  PreparedResult<void> check(const ManifestView& m) {
    // Layer ids must be unique within one frame.
    std::unordered_set<Uuid, UuidBytesHash> layer_ids;
    layer_ids.reserve(m.layers.size());
    for (const PreparedLayer& layer : m.layers) {
      if (!layer_ids.insert(layer.id).second) return unexpected(invalid("prepared frame repeats a layer id"));
      if (layer.geometry.size() < 3) return unexpected(invalid("layer geometry is invalid"));
      for (const Point& p : layer.geometry)
        if (!finite(p.x) || !finite(p.y)) return unexpected(invalid("layer geometry is invalid"));
      if (!valid_rect(layer.bounds)) return unexpected(invalid("layer bounds is invalid"));
      if (!valid_rect(layer.local_bounds)) return unexpected(invalid("layer local bounds is invalid"));
      if (!layer.placement.finite()) return unexpected(non_finite("layer placement"));
      // NaN fails isfinite; -0.0 passes as not below zero.
      if (!std::isfinite(layer.opacity) || layer.opacity < 0 || layer.opacity > 1)
        return unexpected(invalid("layer opacity is outside zero through one"));
      if (layer.element_frame && !valid_element_frame(*layer.element_frame))
        return unexpected(invalid("layer element frame is invalid"));
      // The kind must be Raster or Vector and must match the content alternative. Any other kind
      // fails, even with vector content.
      const bool raster_content = std::holds_alternative<RasterContent>(layer.content);
      if (raster_content != (layer.kind == LayerKind::Raster) ||
          (layer.kind != LayerKind::Raster && layer.kind != LayerKind::Vector))
        return unexpected(invalid("prepared layer kind and content do not match"));
      if (raster_content) {
        LURAFE_TRY(check_raster(std::get<RasterContent>(layer.content)));
      } else {
        for (const VectorItem& item : std::get<std::vector<VectorItem>>(layer.content)) LURAFE_TRY(check_item(item));
      }
    }
    // Ids enter referenced_ only after a successful lookup in known_, so equal sizes mean every
    // registered resource was referenced. Repeated references count once because referenced_ is a
    // set.
    if (referenced_.size() != resources_)
      return unexpected(invalid("prepared frame manifest contains unreferenced resources"));
    return {};
  }

 private:
  PreparedResult<void> check_raster(const RasterContent& r) {
    if (!valid_surface(r.width, r.height)) return unexpected(invalid_surface(r.width, r.height));
    auto it = known_.find(r.source);
    // The source must be registered as an encoded raster; a font with that id fails because it has
    // no dimensions.
    if (it == known_.end() || !it->second.dimensions)
      return unexpected(invalid("raster references a missing encoded source resource"));
    if ((*it->second.dimensions)[0] != r.width || (*it->second.dimensions)[1] != r.height)
      return unexpected(invalid("encoded raster source dimensions do not match the raster"));
    referenced_.insert(r.source);
    const std::uint32_t columns = div_ceil(r.width, kTileSize), rows = div_ceil(r.height, kTileSize);
    // The product is formed in size_t, so a large column count times a large row count does not
    // wrap in 32 bits.
    if (r.tiles.size() != static_cast<std::size_t>(columns) * rows)
      return unexpected(invalid("raster tile count does not cover the image"));
    // Each tile is compared whole against canonical_tile, so position, clipped size, edge flags
    // and order must all match exactly.
    for (std::uint32_t i = 0; i < r.tiles.size(); ++i)
      if (r.tiles[i] != canonical_tile(r.width, r.height, columns, i))
        return unexpected(invalid("raster tiles are not in canonical order"));
    return {};
  }

  PreparedResult<void> check_item(const VectorItem& item) {
    if (const auto* run = std::get_if<PreparedGlyphRun>(&item)) {
      auto it = known_.find(run->font);
      // The font must be registered without dimensions; an encoded raster id here fails.
      if (it == known_.end() || it->second.dimensions)
        return unexpected(invalid("glyph run references a missing font resource"));
      referenced_.insert(run->font);
      if (!std::isfinite(run->font_size) || !(run->font_size > 0))
        return unexpected(invalid("glyph run font size is invalid"));
      if (!run->transform.finite()) return unexpected(non_finite("glyph run transform"));
      if (run->glyph_transform && !run->glyph_transform->finite()) return unexpected(non_finite("glyph transform"));
      // Each embolden strength must be finite and not below zero; -0.0 passes.
      for (float e : run->embolden)
        if (!std::isfinite(e) || e < 0) return unexpected(invalid("glyph embolden strength is invalid"));
      for (const PreparedGlyph& g : run->glyphs)
        if (!std::isfinite(g.x) || !std::isfinite(g.y))
          return unexpected(invalid("glyph run contains a non-finite position"));
      return {};
    }
    const auto& path = std::get<PreparedPath>(item);
    if (!path.transform.finite()) return unexpected(non_finite("path transform"));
    // An empty path fails. ClosePath contributes no coordinates, so a path of one close has
    // nothing to check.
    if (path.elements.empty()) return unexpected(invalid("prepared path is empty"));
    for (const PathElement& e : path.elements) {
      const unsigned n = e.coordinate_count();
      for (unsigned i = 0; i < n; ++i)
        if (!finite(e.p[i])) return unexpected(invalid("prepared path contains a non-finite point"));
    }
    return {};
  }

  // Uses only bytes 8 through 15 of the id, packed least significant first; on a 32-bit size_t the
  // upper four are shifted out.
  struct UuidBytesHash {
    std::size_t operator()(const Uuid& id) const noexcept {
      std::size_t h = 0;
      for (int i = 0; i < 8; ++i) h |= static_cast<std::size_t>(id[8 + i]) << (8 * i);
      return h;
    }
  };

  std::unordered_map<ResourceId, KnownResource, ResourceIdHash> known_;
  std::unordered_set<ResourceId, ResourceIdHash> referenced_;
  std::size_t resources_ = 0;
};

// These overloads let check_manifest take either a list of ResourceRef, passed through by
// reference, or of PreparedResource, converted with resource_ref.
const ResourceRef& resource_ref_of(const ResourceRef& r) { return r; }
ResourceRef resource_ref_of(const PreparedResource& r) { return resource_ref(r); }

template <class Refs>
PreparedResult<void> check_manifest(const ManifestView& m, const Refs& refs) {
  // Frame-level checks come first, then every resource is registered before any layer is checked,
  // so layer lookups see all references.
  if (!valid_surface(m.width, m.height)) return unexpected(invalid_surface(m.width, m.height));
  if (!m.normalization.finite()) return unexpected(non_finite("frame normalization"));
  ManifestChecker checker(refs.size());
  for (const auto& r : refs) LURAFE_TRY(checker.add_resource(resource_ref_of(r)));
  return checker.check(m);
}

}  // namespace

std::string ResourceId::to_string() const { return to_hex(bytes); }

// Encode, Decode, Invalid and Backend carry a message; the two unsupported-version kinds carry
// only version_.
PreparedFrameError PreparedFrameError::encode(std::string detail) {
  PreparedFrameError e;
  e.kind_ = Kind::Encode;
  e.message_ = std::move(detail);
  return e;
}

PreparedFrameError PreparedFrameError::decode(std::string detail) {
  PreparedFrameError e;
  e.kind_ = Kind::Decode;
  e.message_ = std::move(detail);
  return e;
}

PreparedFrameError PreparedFrameError::unsupported_manifest_version(std::uint16_t version) {
  PreparedFrameError e;
  e.kind_ = Kind::UnsupportedManifestVersion;
  e.version_ = version;
  return e;
}

PreparedFrameError PreparedFrameError::unsupported_resource_version(std::uint16_t version) {
  PreparedFrameError e;
  e.kind_ = Kind::UnsupportedResourceVersion;
  e.version_ = version;
  return e;
}

PreparedFrameError PreparedFrameError::invalid(std::string message) {
  PreparedFrameError e;
  e.kind_ = Kind::Invalid;
  e.message_ = std::move(message);
  return e;
}

PreparedFrameError PreparedFrameError::backend(std::string message) {
  PreparedFrameError e;
  e.kind_ = Kind::Backend;
  e.message_ = std::move(message);
  return e;
}

// Encode and Decode return fixed text, so their detail does not appear here. Invalid and Backend
// add a prefix to the message.
std::string PreparedFrameError::to_string() const {
  switch (kind_) {
    case Kind::Encode: return "failed to encode prepared frame packet";
    case Kind::Decode: return "failed to decode prepared frame packet";
    case Kind::UnsupportedManifestVersion: return fmt::format("unsupported prepared frame manifest version {}", version_);
    case Kind::UnsupportedResourceVersion: return fmt::format("unsupported prepared resource version {}", version_);
    case Kind::Invalid: return "invalid rasterizer input: " + message_;
    case Kind::Backend: return "rasterizer backend failed: " + message_;
  }
  // Reached only for a kind_ outside the listed values.
  return {};
}

bool Affine::finite() const noexcept {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f);
}

// The result applies i first and then o, with x' = a*x + c*y + e and y' = b*x + d*y + f. For
// example, i translating by e = 1 and o scaling by a = 2 give a result with e = 2.
Affine compose(const Affine& o, const Affine& i) noexcept {
  return {o.a * i.a + o.c * i.b,       o.b * i.a + o.d * i.b,       o.a * i.c + o.c * i.d,
          o.b * i.c + o.d * i.d,       o.a * i.e + o.c * i.f + o.e, o.b * i.e + o.d * i.f + o.f};
}

// The number of doubles of p the element uses, two per point.
unsigned PathElement::coordinate_count() const noexcept {
  switch (kind) {
    case Kind::MoveTo:
    case Kind::LineTo: return 2;
    case Kind::QuadTo: return 4;
    case Kind::CurveTo: return 6;
    case Kind::ClosePath: return 0;
  }
  return 0;
}

// A zero side yields no tiles. Otherwise there are columns times rows tiles in the same row-major
// order the manifest check requires.
std::vector<RasterTile> canonical_tiles(std::uint32_t width, std::uint32_t height) {
  std::vector<RasterTile> tiles;
  if (width == 0 || height == 0) return tiles;
  const std::uint32_t columns = div_ceil(width, kTileSize), rows = div_ceil(height, kTileSize);
  tiles.reserve(static_cast<std::size_t>(columns) * rows);
  for (std::uint32_t i = 0; i < columns * rows; ++i) tiles.push_back(canonical_tile(width, height, columns, i));
  return tiles;
}

// Every alternative has an `id` member, so the generic lambda returns a reference into the
// resource itself.
const ResourceId& resource_id(const PreparedResource& resource) noexcept {
  return std::visit([](const auto& r) -> const ResourceId& { return r.id; }, resource);
}

// Null content gives an empty span; the span refers into the resource's shared bytes.
std::span<const std::uint8_t> resource_bytes(const PreparedResource& resource) noexcept {
  return std::visit(
      [](const auto& r) -> std::span<const std::uint8_t> {
        if (!r.bytes) return {};
        return *r.bytes;
      },
      resource);
}

// Each side must be 1 to 32768, and the area at most 268435456: 32768x8192 passes, 32768x8193
// fails.
bool valid_surface(std::uint32_t width, std::uint32_t height) noexcept {
  return width >= 1 && width <= 32768 && height >= 1 && height <= 32768 &&
         static_cast<std::uint64_t>(width) * height <= 268435456u;
}

// The key hashes the media type followed by a zero byte, and media types may not contain one, so
// the separator cannot shift between type and content.
bool valid_media_type(std::string_view media_type) noexcept {
  return !media_type.empty() && media_type.size() <= 255 && media_type.find('/') != std::string_view::npos &&
         media_type.find('\0') == std::string_view::npos;
}

// The 56-byte record is the 32-byte source id, then x, y, width and height as four-byte
// little-endian values at 32 to 47, then the four edge flags as two bytes each at 48 to 55.
ResourceId raster_tile_key(const ResourceId& source, const RasterTile& tile) {
  std::uint8_t record[56];
  std::copy(source.bytes.begin(), source.bytes.end(), record);
  put_u32(record + 32, tile.x);
  put_u32(record + 36, tile.y);
  put_u32(record + 40, tile.width);
  put_u32(record + 44, tile.height);
  put_u16(record + 48, tile.left);
  put_u16(record + 50, tile.top);
  put_u16(record + 52, tile.right);
  put_u16(record + 54, tile.bottom);
  Blake3 h;
  h.update(domain_bytes(kTileDomain, sizeof kTileDomain));
  h.update(std::span<const std::uint8_t>(record, sizeof record));
  return ResourceId{h.finalize()};
}

// Hashes the domain, width and height as eight little-endian bytes, the media type, a zero byte
// and the content. A change in any of these gives a different id.
ResourceId encoded_raster_key(std::uint32_t width, std::uint32_t height, std::string_view media_type,
                              std::span<const std::uint8_t> bytes) {
  std::uint8_t size[8];
  put_u32(size, width);
  put_u32(size + 4, height);
  static constexpr std::uint8_t kZero[1] = {0};
  Blake3 h;
  h.update(domain_bytes(kEncodedRasterDomain, sizeof kEncodedRasterDomain));
  h.update(std::span<const std::uint8_t>(size, sizeof size));
  h.update(media_type);
  h.update(std::span<const std::uint8_t>(kZero, 1));
  h.update(bytes);
  return ResourceId{h.finalize()};
}

ResourceId font_resource_key(std::span<const std::uint8_t> bytes) {
  Blake3 h;
  h.update(domain_bytes(kFontDomain, sizeof kFontDomain));
  h.update(bytes);
  return ResourceId{h.finalize()};
}

// Null is replaced by an empty vector so the key can be computed; such a font still fails
// validate_prepared_resource as empty.
PreparedFont font_resource_from_shared(SharedBytes bytes) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  ResourceId id = font_resource_key(*bytes);
  return PreparedFont{id, std::move(bytes)};
}

PreparedFont font_resource_from_slice(std::span<const std::uint8_t> bytes) {
  return font_resource_from_shared(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

// Builds the resource with its computed id, then validates it, so a bad size, empty content or bad
// media type comes back as an error.
PreparedResult<PreparedEncodedRaster> encoded_raster_resource(std::string media_type, std::uint32_t width,
                                                              std::uint32_t height, SharedBytes bytes) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  // A braced initializer evaluates left to right, so the key reads media_type before it is moved
  // into the struct.
  PreparedEncodedRaster r{encoded_raster_key(width, height, media_type, *bytes), width, height,
                          std::move(media_type), std::move(bytes)};
  PreparedResource resource = r;
  LURAFE_TRY(validate_prepared_resource(resource));
  return std::get<PreparedEncodedRaster>(std::move(resource));
}

// Fonts must be non-empty and match their recomputed id. Rasters are checked for surface, then
// content, then media type, then id, and the first failure is returned.
PreparedResult<void> validate_prepared_resource(const PreparedResource& resource) {
  if (const auto* font = std::get_if<PreparedFont>(&resource)) {
    if (!font->bytes || font->bytes->empty()) return unexpected(invalid("font resource is empty"));
    if (font_resource_key(*font->bytes) != font->id)
      return unexpected(invalid("font resource content id does not match"));
    return {};
  }
  const auto& r = std::get<PreparedEncodedRaster>(resource);
  if (!valid_surface(r.width, r.height)) return unexpected(invalid_surface(r.width, r.height));
  if (!r.bytes || r.bytes->empty()) return unexpected(invalid("encoded raster resource is empty"));
  if (!valid_media_type(r.media_type)) return unexpected(invalid("encoded raster media type is invalid"));
  if (encoded_raster_key(r.width, r.height, r.media_type, *r.bytes) != r.id)
    return unexpected(invalid("encoded raster resource content id does not match"));
  return {};
}

// byte_length is zero when the content is null, and dimensions are set only for encoded rasters.
ResourceRef resource_ref(const PreparedResource& resource) {
  ResourceRef ref;
  ref.id = resource_id(resource);
  ref.byte_length = resource_bytes(resource).size();
  if (const auto* r = std::get_if<PreparedEncodedRaster>(&resource)) ref.dimensions = std::array{r->width, r->height};
  return ref;
}

// Copies the layers, then validates only the references. Resource content is not rechecked here;
// validate_prepared_frame does that.
PreparedResult<FrameManifest> manifest_of_frame(const PreparedFrame& frame) {
  FrameManifest m;
  m.serial = frame.serial;
  m.page = frame.page;
  m.width = frame.width;
  m.height = frame.height;
  m.origin = frame.origin;
  m.normalization = frame.normalization;
  m.layers = frame.layers;
  m.resources.reserve(frame.resources.size());
  for (const PreparedResource& r : frame.resources) m.resources.push_back(resource_ref(r));
  LURAFE_TRY(validate_frame_manifest(m));
  return m;
}

PreparedResult<void> validate_frame_manifest(const FrameManifest& manifest) {
  return check_manifest(ManifestView{manifest.width, manifest.height, manifest.normalization, manifest.layers},
                        manifest.resources);
}

// Resource contents are checked first, so a content id mismatch is reported before any structural
// error.
PreparedResult<void> validate_prepared_frame(const PreparedFrame& frame) {
  for (const PreparedResource& r : frame.resources) LURAFE_TRY(validate_prepared_resource(r));
  // The same checks as on the manifest, without copying the layers into one.
  return check_manifest(ManifestView{frame.width, frame.height, frame.normalization, frame.layers}, frame.resources);
}

// Returns the first resource with that id and validates only that one; an absent id gives an
// Invalid error naming it in hex.
PreparedResult<PreparedResource> resource_of_frame(const PreparedFrame& frame, const ResourceId& id) {
  for (const PreparedResource& r : frame.resources) {
    if (resource_id(r) != id) continue;
    LURAFE_TRY(validate_prepared_resource(r));
    return r;
  }
  return unexpected(invalid(fmt::format("prepared frame has no resource {}", id.to_string())));
}

// The length is checked first, so from_hex_into always receives 64 characters for the 32 bytes.
PreparedResult<ResourceId> parse_resource_id(std::string_view text) {
  if (text.size() != 64) return unexpected(invalid("resource id must contain exactly 64 hexadecimal characters"));
  ResourceId id;
  if (!from_hex_into(text, id.bytes)) return unexpected(invalid("resource id contains a non-hexadecimal character"));
  return id;
}

namespace {

// Skips runs of another font or face. A glyph id above 0xFFFF sets both failed and stop and
// returns, leaving ids already pushed in `out`.
void collect_run(const PreparedGlyphRun& run, const ResourceId& font, std::uint32_t face_index, bool& failed,
                 bool& stop, std::vector<std::uint16_t>& out) {
  if (run.font != font || run.font_index != face_index) return;
  for (const PreparedGlyph& g : run.glyphs) {
    if (g.id > 0xFFFF) {
      failed = true;
      stop = true;
      return;
    }
    out.push_back(static_cast<std::uint16_t>(g.id));
  }
}

}  // namespace

// Ids come out in item order with duplicates kept. `failed` is only ever set, never cleared, so
// the caller must initialise it; collection ends at the first oversized id.
std::vector<std::uint16_t> collect_subset_glyph_ids(std::span<const VectorItem> items, const ResourceId& font,
                                                    std::uint32_t face_index, bool& failed) {
  std::vector<std::uint16_t> out;
  bool stop = false;
  for (const VectorItem& item : items) {
    if (const auto* run = std::get_if<PreparedGlyphRun>(&item)) collect_run(*run, font, face_index, failed, stop, out);
    if (stop) break;
  }
  return out;
}

// Same collection over plain glyph runs, with the same stop on the first id above 0xFFFF.
std::vector<std::uint16_t> collect_subset_glyph_ids(std::span<const PreparedGlyphRun> runs, const ResourceId& font,
                                                    std::uint32_t face_index, bool& failed) {
  std::vector<std::uint16_t> out;
  bool stop = false;
  for (const PreparedGlyphRun& run : runs) {
    collect_run(run, font, face_index, failed, stop, out);
    if (stop) break;
  }
  return out;
}

}  // namespace lurafe::raster
