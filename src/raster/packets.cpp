/*
 * Encodes and decodes two binary packets, a frame manifest and a resource packet. Each starts with
 * an 8-byte magic and a LEB128 version, followed by fields in a fixed order. Writer appends LEB128
 * unsigned values, zigzag signed values, little-endian floats, length-prefixed bytes and
 * fixed-width ids. Reader mirrors this field by field, so every write_* function and its read_*
 * counterpart must change together. Decoding reads the whole packet before checking, in turn, any
 * read failure, the magic, the version and then validation; a truncated packet therefore reports
 * as a decode error even when its magic is wrong.
 */
#include "raster/packets.h"

#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace lurafe::raster {
namespace {

constexpr std::uint8_t kManifestMagic[8] = {'Q', 'V', 'M', 'M', 'A', 'N', 'F', 0};
constexpr std::uint8_t kResourceMagic[8] = {'Q', 'V', 'M', 'R', 'S', 'R', 'C', 0};

// An append-only byte buffer. take moves the buffer out, so each Writer builds one packet.
class Writer {
 public:
  explicit Writer(std::size_t reserve = 0) { out_.reserve(reserve); }

  void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void byte(std::uint8_t b) { out_.push_back(b); }
  void u(std::uint64_t v) { write_leb128(out_, v); }
  // Zigzag maps small negative values to small unsigned ones, so they stay short in LEB128.
  void i32(std::int32_t v) { u(zigzag32(v)); }
  void i16(std::int16_t v) { u(zigzag16(v)); }
  // Writes bytes least significant first whatever the host byte order, matching Reader::f32.
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  void boolean(bool v) { byte(v ? 1 : 0); }
  void affine(const Affine& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) f64(v);
  }
  void rect(const RectF& r) {
    for (float v : {r.x, r.y, r.width, r.height}) f32(v);
  }
  void bytes(std::span<const std::uint8_t> b) {
    u(b.size());
    raw(b);
  }
  // Text is written as length-prefixed bytes with no terminator. Reader::text checks it is UTF-8
  // on the way back.
  void text(std::string_view t) { bytes({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}); }
  // Ids are written at their fixed width with no length, so the reader must know that width.
  void id(const ResourceId& r) { raw(r.bytes); }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Eight LEB128 values in this order; read_tile reads them in the same order.
void write_tile(Writer& w, const RasterTile& t) {
  for (std::uint32_t v : {t.x, t.y, t.width, t.height, t.left, t.top, t.right, t.bottom}) w.u(v);
}

// Tag 0 marks a glyph run and tag 1 a path, matching read_item's variant(2). An optional field is
// written as a presence boolean followed by its value.
void write_item(Writer& w, const VectorItem& item) {
  if (const auto* run = std::get_if<PreparedGlyphRun>(&item)) {
    w.u(0);
    w.id(run->font);
    w.u(run->font_index);
    w.f32(run->font_size);
    w.u(run->normalized_coords.size());
    for (std::int16_t c : run->normalized_coords) w.i16(c);
    w.affine(run->transform);
    w.boolean(run->glyph_transform.has_value());
    if (run->glyph_transform) w.affine(*run->glyph_transform);
    w.boolean(run->hint);
    w.f32(run->embolden[0]);
    w.f32(run->embolden[1]);
    w.raw(run->color);
    w.u(run->glyphs.size());
    for (const PreparedGlyph& g : run->glyphs) {
      w.u(g.id);
      w.f32(g.x);
      w.f32(g.y);
    }
    return;
  }
  const auto& path = std::get<PreparedPath>(item);
  w.u(1);
  w.byte(static_cast<std::uint8_t>(path.fill));
  w.affine(path.transform);
  w.raw(path.color);
  w.u(path.elements.size());
  for (const PathElement& e : path.elements) {
    w.byte(static_cast<std::uint8_t>(e.kind));
    // Each element stores as many f64 coordinates as its kind needs, so the reader must use the
    // same coordinate_count.
    for (unsigned i = 0; i < e.coordinate_count(); ++i) w.f64(e.p[i]);
  }
}

void write_layer(Writer& w, const PreparedLayer& layer) {
  w.raw(layer.id);
  w.u(layer.geometry.size());
  for (const Point& p : layer.geometry) {
    w.f64(p.x);
    w.f64(p.y);
  }
  w.rect(layer.bounds);
  w.rect(layer.local_bounds);
  w.boolean(layer.visible);
  w.f32(layer.opacity);
  w.byte(static_cast<std::uint8_t>(layer.kind));
  w.affine(layer.placement);
  // Tag 0 marks raster content and tag 1 vector items. read_layer reads the same tags.
  if (const auto* r = std::get_if<RasterContent>(&layer.content)) {
    w.u(0);
    w.id(r->source);
    w.u(r->width);
    w.u(r->height);
    w.u(r->tiles.size());
    for (const RasterTile& t : r->tiles) write_tile(w, t);
  } else {
    const auto& items = std::get<std::vector<VectorItem>>(layer.content);
    w.u(1);
    w.u(items.size());
    for (const VectorItem& item : items) write_item(w, item);
  }
  w.boolean(layer.element_frame.has_value());
  if (layer.element_frame) {
    const ElementFrame& f = *layer.element_frame;
    for (float v : {f.x, f.y, f.width, f.height, f.rotation}) w.f32(v);
  }
}

// Reads by the tables; the first failure is kept and every later read yields zeros.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  bool failed() const noexcept { return !error_.empty(); }
  const std::string& error() const noexcept { return error_; }
  std::size_t remaining() const noexcept { return in_.size() - pos_; }

