/*
 * Builds a classic PSD file in memory: a fixed header, empty colour-mode and image-resource
 * sections, the layer and mask information, then the merged image data. psd_write_document first
 * prepares every layer, encoding its PackBits channels and its extra-data blob. It then writes all
 * layer records, then every channel's data in record order, and back-patches the two section
 * lengths once their sizes are known. classic_section_length guards each 32-bit length, and
 * put_block frames every tagged block inside the extra data.
 */
#include "psd/writer.h"

#include <array>
#include <limits>

#include "psd/bytes_out.h"
#include "psd/descriptor.h"
#include "psd/engine_data.h"
#include "psd/packbits.h"
#include "psd/text16.h"

namespace lurafe::psd {

namespace {

// Writes a tagged block: signature, key, a length rounded up to a multiple of 4, then the payload
// zero-padded to that length. For example, a 5-byte payload records 8 and gets 3 zero bytes. The
// key is written as given, with no length check.
void put_block(std::vector<std::uint8_t>& out, std::string_view key, const std::vector<std::uint8_t>& payload) {
  put_text(out, "8BIM");
  put_text(out, key);
  const std::size_t padded = (payload.size() + 3) / 4 * 4;
  put_u32(out, static_cast<std::uint32_t>(padded));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), padded - payload.size(), 0);
}

// One layer's encoded channels and its extra-data blob. Both are built before any record is
// written, because each record states its channel lengths and extra size.
struct PreparedLayer {
  std::vector<EncodedChannel> channels;
  std::vector<std::uint8_t> extra;
};

// Builds the TySh payload from the same layer text. The engine data is serialized first and
// embedded in the type-tool input.
Result<std::vector<std::uint8_t>, PsdError> text_block(const PsdTextLayer& t) {
  TextEngineInput engine;
  engine.text = t.text;
  engine.fonts = t.fonts;
  engine.font_index = t.font_index;
  engine.font_size = t.font_size;
  engine.box_width = t.box_width;
  engine.box_height = t.box_height;
  engine.color = t.color;
  engine.orientation = t.vertical ? 1 : 0;
  engine.alignment = t.alignment;
  TypeToolInput tool;
  tool.text = t.text;
  tool.bounds = t.bounds;
  tool.transform = t.transform;
  // Clamps to the int32 range, so an index above 2147483647 is written as 2147483647 instead of
  // wrapping negative.
  tool.text_index = static_cast<std::int32_t>(std::min<std::uint32_t>(t.text_index, 2147483647u));
  tool.vertical = t.vertical;
  tool.engine_data = psd_write_engine_data(engine);
  return type_tool_payload(tool);
}

}  // namespace

Result<std::uint32_t, PsdError> classic_section_length(std::uint64_t length, std::string_view section) {
  if (length > 0xFFFFFFFFull) return unexpected(PsdError::section_too_large(std::string(section), length));
  return static_cast<std::uint32_t>(length);
}

// Writes a count byte, then up to 255 code points, then pads from the count byte to a multiple of
// 4. For example, "Ab" is 3 bytes padded to 4, and "café" becomes "caf?" in 5 bytes padded to 8.
void write_pascal_name(std::vector<std::uint8_t>& out, std::string_view name) {
  const std::size_t start = out.size();
  out.push_back(0);
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < name.size() && count < 255) {
    const char32_t cp = utf8::decode(name, pos);
    out.push_back(cp < 128 ? static_cast<std::uint8_t>(cp) : static_cast<std::uint8_t>('?'));
    ++count;
  }
  // The count is known only after decoding, so it is back-filled into the placeholder byte.
  out[start] = static_cast<std::uint8_t>(count);
  pad_to(out, start, 4);
}

