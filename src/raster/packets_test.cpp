/*
 * Checks the packet encoders and decoders three ways: against hand-worked byte offsets, against
 * their own round trip, and against a separate Python reader. FrameMaker builds seeded random
 * frames that pass validate_prepared_frame. Each frame's manifest and resources are encoded,
 * decoded back and written by Dump in the reader's text format. The text for all packets is then
 * compared with a single run of the reader over every packet file. The refusal cases change single
 * bytes of valid packets and check that both readers report the same failure, in the order decode,
 * magic, version, content.
 */
#include "raster/packets.h"

#include <cstring>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/test_support.h"
#include "raster/test_support.h"

namespace lurafe::raster {
namespace {

using namespace testing;

// The path is built from LURAFE_SOURCE_DIR, so the reader is found in the source tree, not next to
// the test binary.
std::string reader_script() { return std::string(LURAFE_SOURCE_DIR) + "/tests/canvas/read_packets.py"; }

// The independent reader's dump of each packet, in order.
std::string python_read(const std::vector<std::vector<std::uint8_t>>& packets, const std::string& flags = "") {
  // Each packet goes into its own file, p0, p1 and so on, and the paths are passed in packet order
  // so the reader's output lines up with expected text built in the same order.
  lurafe::test::TempDir dir;
  std::string args;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    auto path = dir.path() / fmt::format("p{}", i);
    lurafe::test::write_all(path, packets[i]);
    // Each path is single-quoted for the shell. Flags such as "--resource" come before all paths
    // and so apply to every packet in the call.
    args += " '" + path.string() + "'";
  }
  // The reader's output for all packets comes back as one string, and callers compare it whole or
  // by its first line.
  return lurafe::test::run("/usr/bin/python3 '" + reader_script() + "' " + flags + args);
}

// The model written the way the reader dumps a packet (field order, floats as raw bits).
class Dump {
 public:
  // Every dump line is a name, one space, a value and a newline, and the reader's output must
  // match it byte for byte.
  void line(const std::string& name, const std::string& value) { out_ += name + " " + value + "\n"; }
  template <class T>
  void num(const std::string& name, T v) {
    // Integers print in decimal, so a serial of ~0 prints all twenty digits and an origin of
    // INT32_MIN prints with its minus sign.
    line(name, fmt::format("{}", v));
  }
  // Floats are compared by bit pattern in lowercase hex rather than by value, so negative zero
  // prints 80000000 and subnormals keep their exact bits. memcpy reads the bits without a pointer
  // cast.
  static std::string f32(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return fmt::format("{:08x}", b);
  }
  // Doubles are printed the same way as sixteen hex digits, so -0.0 and -3.25e-310 stay distinct
  // from 0.0.
  static std::string f64(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return fmt::format("{:016x}", b);
  }
  static std::string join(const std::vector<std::string>& v) {
    // An empty list prints as "-" so that every line still has a value after its name.
    if (v.empty()) return "-";
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
  }
  // The six matrix entries print in a through f order, each as raw double bits.
  static std::string affine(const Affine& m) { return join({f64(m.a), f64(m.b), f64(m.c), f64(m.d), f64(m.e), f64(m.f)}); }
  static std::string rect(const RectF& r) { return join({f32(r.x), f32(r.y), f32(r.width), f32(r.height)}); }
  static std::string color(const std::array<std::uint8_t, 4>& c) {
    return join({std::to_string(c[0]), std::to_string(c[1]), std::to_string(c[2]), std::to_string(c[3])});
  }
  // A list of records: its count, or "-" when empty.
  void list(const std::string& name, std::size_t n) { line(name, n == 0 ? "-" : std::to_string(n)); }

