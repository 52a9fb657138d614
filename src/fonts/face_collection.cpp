/*
 * Reads face attributes out of font files with HarfBuzz and chooses among registered faces. Each
 * FontFile gets a process-unique identity from a shared counter. add_file and read_face wrap the
 * file's bytes in a read-only blob, count its faces and let read_counted_face fill a
 * CollectionFace from the name, OS/2, head and variation tables. FaceCollection keeps each face
 * behind a unique_ptr, so the pointers that family_faces and match hand out stay put while more
 * files are added. match narrows a family's faces by width, then slant, then weight rank, and then
 * works out the axis values, emboldening and skew that bring the chosen face to the request.
 */
#include "fonts/face_collection.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>

#include "fonts/names.h"

namespace lurafe::fonts {
namespace {

// Starts at 1, so no factory ever hands out the 0 that a default FontFile carries. Relaxed order
// is enough because only the uniqueness of each value matters.
std::atomic<std::uint64_t> next_identity{1};

// Owns one blob reference and releases it on scope exit; copying is deleted so the reference is
// never released twice.
struct Blob {
  hb_blob_t* blob;
  explicit Blob(hb_blob_t* b) : blob(b) {}
  ~Blob() { hb_blob_destroy(blob); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
};

// Owns one face reference under the same rule as Blob.
struct HbFace {
  hb_face_t* face;
  explicit HbFace(hb_face_t* f) : face(f) {}
  ~HbFace() { hb_face_destroy(face); }
  HbFace(const HbFace&) = delete;
  HbFace& operator=(const HbFace&) = delete;
};

// Files beyond the unsigned range that HarfBuzz lengths take get the empty blob, which counts zero
// faces. The blob points into file.bytes, so those bytes must outlive it; every caller here
// destroys it before returning.
hb_blob_t* blob_of(const FontFile& file) {
  if (file.bytes.size() > std::numeric_limits<unsigned int>::max()) return hb_blob_get_empty();
  // Read-only over the caller's bytes: nothing is copied.
  return hb_blob_create(reinterpret_cast<const char*>(file.bytes.data()),
                        static_cast<unsigned int>(file.bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
}

// Reads a big-endian 16-bit value, so bytes 0x01 0x90 at the offset give 400. ok turns false when
// the table is absent or shorter than offset + 2 bytes.
std::uint16_t u16_at(hb_blob_t* table, unsigned offset, bool& ok) {
  unsigned len = 0;
  const char* data = hb_blob_get_data(table, &len);
  if (data == nullptr || len < offset + 2) {
    ok = false;
    return 0;
  }
  ok = true;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(data[offset]) << 8) |
                                    static_cast<unsigned char>(data[offset + 1]));
}

// The first call only measures the English name, giving its length without a terminator. The
// second call fills a buffer one larger, and len comes back as the characters written, to which
// the string is trimmed. A missing name gives an empty string.
std::string name_of(hb_face_t* face, hb_ot_name_id_t id) {
  const hb_language_t english = hb_language_from_string("en", -1);
  unsigned size = hb_ot_name_get_utf8(face, id, english, nullptr, nullptr);
  if (size == 0) return {};
  std::string out(size + 1, '\0');
  unsigned len = size + 1;
  hb_ot_name_get_utf8(face, id, english, &len, out.data());
  out.resize(len);
  return out;
}

// Maps width classes 1..9 to percent of normal width. Class 0 or anything above 9 counts as 100.
float width_from_class(std::uint16_t cls) {
  static constexpr float kWidths[] = {50, 62.5f, 75, 87.5f, 100, 112.5f, 125, 150, 200};
  if (cls < 1 || cls > 9) return 100;
  return kWidths[cls - 1];
}

// Rank of a face's value range against the asked value: 0 holds it; then the preferred direction,
// nearest first; then the other.
std::pair<int, float> rank(float asked, float lo, float hi, bool prefer_below) {
  // The pair compares group first, then distance. Example: asked 90 with prefer_below true, a face
  // at 75 gives {1, 15} and one at 100 gives {2, 10}, so the narrower face wins although it is
  // farther away.
  if (lo <= asked && asked <= hi) return {0, 0.0f};
  const bool below = hi < asked;
  const float distance = below ? asked - hi : lo - asked;
  return {below == prefer_below ? 1 : 2, distance};
}

// CSS weight order: asked 400..500 looks up to 500 first, then down, then above 500; below 400 looks
// down first; above 500 looks up first.
std::pair<int, float> weight_rank(float asked, float lo, float hi) {
  // Example: asked 450 against static faces 300, 400 and 600, they rank {2, 150}, {2, 50} and {3,
  // 150}, so 400 wins because nothing lay in 450..500.
  if (lo <= asked && asked <= hi) return {0, 0.0f};
  if (asked >= 400 && asked <= 500) {
    if (lo > asked && lo <= 500) return {1, lo - asked};
    if (hi < asked) return {2, asked - hi};
    return {3, lo - asked};
  }
  return rank(asked, lo, hi, asked < 400);
}

// Each row is the preference list for one asked slant, in enum order Normal, Italic, Oblique. The
// result is the face's position in that list, so lower is better; 3 comes only for a value outside
// the enum.
int slant_rank(FaceSlant asked, FaceSlant face) {
  static constexpr FaceSlant kOrder[3][3] = {
      {FaceSlant::Normal, FaceSlant::Oblique, FaceSlant::Italic},
      {FaceSlant::Italic, FaceSlant::Oblique, FaceSlant::Normal},
      {FaceSlant::Oblique, FaceSlant::Italic, FaceSlant::Normal},
  };
  const auto& order = kOrder[static_cast<int>(asked)];
  for (int i = 0; i < 3; ++i) {
    if (order[i] == face) return i;
  }
  return 3;
}

// A face without the axis is a single-point range at its nominal value, so it ranks 0 only on an
// exact hit.
std::pair<float, float> range_of(float nominal, const std::optional<AxisRange>& axis) {
  return axis ? std::pair{axis->min, axis->max} : std::pair{nominal, nominal};
}

}  // namespace

// The span is taken before the owner is moved in, because the moved-from pointer is null
// afterwards. A null pointer gives an empty span.
FontFile make_font_file(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  FontFile f;
  f.bytes = bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
  f.owner = std::move(bytes);
  f.identity = next_identity.fetch_add(1, std::memory_order_relaxed);
  return f;
}

FontFile make_font_file(std::vector<std::uint8_t>&& bytes) {
  return make_font_file(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

// No owner is kept, so the caller must keep the bytes alive for as long as any copy of this
// FontFile, or a face read from it, is used.
FontFile make_static_font_file(std::span<const std::uint8_t> bytes) {
  FontFile f;
  f.bytes = bytes;
  f.identity = next_identity.fetch_add(1, std::memory_order_relaxed);
  return f;
}

namespace {

// One face of a file whose face count the caller checked.
std::optional<CollectionFace> read_counted_face(hb_blob_t* blob, const FontFile& file, std::uint32_t index) {
  // The caller has checked that index is below the face count. A face with no glyphs is refused,
  // which is how bytes that are no font yield nothing.
  HbFace face(hb_face_create(blob, index));
  if (hb_face_get_glyph_count(face.face) == 0) return std::nullopt;

  CollectionFace out;
  out.file = file;
  out.index = index;
  out.family = name_of(face.face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  // Prefers the typographic family name, else the plain family name; both can be empty.
  if (out.family.empty()) out.family = name_of(face.face, HB_OT_NAME_ID_FONT_FAMILY);

  Blob os2(hb_face_reference_table(face.face, HB_TAG('O', 'S', '/', '2')));
  bool ok = false;
  const std::uint16_t weight_class = u16_at(os2.blob, 4, ok);
  // Weight class 0 or an unreadable field keeps the default 400. Classes 1..9 scale by 100 (7
  // gives 700), and other values are capped at 1000 (1200 gives 1000).
  if (ok && weight_class >= 1 && weight_class <= 9) {
    out.weight = weight_class * 100.0f;  // old fonts give the class as 1..9
  } else if (ok && weight_class != 0) {
    out.weight = std::min<float>(weight_class, 1000);
  }
  const std::uint16_t width_class = u16_at(os2.blob, 6, ok);
  if (ok) out.width = width_from_class(width_class);
  const std::uint16_t selection = u16_at(os2.blob, 62, ok);
  // The oblique bit wins over the italic bit. The head table's italic bit is consulted only when
  // OS/2 has no readable selection field.
  if (ok) {
    if (selection & 0x0200) {
      out.slant = FaceSlant::Oblique;
    } else if (selection & 0x0001) {
      out.slant = FaceSlant::Italic;
    }
  } else {
    Blob head(hb_face_reference_table(face.face, HB_TAG('h', 'e', 'a', 'd')));
    const std::uint16_t mac_style = u16_at(head.blob, 44, ok);
    if (ok && (mac_style & 0x0002)) out.slant = FaceSlant::Italic;
  }

  const unsigned axes = hb_ot_var_get_axis_count(face.face);
  std::vector<hb_ot_var_axis_info_t> infos(axes);
  // n comes back as the count actually written; resizing to min(n, axes) keeps only filled
  // entries.
  unsigned n = axes;
  if (axes > 0) hb_ot_var_get_axis_infos(face.face, 0, &n, infos.data());
  infos.resize(std::min(n, axes));
  // Axis defaults override the OS/2 weight and width. An ital axis with a default of at least 1
  // makes the face Italic whatever was read before. A nonzero slnt default only turns a
  // still-upright face Oblique.
  for (const hb_ot_var_axis_info_t& a : infos) {
    const AxisRange range{a.min_value, a.default_value, a.max_value};
    if (a.tag == HB_TAG('w', 'g', 'h', 't')) {
      out.weight_axis = range;
      out.weight = a.default_value;
    } else if (a.tag == HB_TAG('w', 'd', 't', 'h')) {
      out.width_axis = range;
      out.width = a.default_value;
    } else if (a.tag == HB_TAG('i', 't', 'a', 'l') && a.default_value >= 1) {
      out.slant = FaceSlant::Italic;
    } else if (a.tag == HB_TAG('s', 'l', 'n', 't') && a.default_value != 0 && out.slant == FaceSlant::Normal) {
      out.slant = FaceSlant::Oblique;
    }
  }
  return out;
}

}  // namespace

// Bytes that are no font count 0 faces, so any index gives none.
std::optional<CollectionFace> read_face(const FontFile& file, std::uint32_t index) {
  Blob blob(blob_of(file));
  if (index >= hb_face_count(blob.blob)) return std::nullopt;
  return read_counted_face(blob.blob, file, index);
}

std::size_t FaceCollection::add_file(const FontFile& file, std::optional<std::string_view> family) {
  std::size_t count = 0;
  // Counted once: the count sanitizes the whole file.
  Blob blob(blob_of(file));
  const unsigned faces = hb_face_count(blob.blob);
  // Faces with no glyphs are skipped without stopping the loop. A given family name replaces the
  // face's own name for every face of the file.
  for (unsigned i = 0; i < faces; ++i) {
    auto face = read_counted_face(blob.blob, file, i);
    if (!face) continue;
    if (family) face->family = std::string(*family);
    faces_.push_back(std::make_unique<const CollectionFace>(std::move(*face)));
    ++count;
  }
  return count;
}

bool FaceCollection::has_family(std::string_view name) const {
  return std::any_of(faces_.begin(), faces_.end(), [&](const auto& f) { return family_names_equal(f->family, name); });
}

// Quadratic in the number of families, and each name keeps the spelling of its first face.
std::vector<std::string> FaceCollection::family_names() const {
  std::vector<std::string> out;
  for (const auto& f : faces_) {
    if (std::none_of(out.begin(), out.end(), [&](const std::string& n) { return family_names_equal(n, f->family); }))
      out.push_back(f->family);
  }
  return out;
}

std::vector<const CollectionFace*> FaceCollection::family_faces(std::string_view name) const {
  std::vector<const CollectionFace*> out;
  for (const auto& f : faces_) {
    if (family_names_equal(f->family, name)) out.push_back(f.get());
  }
  return out;
}

std::optional<FaceMatch> FaceCollection::match(std::string_view family, const FaceRequest& request) const {
  std::vector<const CollectionFace*> candidates = family_faces(family);
  if (candidates.empty()) return std::nullopt;

  // Narrow by width, then slant, then weight; each step keeps the faces of the best rank.
  auto narrow = [&](auto&& key) {
    // best starts from an existing candidate and is the minimum over all of them, so at least one
    // face survives each step. erase_if keeps the survivors in registration order.
    auto best = key(candidates.front());
    for (const CollectionFace* f : candidates) best = std::min(best, key(f));
    std::erase_if(candidates, [&](const CollectionFace* f) { return key(f) != best; });
  };
  // Requests of at most 100 prefer narrower faces, and wider requests prefer wider ones. Asked 110
  // against faces at 100 and 75, both rank 2 at distances 10 and 35, so the nearer narrower face
  // wins.
  narrow([&](const CollectionFace* f) {
    const auto [lo, hi] = range_of(f->width, f->width_axis);
    return rank(request.width, lo, hi, request.width <= 100);
  });
  narrow([&](const CollectionFace* f) { return slant_rank(request.slant, f->slant); });
  narrow([&](const CollectionFace* f) {
    const auto [lo, hi] = range_of(f->weight, f->weight_axis);
    return weight_rank(request.weight, lo, hi);
  });

  const CollectionFace* face = candidates.front();  // of equal faces, the first registered
  FaceMatch m;
  m.face = face;
  // A static face keeps its own weight. A variable face gets the request clamped to its axis and
  // sent as a wght variation: 950 on a 100..900 axis gives 900.
  float weight = face->weight;
  if (face->weight_axis) {
    weight = std::clamp(request.weight, face->weight_axis->min, face->weight_axis->max);
    m.synthesis.variations.emplace_back(axis_tag('w', 'g', 'h', 't'), weight);
  }
  if (face->width_axis) {
    m.synthesis.variations.emplace_back(axis_tag('w', 'd', 't', 'h'),
                                        std::clamp(request.width, face->width_axis->min, face->width_axis->max));
  }
  // Emboldening applies only to requests of 600 or more on a face whose effective weight is 500 or
  // less. A static 400 face asked for 700 is emboldened; a 600 face asked for 800 is not, and
  // neither is a variable face set to 650.
  m.synthesis.embolden = request.weight >= 600 && weight <= 500;
  // Italic and oblique requests on an upright face both get the requested skew. A face that is
  // already slanted gets no skew, even an Italic face asked for Oblique.
  if (request.slant != FaceSlant::Normal && face->slant == FaceSlant::Normal) {
    m.synthesis.skew_degrees = request.oblique_degrees;
  }
  return m;
}

std::string face_name(hb_face_t* face, unsigned name_id) { return name_of(face, static_cast<hb_ot_name_id_t>(name_id)); }

}  // namespace lurafe::fonts