  // Moving the position to the end makes every later raw call fail as well. Only the first message
  // is kept.
  void fail(const char* why) {
    if (error_.empty()) error_ = why;
    pos_ = in_.size();
  }

  bool raw(std::uint8_t* out, std::size_t n) {
    if (failed() || remaining() < n) {
      fail("packet ends early");
      // Zero-filling on failure gives callers defined values, so decoding can run to the end and
      // check failure once.
      std::memset(out, 0, n);
      return false;
    }
    std::memcpy(out, in_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  std::uint8_t byte() {
    std::uint8_t b = 0;
    raw(&b, 1);
    return b;
  }
  // LEB128 of at most `max_bytes` bytes and a value of at most `limit`.
  std::uint64_t u(unsigned max_bytes, std::uint64_t limit) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < max_bytes; ++i) {
      const std::uint8_t b = byte();
      if (failed()) return 0;
      const std::uint64_t group = b & 0x7F;
      // The tenth byte can hold only bit 63, so a group above 1 would overflow 64 bits. The limit
      // applies to the final value. For a u16, FF FF 03 gives 65535, but FF FF 04 gives 81919 and
      // fails.
      if (i == 9 && group > 1) {
        fail("number out of range");
        return 0;
      }
      v |= group << (7 * i);
      if ((b & 0x80) == 0) {
        if (v > limit) {
          fail("number out of range");
          return 0;
        }
        return v;
      }
    }
    fail("number too long");
    return 0;
  }
  std::uint64_t u64() { return u(10, UINT64_MAX); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u(5, UINT32_MAX)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u(3, UINT16_MAX)); }
  // The signed value is read through the u32 range and then unzigzagged, mirroring Writer::i32.
  std::int32_t i32() { return unzigzag32(u32()); }
  std::int16_t i16() { return unzigzag16(u16()); }
  float f32() {
    std::uint8_t b[4];
    raw(b, 4);
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  double f64() {
    std::uint8_t b[8];
    raw(b, 8);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  bool boolean() {
    const std::uint8_t b = byte();
    // Only 0 and 1 are accepted; any other byte fails and reads as false.
    if (b > 1) fail("boolean out of range");
    return b == 1;
  }
  // The variant number of a choice with `count` variants.
  std::uint64_t variant(std::uint64_t count) {
    const std::uint64_t v = u64();
    if (!failed() && v >= count) fail("unknown variant");
    return v;
  }
  // A count of elements each at least `min_size` bytes long, checked against what is left before anything is
  // allocated for them.
  std::size_t count(std::size_t min_size) {
    const std::uint64_t n = u64();
    if (failed()) return 0;
    // Dividing instead of multiplying avoids overflow, and a huge count fails before any reserve.
    // Callers pass 16 for points (two f64) and 9 for glyphs (a one-byte id plus two f32).
    if (n > remaining() / min_size) {
      fail("count exceeds the packet");
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  Affine affine() {
    Affine m;
    m.a = f64();
    m.b = f64();
    m.c = f64();
    m.d = f64();
    m.e = f64();
    m.f = f64();
    return m;
  }
  RectF rect() {
    RectF r;
    r.x = f32();
    r.y = f32();
    r.width = f32();
    r.height = f32();
    return r;
  }
  ResourceId id() {
    ResourceId r;
    raw(r.bytes.data(), r.bytes.size());
    return r;
  }
  std::vector<std::uint8_t> bytes() {
    const std::size_t n = count(1);
    std::vector<std::uint8_t> out(n);
    // count(1) has already confirmed that n bytes remain, so raw only fails here if an earlier
    // read failed.
    if (n > 0) raw(out.data(), n);
    return out;
  }
  std::string text() {
    std::vector<std::uint8_t> b = bytes();
    std::string t(b.begin(), b.end());
    // Invalid text still returns the bytes, but the failure makes the whole decode fail.
    if (!utf8::is_valid(t)) fail("text is not UTF-8");
    return t;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::string error_;
};

RasterTile read_tile(Reader& r) {
  RasterTile t;
  t.x = r.u32();
  t.y = r.u32();
  t.width = r.u32();
  t.height = r.u32();
  t.left = r.u32();
  t.top = r.u32();
  t.right = r.u32();
  t.bottom = r.u32();
  return t;
}

VectorItem read_item(Reader& r) {
  if (r.variant(2) == 0) {
    PreparedGlyphRun run;
    run.font = r.id();
    run.font_index = r.u32();
    run.font_size = r.f32();
    const std::size_t coords = r.count(1);
    run.normalized_coords.reserve(coords);
    // Loops also stop on failure, so a damaged packet cannot spin through a large count.
    for (std::size_t i = 0; i < coords && !r.failed(); ++i) run.normalized_coords.push_back(r.i16());
    run.transform = r.affine();
    if (r.boolean()) run.glyph_transform = r.affine();
    run.hint = r.boolean();
    run.embolden[0] = r.f32();
    run.embolden[1] = r.f32();
    r.raw(run.color.data(), 4);
    const std::size_t glyphs = r.count(9);
    run.glyphs.reserve(glyphs);
    for (std::size_t i = 0; i < glyphs && !r.failed(); ++i) {
      PreparedGlyph g;
      g.id = r.u32();
      g.x = r.f32();
      g.y = r.f32();
      run.glyphs.push_back(g);
    }
    return run;
  }
  PreparedPath path;
  const std::uint8_t fill = r.byte();
  // An out-of-range fill byte is still cast and stored. The decode is rejected later by the
  // failure check.
  if (fill > 1) r.fail("unknown fill rule");
  path.fill = static_cast<FillRule>(fill);
  path.transform = r.affine();
  r.raw(path.color.data(), 4);
  const std::size_t n = r.count(1);
  path.elements.reserve(n);
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    const std::uint8_t verb = r.byte();
    // Kinds 0 to 4 are accepted; a larger byte stops reading this path.
    if (verb > 4) {
      r.fail("unknown path element");
      break;
    }
    PathElement e{static_cast<PathElement::Kind>(verb), {}};
    for (unsigned k = 0; k < e.coordinate_count(); ++k) e.p[k] = r.f64();
    path.elements.push_back(e);
  }
  return path;
}

PreparedLayer read_layer(Reader& r) {
  PreparedLayer layer;
  r.raw(layer.id.data(), layer.id.size());
  // Each point is two f64, hence a minimum of 16 bytes per point.
  const std::size_t points = r.count(16);
  layer.geometry.reserve(points);
  for (std::size_t i = 0; i < points && !r.failed(); ++i) {
    Point p;
    p.x = r.f64();
    p.y = r.f64();
    layer.geometry.push_back(p);
  }
  layer.bounds = r.rect();
  layer.local_bounds = r.rect();
  layer.visible = r.boolean();
  layer.opacity = r.f32();
  const std::uint8_t kind = r.byte();
  if (kind > 1) r.fail("unknown layer kind");
  layer.kind = static_cast<LayerKind>(kind);
  layer.placement = r.affine();
  if (r.variant(2) == 0) {
    RasterContent c;
    c.source = r.id();
    c.width = r.u32();
    c.height = r.u32();
    // A tile is eight LEB128 values of at least one byte each.
    const std::size_t tiles = r.count(8);
    c.tiles.reserve(tiles);
    for (std::size_t i = 0; i < tiles && !r.failed(); ++i) c.tiles.push_back(read_tile(r));
    layer.content = std::move(c);
  } else {
    std::vector<VectorItem> items;
    const std::size_t n = r.count(1);
    items.reserve(n);
    for (std::size_t i = 0; i < n && !r.failed(); ++i) items.push_back(read_item(r));
    layer.content = std::move(items);
  }
  if (r.boolean()) {
    ElementFrame f;
    f.x = r.f32();
    f.y = r.f32();
    f.width = r.f32();
    f.height = r.f32();
    f.rotation = r.f32();
    layer.element_frame = f;
  }
  return layer;
}

}  // namespace

// Writes 7 bits per byte, low bits first, with the high bit marking that more bytes follow. For
// example, 300 becomes AC 02.
void write_leb128(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

PreparedResult<std::vector<std::uint8_t>> encode_frame_manifest(const FrameManifest& m) {
  // The manifest is validated before encoding. The reserve is only a size estimate.
  LURAFE_TRY(validate_frame_manifest(m));
  Writer w(128 + m.layers.size() * 160 + m.resources.size() * 48);
  w.raw(kManifestMagic);
  w.u(kManifestVersion);
  w.u(m.serial);
  w.raw(m.page);
  w.u(m.width);
  w.u(m.height);
  w.i32(m.origin.x);
  w.i32(m.origin.y);
  w.affine(m.normalization);
  w.u(m.layers.size());
  for (const PreparedLayer& layer : m.layers) write_layer(w, layer);
  w.u(m.resources.size());
  for (const ResourceRef& ref : m.resources) {
    w.id(ref.id);
    w.boolean(ref.dimensions.has_value());
    if (ref.dimensions) {
      w.u((*ref.dimensions)[0]);
      w.u((*ref.dimensions)[1]);
    }
    w.u(ref.byte_length);
  }
  // The resource list follows the layers. Each entry is an id, an optional width/height pair
  // behind a presence boolean, and a byte length.
  return w.take();
}

PreparedResult<std::vector<std::uint8_t>> encode_resource_packet(const PreparedResource& resource) {
  // Tag 0 marks a font and tag 1 an encoded raster; decode_resource_packet reads the same tags.
  const std::span<const std::uint8_t> bytes = resource_bytes(resource);
  Writer w(64 + bytes.size());
  w.raw(kResourceMagic);
  w.u(kResourcePacketVersion);
  if (const auto* font = std::get_if<PreparedFont>(&resource)) {
    w.u(0);
    w.id(font->id);
    w.bytes(bytes);
  } else {
    const auto& r = std::get<PreparedEncodedRaster>(resource);
    w.u(1);
    w.id(r.id);
    w.u(r.width);
    w.u(r.height);
    w.text(r.media_type);
    w.bytes(bytes);
  }
  return w.take();
}

PreparedResult<FrameManifest> decode_frame_manifest(std::span<const std::uint8_t> packet) {
  Reader r(packet);
  std::uint8_t magic[8];
  r.raw(magic, 8);
  // The version was written as plain LEB128 but is read back within 16 bits. A larger value fails
  // as out of range.
  const std::uint16_t version = r.u16();
  FrameManifest m;
  m.serial = r.u64();
  r.raw(m.page.data(), m.page.size());
  m.width = r.u32();
  m.height = r.u32();
  m.origin.x = r.i32();
  m.origin.y = r.i32();
  m.normalization = r.affine();
  const std::size_t layers = r.count(1);
  m.layers.reserve(layers);
  for (std::size_t i = 0; i < layers && !r.failed(); ++i) m.layers.push_back(read_layer(r));
  const std::size_t refs = r.count(34);
  m.resources.reserve(refs);
  for (std::size_t i = 0; i < refs && !r.failed(); ++i) {
    ResourceRef ref;
    ref.id = r.id();
    if (r.boolean()) {
      const std::uint32_t w = r.u32();
      const std::uint32_t h = r.u32();
      ref.dimensions = std::array{w, h};
    }
    ref.byte_length = r.u64();
    m.resources.push_back(ref);
  }
  // Read failures are reported first, then magic, then version, then the validation the encoder
  // also runs.
  if (r.failed()) return unexpected(PreparedFrameError::decode(r.error()));
  if (std::memcmp(magic, kManifestMagic, 8) != 0)
    return unexpected(PreparedFrameError::invalid("prepared frame manifest magic does not match"));
  if (version != kManifestVersion) return unexpected(PreparedFrameError::unsupported_manifest_version(version));
  LURAFE_TRY(validate_frame_manifest(m));
  return m;
}

PreparedResult<PreparedResource> decode_resource_packet(std::span<const std::uint8_t> packet) {
  Reader r(packet);
  std::uint8_t magic[8];
  r.raw(magic, 8);
  const std::uint16_t version = r.u16();
  PreparedResource resource;
  if (r.variant(2) == 0) {
    PreparedFont font;
    font.id = r.id();
    // The decoded bytes are held in shared, immutable storage.
    font.bytes = std::make_shared<const std::vector<std::uint8_t>>(r.bytes());
    resource = std::move(font);
  } else {
    PreparedEncodedRaster raster;
    raster.id = r.id();
    raster.width = r.u32();
    raster.height = r.u32();
    raster.media_type = r.text();
    raster.bytes = std::make_shared<const std::vector<std::uint8_t>>(r.bytes());
    resource = std::move(raster);
  }
  if (r.failed()) return unexpected(PreparedFrameError::decode(r.error()));
  if (std::memcmp(magic, kResourceMagic, 8) != 0)
    return unexpected(PreparedFrameError::invalid("prepared resource magic does not match"));
  // Resource content is validated only after magic and version match.
  if (version != kResourcePacketVersion) return unexpected(PreparedFrameError::unsupported_resource_version(version));
  LURAFE_TRY(validate_prepared_resource(resource));
  return resource;
}

}  // namespace lurafe::raster