  // Writes fields in the packet's own order. `end` is the packet's total byte count, printed last,
  // so a missing or extra field shows up as a different end value even when every field line
  // matches.
  void manifest(const FrameManifest& m, std::size_t end) {
    line("packet", "manifest");
    // Fixed at 4, the version the reader is expected to report for a manifest.
    num("version", 4);
    num("serial", m.serial);
    line("page", to_hex(m.page));
    num("width", m.width);
    num("height", m.height);
    // The origin prints as two signed decimals, for example "-2147483648 0".
    line("origin", fmt::format("{} {}", m.origin.x, m.origin.y));
    line("normalization", affine(m.normalization));
    list("layers", m.layers.size());
    for (std::size_t i = 0; i < m.layers.size(); ++i) layer(fmt::format("layers[{}]", i), m.layers[i]);
    list("resources", m.resources.size());
    for (std::size_t i = 0; i < m.resources.size(); ++i) {
      const ResourceRef& r = m.resources[i];
      const std::string p = fmt::format("resources[{}]", i);
      line(p + ".id", r.id.to_string());
      // Only encoded raster references carry dimensions; font references print "none".
      line(p + ".dimensions", r.dimensions ? fmt::format("{} {}", (*r.dimensions)[0], (*r.dimensions)[1]) : "none");
      num(p + ".byte_length", r.byte_length);
    }
    num("end", end);
  }

  void layer(const std::string& p, const PreparedLayer& l) {
    line(p + ".id", to_hex(l.id));
    list(p + ".geometry", l.geometry.size());
    for (std::size_t i = 0; i < l.geometry.size(); ++i)
      line(fmt::format("{}.geometry[{}]", p, i), join({f64(l.geometry[i].x), f64(l.geometry[i].y)}));
    line(p + ".bounds", rect(l.bounds));
    line(p + ".local_bounds", rect(l.local_bounds));
    // Booleans print as 0 or 1, and the layer kind prints as its enum's integer value.
    num(p + ".visible", l.visible ? 1 : 0);
    line(p + ".opacity", f32(l.opacity));
    num(p + ".kind", static_cast<int>(l.kind));
    line(p + ".placement", affine(l.placement));
    // Layer content is either a raster (source id, size, tiles) or a list of vector items; the
    // else branch takes the vector alternative with std::get.
    if (const auto* r = std::get_if<RasterContent>(&l.content)) {
      line(p + ".content.content", "raster");
      line(p + ".content.source", r->source.to_string());
      num(p + ".content.width", r->width);
      num(p + ".content.height", r->height);
      list(p + ".content.tiles", r->tiles.size());
      for (std::size_t i = 0; i < r->tiles.size(); ++i) {
        const RasterTile& t = r->tiles[i];
        // Each tile prints on one line: position, size, then the left, top, right and bottom edge
        // flags.
        line(fmt::format("{}.content.tiles[{}]", p, i),
             fmt::format("{} {} {} {} {} {} {} {}", t.x, t.y, t.width, t.height, t.left, t.top, t.right, t.bottom));
      }
    } else {
      const auto& items = std::get<std::vector<VectorItem>>(l.content);
      line(p + ".content.content", "vector");
      list(p + ".content.items", items.size());
      for (std::size_t i = 0; i < items.size(); ++i) item(fmt::format("{}.content.items[{}]", p, i), items[i]);
    }
    // An absent element frame prints "none". A present one prints x, y, width, height and rotation
    // as raw float bits.
    if (l.element_frame) {
      const ElementFrame& f = *l.element_frame;
      line(p + ".element_frame", join({f32(f.x), f32(f.y), f32(f.width), f32(f.height), f32(f.rotation)}));
    } else {
      line(p + ".element_frame", "none");
    }
  }

