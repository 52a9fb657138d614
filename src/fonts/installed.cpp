/*
 * Builds the list of computer font families the reader could add. list_installed_families takes
 * names from a SystemFontSource, sorts them by their Unicode lowercase key and drops repeats that
 * differ only in ASCII case. It also drops families the font set already names. For each remaining
 * family it asks the source for its faces and the bytes of the first face's file.
 * covered_languages opens that face with FreeType and tests each language sample against the
 * face's Unicode character map, while round_weight and a style-then-weight sort reduce the faces
 * to unique entries. Each covered_languages call creates and frees its own FreeType library, so
 * calls share no FreeType state.
 */
#include "fonts/installed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/utf8.h"
#include "fonts/names.h"

namespace lurafe::fonts {
namespace {

#define LATIN "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
// A face covers a language only when every code point of that language's sample maps to a glyph.
// LATIN is joined to the accented letters by string-literal concatenation, so "en" and "id" need
// only the 52 ASCII letters while the other Latin-script languages also need their extras.
constexpr std::array<LanguageSample, 11> kSamples{{
    {"en", LATIN},
    {"zh-Hans", "这个们说国时对发来还没后爱乐书"},
    {"zh-Hant", "這個們說國時對發來還沒後愛樂書"},
    {"ko", "가나다라마바사아자차카타파하한국어는을를"},
    {"es-419", LATIN "ÁÉÍÓÚÜÑáéíóúüñ¿¡"},
    {"pt-BR", LATIN "ÁÂÃÀÇÉÊÍÓÔÕÚáâãàçéêíóôõú"},
    {"fr", LATIN "ÀÂÆÇÉÈÊËÎÏÔŒÙÛÜŸàâæçéèêëîïôœùûüÿ«»"},
    {"it", LATIN "ÀÈÉÌÍÎÒÓÙÚàèéìíîòóùú"},
    {"de", LATIN "ÄÖÜäöüß"},
    {"id", LATIN},
    {"ja", "あいうえおかきくけこアイウエオカキクケコ"},
}};
#undef LATIN

// Owns one FreeType library for a single call. A failed initialisation leaves a null handle, which
// Face then treats as a face that cannot be opened rather than as an error.
class FreeType {
 public:
  FreeType() {
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
  }
  ~FreeType() {
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_ = nullptr;
};

// FreeType reads the face straight from the caller's bytes, so the span's storage must outlive
// this object. A file too large for FT_Long, a null library or a failed parse all leave face_
// null.
class Face {
 public:
  Face(FT_Library lib, std::span<const std::uint8_t> file, std::uint32_t index) {
    if (lib == nullptr || file.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) return;
    if (FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), static_cast<FT_Long>(index),
                           &face_) != 0) {
      // Clearing the handle on failure keeps get() and the destructor consistent with a face that
      // never opened.
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// Walks the sample one code point at a time, with utf8::decode moving pos forward.
// FT_Get_Char_Index gives 0 for an unmapped character, so a single miss rejects the whole sample.
bool holds_all(FT_Face face, std::string_view sample) {
  std::size_t pos = 0;
  while (pos < sample.size()) {
    const char32_t cp = utf8::decode(sample, pos);
    if (FT_Get_Char_Index(face, cp) == 0) return false;
  }
  return true;
}

// Face ordering follows the enum's declared order: Normal, then Italic, then Oblique.
int style_rank(InstalledStyle s) { return static_cast<int>(s); }

}  // namespace

std::span<const LanguageSample> language_samples() { return kSamples; }

// 399.5 gives 400 and 400.5 gives 401. -0.4 rounds to -0, which the r <= 0 test turns into 0.
// Infinity survives std::round and reaches the 65535 clamp.
std::uint16_t round_weight(double weight) noexcept {
  if (std::isnan(weight)) return 0;
  const double r = std::round(weight);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 65535) return 65535;
  return static_cast<std::uint16_t>(r);
}

// The library and face are locals, so the face is destroyed before the library it came from, in
// reverse order of construction.
std::vector<std::string> covered_languages(std::span<const std::uint8_t> file, std::uint32_t index) {
  FreeType ft;
  Face face(ft.get(), file, index);
  std::vector<std::string> out;
  // FreeType picks a Unicode map when the face has one; a symbol map alone does not count.
  if (face.get() == nullptr || face.get()->charmap == nullptr ||
      face.get()->charmap->encoding != FT_ENCODING_UNICODE) {
    return out;
  }
  // Tags come out in kSamples order, which is the order InstalledFamily.languages documents.
  for (const LanguageSample& s : kSamples) {
    if (holds_all(face.get(), s.sample)) out.emplace_back(s.tag);
  }
  return out;
}

std::vector<InstalledFamily> list_installed_families(SystemFontSource& source, const FontSet& set) {
  struct Keyed {
    std::string key;
    std::string name;
  };
  std::vector<Keyed> names;
  for (std::string& n : source.family_names()) {
    std::string key = computer_family_key(n);
    names.push_back(Keyed{std::move(key), std::move(n)});
  }
  // std::string compares bytes as unsigned, shorter first on a common prefix.
  std::stable_sort(names.begin(), names.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  // Only adjacent entries can merge, and the stable sort keeps the source's order among equal
  // keys, so the first-listed spelling survives. For example, "Twin" survives before "TWIN". Names
  // with equal keys that differ outside ASCII, such as an accented capital, fail
  // family_names_equal and both stay.
  names.erase(std::unique(names.begin(), names.end(),
                          [](const Keyed& a, const Keyed& b) { return family_names_equal(a.name, b.name); }),
              names.end());

  std::vector<InstalledFamily> out;
  for (const Keyed& entry : names) {
    // A family the set names is left out even when the computer spells it in another case, because
    // find_by_name matches it anyway.
    if (find_by_name(set, entry.name) != nullptr) continue;
    auto faces = source.find_family(entry.name);
    if (!faces || faces->empty()) continue;
    // Only the first face's file is read; its languages stand for the whole family.
    const FileBytes file = source.open_file(faces->front().path);
    if (!file) continue;

    InstalledFamily family;
    family.name = entry.name;
    family.languages = covered_languages(*file, faces->front().index);
    for (const SystemFace& f : *faces) {
      // The PostScript name and the weight range are not known from the source, so they stay
      // empty.
      family.faces.push_back(InstalledFace{"", std::nullopt, round_weight(f.weight), f.style});
    }
    std::stable_sort(family.faces.begin(), family.faces.end(), [](const InstalledFace& a, const InstalledFace& b) {
      if (a.style != b.style) return style_rank(a.style) < style_rank(b.style);
      return a.weight < b.weight;
    });
    // Faces with equal style and rounded weight collapse into one entry. For example, 399.6 and
    // 400.4 both round to 400 and leave a single Normal 400 face.
    family.faces.erase(std::unique(family.faces.begin(), family.faces.end(),
                                   [](const InstalledFace& a, const InstalledFace& b) {
                                     return a.style == b.style && a.weight == b.weight;
                                   }),
                       family.faces.end());
    out.push_back(std::move(family));
  }
  return out;
}

}  // namespace lurafe::fonts