std::vector<std::uint8_t> unicode_name_payload(std::string_view name) {
  std::u16string units;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t cp = utf8::decode(name, pos);
    const std::size_t need = cp >= 0x10000 ? 2 : 1;
    // A surrogate pair is kept whole or not at all. At 254 units, a character above U+FFFF ends
    // the name there, so 255 is never exceeded.
    if (units.size() + need > 255) break;
    if (need == 2) {
      const char32_t v = cp - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  std::vector<std::uint8_t> out;
  put_u32(out, static_cast<std::uint32_t>(units.size()));
  for (char16_t u : units) put_u16(out, u);
  // An odd unit count gets one zero unit, keeping the payload a multiple of 4 bytes: 4 + 2×3 + 2 =
  // 12.
  if (units.size() % 2 == 1) put_u16(out, 0);
  return out;
}

Result<std::vector<std::uint8_t>, PsdError> psd_write_document(const PsdDocument& doc) {
  const codec::Rgba8& merged = doc.merged;
  const std::size_t pixels = std::size_t{merged.width()} * merged.height();
  const std::uint8_t* m = merged.data();
  bool transparent = false;
  // Stops at the first alpha below 255. That flag decides both the merged channel count and the
  // sign of the layer count.
  for (std::size_t i = 0; i < pixels && !transparent; ++i) transparent = m[i * 4 + 3] != 255;

  std::vector<std::uint8_t> out;
  put_text(out, "8BPS");
  put_u16(out, 1);
  out.insert(out.end(), 6, 0);
  // Channel count is 4 (RGBA) when any pixel is transparent, otherwise 3. It is followed by
  // height, width, depth 8 and colour mode 3 (RGB).
  put_u16(out, transparent ? 4 : 3);
  put_u32(out, doc.height);
  put_u32(out, doc.width);
  put_u16(out, 8);
  put_u16(out, 3);
  put_u32(out, 0);  // colour mode data
  put_u32(out, 0);  // image resources

  if (doc.layers.size() > kMaxLayers) return unexpected(PsdError::too_many_layers(doc.layers.size()));

  // Every layer is prepared before any record is written, so an encoding or descriptor failure of any
  // layer comes before a bounds failure of an earlier one.
  std::vector<PreparedLayer> prepared;
  prepared.reserve(doc.layers.size());
  // Layer channels are taken in component order alpha, red, green, blue.
  static constexpr std::array<unsigned, 4> kLayerComponents = {3, 0, 1, 2};
  for (const PsdLayer& layer : doc.layers) {
    PreparedLayer p;
    p.channels = LURAFE_TRY(packbits_encode_channels(layer.raster, kLayerComponents, layer.name));
    put_u32(p.extra, 0);  // layer mask data
    put_u32(p.extra, 0);  // blending ranges
    write_pascal_name(p.extra, layer.name);
    put_block(p.extra, "luni", unicode_name_payload(layer.name));
    std::vector<std::uint8_t> id;
    put_u32(id, layer.id);
    put_block(p.extra, "lyid", id);
    put_block(p.extra, "lclr", std::vector<std::uint8_t>(8, 0));
    if (layer.text) {
      const std::vector<std::uint8_t> payload = LURAFE_TRY(text_block(*layer.text));
      put_block(p.extra, "TySh", payload);
    }
    pad_to(p.extra, 0, 4);
    prepared.push_back(std::move(p));
  }

  // The layer info goes straight into the file; its two lengths are filled in once it is complete.
  const std::size_t lengths_at = out.size();
  // Placeholders for the section length and the layer-info length, patched after the info is
  // complete.
  put_u32(out, 0);
  put_u32(out, 0);
  const std::size_t info_start = out.size();
  std::vector<std::uint8_t>& info = out;
  const auto count = static_cast<std::int16_t>(doc.layers.size());
  // A negative layer count goes with the 4-channel header above: it marks the merged image as
  // carrying transparency.
  put_i16(info, transparent ? static_cast<std::int16_t>(-count) : count);
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const PsdLayer& layer = doc.layers[i];
    const std::int64_t w = layer.raster.width();
    const std::int64_t h = layer.raster.height();
    const auto bad = [&] {
      return PsdError::invalid_layer_bounds(layer.name, static_cast<std::int32_t>(std::min(w, kMax)),
                                            static_cast<std::int32_t>(std::min(h, kMax)));
    };
    // Rejects bounds whose right or bottom edge would not fit in an int32.
    if (w > kMax || h > kMax) return unexpected(bad());
    if (layer.left + w > kMax || layer.top + h > kMax) return unexpected(bad());
    put_i32(info, layer.top);
    put_i32(info, layer.left);
    put_i32(info, static_cast<std::int32_t>(layer.top + h));
    put_i32(info, static_cast<std::int32_t>(layer.left + w));
    put_u16(info, 4);
    for (const EncodedChannel& ch : prepared[i].channels) {
      put_i16(info, ch.id);
      // The +2 counts the compression word written before each channel's data below.
      put_u32(info, LURAFE_TRY(classic_section_length(std::uint64_t{ch.data.size()} + 2, "a layer channel")));
    }
    put_text(info, "8BIM");
    put_text(info, "norm");
    put_u8(info, 255);
    put_u8(info, 0);
    // Opacity 255, clipping 0, then flags 2 for a hidden layer, then a filler byte.
    put_u8(info, layer.hidden ? 2 : 0);
    put_u8(info, 0);
    put_u32(info, static_cast<std::uint32_t>(prepared[i].extra.size()));
    info.insert(info.end(), prepared[i].extra.begin(), prepared[i].extra.end());
  }
  // Channel data follows all records, in the same layer and channel order the records list. Each
  // buffer is released once copied to limit peak memory.
  for (PreparedLayer& p : prepared) {
    for (EncodedChannel& ch : p.channels) {
      put_u16(info, 1);
      info.insert(info.end(), ch.data.begin(), ch.data.end());
      std::vector<std::uint8_t>().swap(ch.data);
    }
  }
  pad_to(info, info_start, 4);
  prepared.clear();

  const std::uint64_t info_size = out.size() - info_start;
  // The section length adds 8 for the layer-info length field and the global layer mask field
  // written just after.
  const std::uint32_t section = LURAFE_TRY(classic_section_length(info_size + 8, "the layer and mask information"));
  set_u32(out, lengths_at, section);
  set_u32(out, lengths_at + 4, static_cast<std::uint32_t>(info_size));
  put_u32(out, 0);  // global layer mask

  // The merged image flattened onto white on a copy; its alpha stays.
  codec::Rgba8 flat = merged;
  std::uint8_t* f = flat.data();
  for (std::size_t i = 0; i < pixels; ++i, f += 4) {
    const unsigned a = f[3];
    if (a == 255) continue;
    // Composites onto white with rounding. Alpha 0 gives 255; colour 0 at alpha 128 gives (0 +
    // 128) / 255 + 127 = 127.
    for (int c = 0; c < 3; ++c) f[c] = static_cast<std::uint8_t>((f[c] * a + 128) / 255 + (255 - a));
  }
  static constexpr std::array<unsigned, 4> kMergedComponents = {0, 1, 2, 3};
  const std::span<const unsigned> components(kMergedComponents.data(), transparent ? 4 : 3);
  std::vector<EncodedChannel> channels = LURAFE_TRY(packbits_encode_channels(flat, components, "Merged Composite"));
  flat = codec::Rgba8();
  put_u16(out, 1);
  // Each encoded channel starts with its row byte-count table, 2 bytes per row. The merged section
  // stores one compression word, then all tables, then all row data, so the two parts are copied
  // in separate passes.
  const std::size_t table = std::size_t{merged.height()} * 2;
  for (const EncodedChannel& ch : channels) out.insert(out.end(), ch.data.begin(), ch.data.begin() + static_cast<std::ptrdiff_t>(table));
  for (const EncodedChannel& ch : channels) out.insert(out.end(), ch.data.begin() + static_cast<std::ptrdiff_t>(table), ch.data.end());
  return out;
}

}  // namespace lurafe::psd