  void item(const std::string& p, const VectorItem& it) {
    if (const auto* run = std::get_if<PreparedGlyphRun>(&it)) {
      line(p + ".item", "glyph_run");
      line(p + ".font", run->font.to_string());
      num(p + ".font_index", run->font_index);
      line(p + ".font_size", f32(run->font_size));
      std::vector<std::string> coords;
      // Normalized coordinates are signed 16-bit and print in decimal, so -16384 keeps its sign.
      for (auto c : run->normalized_coords) coords.push_back(std::to_string(c));
      line(p + ".normalized_coords", join(coords));
      line(p + ".transform", affine(run->transform));
      // "none" keeps an absent glyph transform apart from a present identity or all-zero one.
      line(p + ".glyph_transform", run->glyph_transform ? affine(*run->glyph_transform) : "none");
      num(p + ".hint", run->hint ? 1 : 0);
      line(p + ".embolden", join({f32(run->embolden[0]), f32(run->embolden[1])}));
      line(p + ".color", color(run->color));
      list(p + ".glyphs", run->glyphs.size());
      for (std::size_t i = 0; i < run->glyphs.size(); ++i) {
        const PreparedGlyph& g = run->glyphs[i];
        line(fmt::format("{}.glyphs[{}]", p, i), join({std::to_string(g.id), f32(g.x), f32(g.y)}));
      }
      return;
    }
    // Any item that is not a glyph run is read as a path.
    const auto& path = std::get<PreparedPath>(it);
    line(p + ".item", "path");
    num(p + ".fill", static_cast<int>(path.fill));
    line(p + ".transform", affine(path.transform));
    line(p + ".color", color(path.color));
    list(p + ".elements", path.elements.size());
    for (std::size_t i = 0; i < path.elements.size(); ++i) {
      const PathElement& e = path.elements[i];
      // Each element line starts with the verb's integer value, followed only by the coordinates
      // coordinate_count reports: none for a close, six for a cubic.
      std::vector<std::string> v = {std::to_string(static_cast<int>(e.kind))};
      for (unsigned k = 0; k < e.coordinate_count(); ++k) v.push_back(f64(e.p[k]));
      line(fmt::format("{}.elements[{}]", p, i), join(v));
    }
  }

  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// Valid frames with values across the ranges: negative zero, large numbers, every path verb, multi-tile
// rasters, optional fields on and off.
class FrameMaker {
 public:
  // The same seed always yields the same frame, so a seed printed by a failing assertion
  // reproduces it.
  explicit FrameMaker(std::uint32_t seed) : rng_(seed) {}

  PreparedFrame frame() {
    PreparedFrame f;
    // 127 and 128 sit on either side of the one-to-two byte LEB128 boundary, and ~0 takes ten
    // bytes.
    f.serial = pick<std::uint64_t>({0, 1, 127, 128, ~0ull, rng_()});
    for (auto& b : f.page) b = static_cast<std::uint8_t>(rng_());
    // Sides of 1 to 5000 stay within valid_surface. The largest area, 25,000,000, is far below its
    // area limit.
    f.width = 1 + static_cast<std::uint32_t>(rng_() % 5000);
    f.height = 1 + static_cast<std::uint32_t>(rng_() % 5000);
    // x is random over the whole range. The y choices hit the zigzag extremes: INT32_MIN encodes
    // to all ones and INT32_MAX to one less.
    f.origin = {static_cast<std::int32_t>(rng_()), pick<std::int32_t>({0, -1, 1, INT32_MIN, INT32_MAX})};
    f.normalization = affine();
    const int layers = static_cast<int>(rng_() % 5);
    for (int i = 0; i < layers; ++i) {
      // Roughly one layer in three is raster. Its image is also pushed onto the frame's resources,
      // so the source is both known and referenced, as the manifest check requires.
      if (rng_() % 3 == 0) {
        PreparedEncodedRaster image = encoded_raster(1 + static_cast<std::uint32_t>(rng_() % 2100),
                                                     1 + static_cast<std::uint32_t>(rng_() % 2100),
                                                     fmt::format("image {}", i));
        f.layers.push_back(decorate(raster_layer(static_cast<std::uint8_t>(i), image)));
        f.resources.push_back(image);
      } else {
        std::vector<VectorItem> items;
        const int n = static_cast<int>(rng_() % 4);
        // Each vector layer gets zero to three items, each a glyph run or a path at random. run()
        // also registers the run's font as a resource.
        for (int k = 0; k < n; ++k) items.push_back(rng_() % 2 ? VectorItem(run(f)) : VectorItem(path()));
        f.layers.push_back(decorate(vector_layer(static_cast<std::uint8_t>(i), std::move(items))));
      }
    }
    return f;
  }

 private:
  template <class T>
  T pick(std::initializer_list<T> v) {
    // Picks one entry at index rng_() modulo the list size.
    return *(v.begin() + rng_() % v.size());
  }
  // Every choice is finite. 1e300 and the subnormal -3.25e-310 push the encoding without tripping
  // the finite checks.
  double real() { return pick({0.0, -0.0, 1.0, -1.5, 1e300, -3.25e-310, static_cast<double>(rng_()) / 7.0}); }
  float realf() { return pick({0.0f, -0.0f, 0.5f, 3.4e38f, 1e-40f, static_cast<float>(rng_() % 100000) / 3.0f}); }
  // Includes -0.0f, which passes validation's width >= 0 and height >= 0 tests.
  float nonneg() { return pick({0.0f, -0.0f, 0.25f, 8.0f}); }
  Affine affine() { return {real(), real(), real(), real(), real(), real()}; }

  PreparedLayer decorate(PreparedLayer l) {
    // The geometry is replaced with three to six points because validation rejects a layer with
    // fewer than three.
    l.geometry.clear();
    const int points = 3 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < points; ++i) l.geometry.push_back({real(), real()});
    // Bounds sizes come from nonneg() because negative widths or heights are rejected.
    l.bounds = {realf(), realf(), nonneg(), nonneg()};
    l.local_bounds = {realf(), realf(), nonneg(), nonneg()};
    l.visible = rng_() % 2;
    // Opacity stays within zero through one; -0.0f passes the `< 0` test.
    l.opacity = pick({0.0f, -0.0f, 1.0f, 0.3f});
    l.placement = affine();
    // Element frames need a strictly positive width and height, so 1e-30f is tiny but accepted.
    if (rng_() % 2) l.element_frame = ElementFrame{realf(), realf(), 2.5f, 1e-30f, -90.0f};
    return l;
  }

  PreparedGlyphRun run(PreparedFrame& f) {
    PreparedGlyphRun r;
    // The font is 1 to 300 copies of a single random byte, so two runs can produce the same font.
    // Its id is checked against existing resources because a repeated resource id fails
    // validation.
    std::vector<std::uint8_t> bytes(1 + rng_() % 300, static_cast<std::uint8_t>(rng_()));
    PreparedFont font = font_resource_from_slice(bytes);
    bool known = false;
    for (const auto& res : f.resources) known = known || resource_id(res) == font.id;
    if (!known) f.resources.push_back(font);
    r.font = font.id;
    // UINT32_MAX as a face index takes five LEB128 bytes.
    r.font_index = pick({0u, 1u, 300u, UINT32_MAX});
    // Every size is positive, as the glyph run check demands.
    r.font_size = pick({1.0f, 0.01f, 96.5f});
    for (int i = 0, n = static_cast<int>(rng_() % 3); i < n; ++i)
      r.normalized_coords.push_back(pick<std::int16_t>({0, -1, 1, -16384, 16384, INT16_MIN, INT16_MAX}));
    r.transform = affine();
    if (rng_() % 2) r.glyph_transform = affine();
    r.hint = rng_() % 2;
    r.embolden = {nonneg(), nonneg()};
    r.color = {static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()), 0, 255};
    for (int i = 0, n = static_cast<int>(rng_() % 5); i < n; ++i)
      r.glyphs.push_back({pick({0u, 127u, 128u, 65535u, 70000u, UINT32_MAX}), realf(), realf()});
    return r;
  }

  PreparedPath path() {
    PreparedPath p;
    p.fill = rng_() % 2 ? FillRule::EvenOdd : FillRule::NonZero;
    p.transform = affine();
    p.color = {1, 2, 3, static_cast<std::uint8_t>(rng_())};
    // All five verbs are built first. The resize keeps the first one to five, so every path is
    // non-empty and starts with a move.
    p.elements = {PathElement::move_to(real(), real()), PathElement::line_to(real(), real()),
                  PathElement::quad_to(real(), real(), real(), real()),
                  PathElement::curve_to(real(), real(), real(), real(), real(), real()), PathElement::close()};
    p.elements.resize(1 + rng_() % 5);
    return p;
  }

  std::mt19937 rng_;
};

TEST(Leb128, Encodings) {
  auto enc = [](std::uint64_t v) {
    std::vector<std::uint8_t> out;
    write_leb128(out, v);
    return out;
  };
  EXPECT_EQ(enc(0), (std::vector<std::uint8_t>{0x00}));
  EXPECT_EQ(enc(127), (std::vector<std::uint8_t>{0x7F}));
  EXPECT_EQ(enc(128), (std::vector<std::uint8_t>{0x80, 0x01}));
  // 300 has low seven bits 0x2C; with the continuation bit set that gives 0xAC, followed by 300 >>
  // 7 = 2.
  EXPECT_EQ(enc(300), (std::vector<std::uint8_t>{0xAC, 0x02}));
  // 16 bits need three groups of seven, 32 bits need five, and 64 bits need ten.
  EXPECT_EQ(enc(UINT16_MAX).size(), 3u);
  EXPECT_EQ(enc(UINT32_MAX).size(), 5u);
  EXPECT_EQ(enc(UINT64_MAX).size(), 10u);
  EXPECT_EQ(zigzag32(0), 0u);
  EXPECT_EQ(zigzag32(-1), 1u);
  EXPECT_EQ(zigzag32(1), 2u);
  EXPECT_EQ(zigzag32(-2), 3u);
  // For INT32_MIN, n << 1 is zero and n >> 31 is all ones, so the XOR gives UINT32_MAX.
  EXPECT_EQ(zigzag32(INT32_MIN), UINT32_MAX);
  EXPECT_EQ(zigzag16(INT16_MIN), UINT16_MAX);
  for (std::int32_t v : {0, -1, 1, INT32_MIN, INT32_MAX, 12345}) EXPECT_EQ(unzigzag32(zigzag32(v)), v);
  for (std::int16_t v : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{INT16_MIN}, std::int16_t{INT16_MAX}})
    EXPECT_EQ(unzigzag16(zigzag16(v)), v);
}

// The smallest valid manifest: 1x1 with no layers or resources, every other field left at its
// default.
FrameManifest tiny_manifest() {
  FrameManifest m;
  m.width = 1;
  m.height = 1;
  return m;
}

TEST(Packets, ByteLayoutCases) {
  // The smallest manifest: 8 + 1 + 1 + 16 + 1 + 1 + 1 + 1 + 48 + 1 + 1 bytes.
  auto small = encode_frame_manifest(tiny_manifest()).value();
  ASSERT_EQ(small.size(), 80u);
  EXPECT_EQ(std::string(small.begin(), small.begin() + 8), std::string("QVMMANF\0", 8));
  // The version 4 fits in a single LEB128 byte.
  EXPECT_EQ(small[8], 4);

  FrameManifest m = tiny_manifest();
  m.origin = {-1, 1};
  auto origin = encode_frame_manifest(m).value();
  // The magic takes bytes 0 to 7, the version 8, the serial 9, the page 10 to 25, width 26, height
  // 27, and the origin 28 and 29. zigzag maps -1 to 1 and 1 to 2.
  EXPECT_EQ(origin[28], 0x01);
  EXPECT_EQ(origin[29], 0x02);

  m = tiny_manifest();
  m.width = 1024;
  auto w1024 = encode_frame_manifest(m).value();
  // 1024 is 8 times 128, so the low group is zero with the continuation bit set (0x80), followed
  // by 8. This pushes height and origin one byte later.
  EXPECT_EQ(w1024[26], 0x80);
  EXPECT_EQ(w1024[27], 0x08);
  m.width = 32768;
  auto w32768 = encode_frame_manifest(m).value();
  // 32768 is 2 times 128 times 128 and needs three bytes: 0x80, 0x80, 0x02.
  EXPECT_EQ(std::vector<std::uint8_t>(w32768.begin() + 26, w32768.begin() + 29), (std::vector<std::uint8_t>{0x80, 0x80, 0x02}));

  // A font of 200 bytes: 8 + 1 + 1 + 32 + 2 + 200 bytes, the length written C8 01.
  PreparedFont font = font_resource_from_slice(std::vector<std::uint8_t>(200, 7));
  auto packet = encode_resource_packet(font).value();
  ASSERT_EQ(packet.size(), 244u);
  EXPECT_EQ(std::string(packet.begin(), packet.begin() + 8), std::string("QVMRSRC\0", 8));
  EXPECT_EQ(packet[8], 3);
  // The variant byte is 0 for a font and 1 for an encoded raster. The id takes bytes 10 to 41, so
  // the content length starts at 42.
  EXPECT_EQ(packet[9], 0);
  EXPECT_EQ(packet[42], 0xC8);
  EXPECT_EQ(packet[43], 0x01);

  PreparedEncodedRaster image = encoded_raster(3, 4, "abc");
  auto raster_packet = encode_resource_packet(image).value();
  ASSERT_EQ(raster_packet[9], 1);
  // After the id, a raster packet holds width, height, the media type's length and text, then the
  // byte count and bytes: 54 + 1 + 3 for three content bytes.
  EXPECT_EQ(raster_packet[42], 3);
  EXPECT_EQ(raster_packet[43], 4);
  EXPECT_EQ(raster_packet[44], 9);
  EXPECT_EQ(std::string(raster_packet.begin() + 45, raster_packet.begin() + 54), "image/png");
  EXPECT_EQ(raster_packet.size(), 54u + 1 + 3);
}

TEST(Packets, TileAndGlyphTransformSizes) {
  // One raster layer of one tile: growing the tile's values past 127 grows the packet, and a tile of small
  // values takes exactly eight bytes.
  PreparedEncodedRaster image = encoded_raster(100, 100);
  FrameManifest m = tiny_manifest();
  m.layers = {raster_layer(1, image)};
  m.resources = {resource_ref(image)};
  auto bytes = encode_frame_manifest(m).value();
  // The tile's eight LEB128 values come just before the element frame's absent flag, the resource list
  // (count 1, id, present flag, 100, 100, byte length 6).
  const std::size_t tail = 1 + 1 + 32 + 1 + 1 + 1 + 1;
  ASSERT_GT(bytes.size(), tail + 8);
  // The single tile covers the whole image and has no neighbours, so its position is zero, its
  // size is 100 by 100, and all four edge flags are zero.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - tail - 8, bytes.end() - tail),
            (std::vector<std::uint8_t>{0, 0, 100, 100, 0, 0, 0, 0}));

  PreparedFont font = font_resource_from_slice(std::vector<std::uint8_t>{1});
  PreparedGlyphRun run;
  run.font = font.id;
  run.font_size = 10;
  FrameManifest g = tiny_manifest();
  g.layers = {vector_layer(1, {run})};
  g.resources = {resource_ref(font)};
  auto without = encode_frame_manifest(g).value();
  // Setting a default Affine makes the transform present, adding its six doubles (48 bytes); the
  // presence flag is one byte either way.
  std::get<PreparedGlyphRun>(std::get<std::vector<VectorItem>>(g.layers[0].content)[0]).glyph_transform = Affine{};
  auto with = encode_frame_manifest(g).value();
  EXPECT_EQ(with.size(), without.size() + 48);
  // The run's glyph transform flag follows font (32), index (1), size (4), coords (1) and transform (48).
  std::size_t at = 0;
  // The first match of the font id is the run's reference, because layers are written before the
  // resource list, which repeats the id.
  for (std::size_t i = 0; i + 32 <= without.size(); ++i)
    if (std::memcmp(without.data() + i, font.id.bytes.data(), 32) == 0) {
      at = i;
      break;
    }
  // The id cannot start at offset zero, where the magic is, so zero means the id was not found.
  ASSERT_GT(at, 0u);
  // A font_index of 0 and an empty coordinate list take one byte each; font_size is a raw
  // four-byte float.
  EXPECT_EQ(without[at + 32 + 1 + 4 + 1 + 48], 0);
  EXPECT_EQ(with[at + 32 + 1 + 4 + 1 + 48], 1);
}

TEST(Packets, EncodingValidatesFirst) {
  FrameManifest m = tiny_manifest();
  // A zero width fails valid_surface before anything is written; height 1 gives the "0x1" in the
  // message.
  m.width = 0;
  auto r = encode_frame_manifest(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid rasterizer input: invalid prepared surface 0x1");
}

TEST(Packets, RandomFramesReadBackByTheIndependentReader) {
  std::vector<std::vector<std::uint8_t>> packets;
  std::string expected;
  // Packets from all 60 seeds are gathered so the Python reader runs once at the end, not once per
  // frame.
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    PreparedFrame frame = FrameMaker(seed).frame();
    // FrameMaker must only produce valid frames; a failure prints the seed and the validation
    // error.
    ASSERT_TRUE(validate_prepared_frame(frame)) << seed << ": " << validate_prepared_frame(frame).error().to_string();
    FrameManifest m = manifest_of_frame(frame).value();
    auto bytes = encode_frame_manifest(m).value();
    // Our own reader gives the manifest back field for field.
    auto back = decode_frame_manifest(bytes);
    ASSERT_TRUE(back) << seed << ": " << back.error().to_string();
    // Compared bitwise because == on doubles treats -0.0 and 0.0 as equal.
    EXPECT_TRUE(std::memcmp(&back->normalization, &m.normalization, sizeof m.normalization) == 0);
    Dump ours;
    // Both dumps use the encoded size as `end`, so this comparison checks field content only.
    ours.manifest(*back, bytes.size());
    Dump want;
    want.manifest(m, bytes.size());
    ASSERT_EQ(ours.text(), want.text()) << seed;
    expected += want.text();
    packets.push_back(std::move(bytes));
    for (const PreparedResource& res : frame.resources) {
      auto p = encode_resource_packet(res).value();
      auto decoded = decode_resource_packet(p);
      ASSERT_TRUE(decoded);
      // Decoding re-runs the content checks, which recompute the id from the bytes, so an equal id
      // shows the content came back intact.
      EXPECT_EQ(resource_id(*decoded), resource_id(res));
      // The expected resource dump is built by hand, with the content bytes in hex.
      std::string dump = "packet resource\nversion 3\n";
      if (const auto* font = std::get_if<PreparedFont>(&res)) {
        dump += "resource font\nid " + font->id.to_string() + "\nbytes " + to_hex(*font->bytes) + "\n";
      } else {
        const auto& r = std::get<PreparedEncodedRaster>(res);
        dump += fmt::format("resource encoded_raster\nid {}\nwidth {}\nheight {}\nmedia_type {}\nbytes {}\n",
                            r.id.to_string(), r.width, r.height, r.media_type, to_hex(*r.bytes));
      }
      dump += fmt::format("end {}\n", p.size());
      expected += dump;
      packets.push_back(std::move(p));
    }
  }
  // The reader's output for every manifest and resource, in order, must equal the concatenated
  // expected text.
  EXPECT_EQ(python_read(packets), expected);
}

TEST(Packets, ReaderRefusals) {
  auto manifest = encode_frame_manifest(tiny_manifest()).value();
  PreparedFont font = font_resource_from_slice(std::vector<std::uint8_t>{1, 2, 3});
  auto resource = encode_resource_packet(font).value();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool resource;
    std::string message;  // ours
    std::string python;   // the independent reader's first line
  };
  auto v5 = manifest;
  // The version byte is at offset 8, and 5 still fits one LEB128 byte, so the packet decodes and
  // fails only on the version.
  v5[8] = 5;
  auto r4 = resource;
  r4[8] = 4;
  auto extra = manifest;
  // Bytes after the last field are accepted by both readers, so this case expects success.
  extra.insert(extra.end(), {1, 2, 3});
  // Dropping the last byte removes the manifest's resource count, or the font's last content byte,
  // so decoding runs out.
  auto short_manifest = std::vector<std::uint8_t>(manifest.begin(), manifest.end() - 1);
  auto short_resource = std::vector<std::uint8_t>(resource.begin(), resource.end() - 1);
  auto bad_magic = manifest;
  bad_magic[0] = 'X';
  // A resource packet that reads (variant 0, id, bytes) but carries the manifest's magic.
  auto resource_with_manifest_magic = resource;
  // Copies eight bytes including the literal's terminating zero, giving the full manifest magic.
  // The body still decodes as a resource, so the magic check is what reports.
  std::memcpy(resource_with_manifest_magic.data(), "QVMMANF", 8);
  auto bad_variant = resource;
  // Variant 2 is neither font nor raster, so decoding fails before the magic is ever looked at.
  bad_variant[9] = 2;
  const Case cases[] = {
      {"version 5", v5, false, "unsupported prepared frame manifest version 5", "error version 5"},
      {"resource version 4", r4, true, "unsupported prepared resource version 4", "error version 4"},
      {"trailing bytes", extra, false, "", ""},
      {"truncated manifest", short_manifest, false, "failed to decode prepared frame packet", "error decode packet ends early"},
      {"truncated resource", short_resource, true, "failed to decode prepared frame packet", "error decode packet ends early"},
      {"manifest magic", bad_magic, false, "invalid rasterizer input: prepared frame manifest magic does not match",
       "error magic prepared frame manifest magic does not match"},
      {"resource with the manifest's magic", resource_with_manifest_magic, true,
       "invalid rasterizer input: prepared resource magic does not match",
       "error magic prepared resource magic does not match"},
      {"unknown variant", bad_variant, true, "failed to decode prepared frame packet", "error decode unknown variant"},
  };
  for (const Case& c : cases) {
    std::string ours;
    if (c.resource) {
      auto r = decode_resource_packet(c.bytes);
      if (!r) ours = r.error().to_string();
    } else {
      auto r = decode_frame_manifest(c.bytes);
      if (!r) ours = r.error().to_string();
    }
    EXPECT_EQ(ours, c.message) << c.name;
    // Only the reader's first line is compared, because it holds either the error or the packet
    // header.
    std::string py = python_read({c.bytes}, c.resource ? "--resource" : "");
    std::string first = py.substr(0, py.find('\n'));
    // An empty expectation means the packet must be accepted, so the reader's first line must be
    // its manifest header.
    if (c.python.empty()) {
      EXPECT_EQ(first, "packet manifest") << c.name;
    } else {
      EXPECT_EQ(first, c.python) << c.name;
    }
  }
  // Beyond the message text, the error also exposes its kind and the version it refused.
  auto r = decode_frame_manifest(v5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PreparedFrameError::Kind::UnsupportedManifestVersion);
  EXPECT_EQ(r.error().version(), 5);
}

TEST(Packets, DecodedResourceIsChecked) {
  PreparedFont font = font_resource_from_slice(std::vector<std::uint8_t>{1, 2, 3});
  auto packet = encode_resource_packet(font).value();
  // Flipping one content bit keeps the packet decodable; only the content check, which recomputes
  // the font id, catches it.
  packet.back() ^= 1;  // the bytes no longer match the id
  auto r = decode_resource_packet(packet);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "font resource content id does not match");
}

}  // namespace
}  // namespace lurafe::raster
