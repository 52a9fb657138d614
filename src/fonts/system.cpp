/*
 * Ties the font sources to text shaping. FontRegistry gathers faces into one collection from the
 * set's carried files, its folder files, downloaded faces and computer families loaded on demand.
 * It resolves a query of families, scripts and language into ordered ResolvedFace values carrying
 * HarfBuzz handles, and caches results until new faces arrive. FontSystem holds the current set
 * and a RegistryCell that load_registry fills on a compute job, serialises lookups on the
 * registry's own mutex, and calls note_change when a lookup added faces. Free helpers split text
 * into script codes, find carried fonts, vet file names and share one prepared raster resource per
 * file identity through weak slots.
 */
#include "fonts/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/panic.h"
#include "fonts/carried.h"
#include "fonts/fontconfig_source.h"
#include "fonts/names.h"
#include "raster/prepared.h"
#include "runtime/pool.h"

namespace lurafe::fonts {
namespace {

// Once the resolution cache holds this many queries, it is emptied whole before the next entry
// goes in.
constexpr std::size_t kResolutionCacheLimit = 256;

// Counts calls to FontRegistry::build across all registries. The relaxed operations give no
// ordering relative to the builds themselves.
std::atomic<std::uint64_t> builds{0};

bool in_set(const FontSet& set, std::string_view family) { return find_by_name(set, family) != nullptr; }

// The whole file at the path, or none (missing, unreadable, not a regular file, not the expected size).
std::optional<std::vector<std::uint8_t>> read_face_file(const std::filesystem::path& path, std::uint64_t expected) {
  auto bytes = read_regular_file(path, expected);
  // A result of any other length is treated like a missing file, so a file whose size disagrees
  // with the set is never registered.
  if (!bytes || bytes->size() != expected) return std::nullopt;
  return std::move(bytes).value();
}

// A width_ratio of 1.0 becomes a width of 100. An oblique angle that is not given defaults to 14
// degrees for every style.
FaceRequest request_of(const FaceAttributes& a) {
  FaceRequest r;
  r.weight = a.weight;
  r.width = a.width_ratio * 100.0f;
  switch (a.style) {
    case QueryStyle::Normal: r.slant = FaceSlant::Normal; break;
    case QueryStyle::Italic: r.slant = FaceSlant::Italic; break;
    case QueryStyle::Oblique: r.slant = FaceSlant::Oblique; break;
  }
  r.oblique_degrees = a.oblique_degrees.value_or(14.0f);
  return r;
}

// The language tag as the parser gives it back, or none when it does not parse.
std::optional<std::string> canonical_tag(std::optional<std::string_view> tag) {
  if (!tag) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(tag->data(), static_cast<int32_t>(tag->size())), status);
  if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
  std::string out;
  status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out);
  locale.toLanguageTag(sink, status);
  if (U_FAILURE(status) || out.empty() || out == "und") return std::nullopt;
  return out;
}

// Comparing bit patterns gives a strict order even for NaN and tells 0.0 from -0.0. This lets
// FaceQuery order map keys without floating-point comparison.
std::uint32_t float_bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// std::tie builds references, so the tuples compare the query's members lexicographically without
// copying them.
auto query_tuple(const FaceQuery& q) {
  return std::tie(q.families, q.fallback_families, q.scripts, q.language);
}

// The heap-allocated shared_ptr copy is the blob's user data. The destroy lambda deletes it when
// HarfBuzz releases the blob. Read-only mode makes HarfBuzz use the bytes in place.
hb_blob_t* blob_for(const FontFile& file) {
  // The blob keeps the file's owner alive as long as HarfBuzz holds it.
  auto* owner = new std::shared_ptr<const void>(file.owner);
  return hb_blob_create(reinterpret_cast<const char*>(file.bytes.data()), static_cast<unsigned>(file.bytes.size()),
                        HB_MEMORY_MODE_READONLY, owner,
                        [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); });
}

bool outline_parser_opens(const FontFile& file, std::uint32_t index) {
  // Each thread gets one FreeType library, created on first use and freed when the thread exits.
  // The face opened below only proves that FreeType accepts the file and is closed at once.
  thread_local struct Library {
    FT_Library lib = nullptr;
    Library() {
      if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Library() {
      if (lib) FT_Done_FreeType(lib);
    }
  } library;
  if (library.lib == nullptr) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library.lib, file.bytes.data(), static_cast<FT_Long>(file.bytes.size()),
                         static_cast<FT_Long>(index), &face) != 0) {
    return false;
  }
  FT_Done_Face(face);
  return true;
}

// Holds only weak references, so a slot lives exactly as long as some holder of the shared_ptr,
// such as a ResolvedFace, keeps it.
struct SlotMap {
  std::mutex mutex;
  std::map<std::uint64_t, std::weak_ptr<PreparedResourceSlot>> slots;
};
SlotMap& slot_map() {
  static SlotMap* map = new SlotMap;  // lives to the end of the process
  return *map;
}

// Whether the face's character map holds every character of the text.
bool holds_all(hb_face_t* face, std::string_view text) {
  hb_font_t* font = hb_font_create(face);
  bool ok = true;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len && ok) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, len, c);
    if (c < 0) continue;
    hb_codepoint_t glyph = 0;
    ok = hb_font_get_nominal_glyph(font, static_cast<hb_codepoint_t>(c), &glyph) != 0;
  }
  hb_font_destroy(font);
  return ok;
}

}  // namespace

// ---- scripts, carried faces, names ----

std::vector<std::string> text_scripts(std::string_view text) {
  // Gives four-letter script codes in order of first appearance. For example, "Hi 日本 😀" gives
  // Latn, Hani and Zsye. The spaces are Common and skipped, and the emoji is Common but above
  // U+1EFFF, so it only sets supplementary.
  std::vector<std::string> out;
  bool supplementary = false;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, len, c);
    if (c < 0) continue;
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) continue;
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) {
      if (c > 0x1EFFF) supplementary = true;
      continue;
    }
    // Kana and Bopomofo fold into Han, so text mixing kana and kanji asks for one Hani entry.
    if (script == USCRIPT_BOPOMOFO || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) script = USCRIPT_HAN;
    const char* code = uscript_getShortName(script);
    if (code == nullptr || std::strlen(code) != 4) continue;
    if (std::find(out.begin(), out.end(), code) == out.end()) out.emplace_back(code);
  }
  if (supplementary && std::find(out.begin(), out.end(), "Zsye") == out.end()) out.emplace_back("Zsye");
  // Text with no scripted characters, including empty text, defaults to Latn.
  if (out.empty()) out.emplace_back("Latn");
  return out;
}

std::optional<std::span<const std::uint8_t>> carried_face(std::string_view file) {
  // An exact, case-sensitive match on the carried file's name; the first match wins.
  for (const CarriedFile& f : carried_files()) {
    if (f.file == file) return f.bytes;
  }
  return std::nullopt;
}

bool is_carried_face(std::string_view file) { return carried_face(file).has_value(); }

std::string_view built_in_font_set_text() { return built_in_index_text(); }

SharedFontSet built_in_font_set() {
  // The built-in set is parsed once, on first use, and C++ static initialisation serialises that
  // first call. A parse failure of the embedded index panics.
  static const SharedFontSet set = [] {
    auto read = FontSet::read(built_in_index_text());
    if (!read) panic("fonts/index.json is the set's own format");
    return std::make_shared<const FontSet>(std::move(read).value());
  }();
  return set;
}

std::string default_dialogue_family(std::string_view tag) { return built_in_font_set()->dialogue_family_for(tag); }

Result<void, Error> check_plain_file_name(std::string_view file) {
  const auto ends_with = [&](std::string_view s) {
    return file.size() >= s.size() && file.substr(file.size() - s.size()) == s;
  };
  // Rejects the empty name, "." and "..", any slash, backslash or NUL, index.json, and names
  // ending in .part or .partial. The view is given length 3, so the NUL byte is part of the
  // searched set. For example, "a/b.ttf" and "x.ttf.part" fail, while "Sans.ttf" passes.
  const bool bad = file.empty() || file == "." || file == ".." || file.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
                   file == "index.json" || ends_with(".part") || ends_with(".partial");
  if (bad) return unexpected(Error(fmt::format("{} is not a plain file name", file)));
  return {};
}

// ---- prepared resources ----

std::shared_ptr<PreparedResourceSlot> prepared_resource_slot(std::uint64_t file_identity) {
  SlotMap& map = slot_map();
  std::lock_guard lock(map.mutex);
  // Expired entries are purged on every call under the mutex, so the map cannot grow with dead
  // slots. A live slot for the identity is shared; otherwise a fresh one replaces any stale entry.
  std::erase_if(map.slots, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = map.slots.find(file_identity); it != map.slots.end()) {
    if (auto live = it->second.lock()) return live;
  }
  auto slot = std::make_shared<PreparedResourceSlot>();
  map.slots[file_identity] = slot;
  return slot;
}

// Counts only live slots; it takes the same lock but does not purge.
std::size_t prepared_resource_slot_count() {
  SlotMap& map = slot_map();
  std::lock_guard lock(map.mutex);
  return static_cast<std::size_t>(
      std::count_if(map.slots.begin(), map.slots.end(), [](const auto& e) { return !e.second.expired(); }));
}

const PreparedFontResource& prepared_resource(PreparedResourceSlot& slot, const FontFile& file) {
  // get_or_init runs this lambda at most once per slot. The bytes are copied into a vector the
  // resource owns, so the resource does not depend on the FontFile's owner.
  return slot.get_or_init([&] {
    PreparedFontResource r;
    r.bytes = std::make_shared<const std::vector<std::uint8_t>>(file.bytes.begin(), file.bytes.end());
    r.key = raster::font_resource_key(*r.bytes);
    return r;
  });
}

// ---- queries ----

bool FaceQuery::operator<(const FaceQuery& o) const {
  // Floats are compared by bit pattern first, then families, fallbacks, scripts and language. With
  // this order, two queries are equal only when their numbers match bit for bit.
  const auto a = std::make_tuple(float_bits(width), float_bits(weight), style, float_bits(oblique_degrees));
  const auto b = std::make_tuple(float_bits(o.width), float_bits(o.weight), o.style, float_bits(o.oblique_degrees));
  if (a != b) return a < b;
  return query_tuple(*this) < query_tuple(o);
}

bool FaceQuery::operator==(const FaceQuery& o) const { return !(*this < o) && !(o < *this); }

// ---- registry ----

FontRegistry FontRegistry::build(SharedFontSet set, const std::optional<std::filesystem::path>& fonts_folder,
                                 std::shared_ptr<SystemFontSource> computer) {
  builds.fetch_add(1, std::memory_order_relaxed);
  FontRegistry r;
  r.font_set_ = set;
  r.computer_ = std::move(computer);
  for (const SetFamily& family : set->families) {
    for (const SetFace& face : family.faces) {
      FontFile file;
      // A carried face missing from the program's embedded files is skipped silently.
      if (face.bundled) {
        const auto bytes = carried_face(face.file);
        if (!bytes) continue;
        file = make_static_font_file(*bytes);
      } else {
        // A name from the set never leads outside the folder or onto the folder's own files.
        if (!fonts_folder || !check_plain_file_name(face.file)) continue;
        auto bytes = read_face_file(*fonts_folder / face.file, face.bytes);
        if (!bytes) continue;
        file = make_font_file(std::move(*bytes));
      }
      // Only files that yielded at least one face are recorded as registered.
      if (r.collection_.add_file(file, family.family) > 0) r.registered_files_.insert(face.file);
    }
  }
  return r;
}

std::uint64_t FontRegistry::builds_started() { return builds.load(std::memory_order_relaxed); }

Result<void, Error> FontRegistry::add_downloaded_face(std::string_view file, std::vector<std::uint8_t>&& bytes) {
  const SetFamily* owner = nullptr;
  const SetFace* set_face = nullptr;
  // Searches every family for the first face with this exact file name, and its family becomes the
  // owner.
  for (const SetFamily& family : font_set_->families) {
    for (const SetFace& face : family.faces) {
      if (face.file == file) {
        owner = &family;
        set_face = &face;
        break;
      }
    }
    if (set_face) break;
  }
  if (!set_face) return unexpected(Error(fmt::format("{} is not a font of Lurafe's set", file)));
  // The byte count must equal the size the set records, before any parsing.
  if (bytes.size() != set_face->bytes) {
    return unexpected(Error(fmt::format("{} is {} bytes, the set says {}", file, bytes.size(), set_face->bytes)));
  }
  const FontFile font = make_font_file(std::move(bytes));
  if (collection_.add_file(font, owner->family) == 0) {
    return unexpected(Error(fmt::format("{} holds no usable face", file)));
  }
  registered_files_.insert(std::string(file));
  // A new face can change any earlier resolution, so both caches are dropped.
  resolution_cache_.clear();
  script_fallbacks_.clear();
  return {};
}

SystemFontSource& FontRegistry::computer() {
  // When no source was supplied, a fontconfig source is created on first use and reused after
  // that.
  if (!computer_) computer_ = std::make_shared<FontconfigSource>();
  return *computer_;
}

bool FontRegistry::load_computer_family(std::string_view name) {
  const std::string key = computer_family_key(name);
  // Families are remembered by their Unicode lowercase key, so a name already loaded in any case
  // returns true at once.
  if (loaded_computer_families_.contains(key)) return true;
  // Families of the set are never taken from the computer.
  if (in_set(*font_set_, name)) return false;
  const auto faces = computer().find_family(name);
  if (!faces) return false;
  std::set<std::string> opened;
  bool any = false;
  for (const SystemFace& face : *faces) {
    // A path is marked only after it opened. A failed read is therefore retried by a later face
    // with the same path, while a file with several faces is added once.
    if (opened.contains(face.path)) continue;
    FileBytes bytes = computer().open_file(face.path);
    if (!bytes) continue;
    opened.insert(face.path);
    if (collection_.add_file(make_font_file(std::move(bytes))) > 0) any = true;
  }
  // A family that gave no faces is not remembered, so a later call tries again.
  if (!any) return false;
  loaded_computer_families_.insert(key);
  resolution_cache_.clear();
  script_fallbacks_.clear();
  return true;
}

const std::vector<InstalledFamily>& FontRegistry::installed_families() {
  // The listing is computed on first request and then kept for the registry's lifetime.
  if (!installed_cache_) installed_cache_ = list_installed_families(computer(), *font_set_);
  return *installed_cache_;
}

const std::vector<std::string>& FontRegistry::script_fallback_families(const std::string& script,
                                                                       const std::optional<std::string>& language) {
  // The script and language are joined with a newline; no language gives a key such as "Latn\n".
  const std::string cache_key = script + '\n' + language.value_or("");
  if (auto it = script_fallbacks_.find(cache_key); it != script_fallbacks_.end()) return it->second;

  std::string sample;
  // Maps a code such as "Hani" to its script and takes ICU's sample for it, up to 8 UTF-16 units.
  // Those units need at most 24 UTF-8 bytes, which fits the 32-byte buffer.
  if (const int code = u_getPropertyValueEnum(UCHAR_SCRIPT, script.c_str()); code != UCHAR_INVALID_CODE) {
    UChar buffer[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uscript_getSampleString(static_cast<UScriptCode>(code), buffer, 8, &status);
    if (U_SUCCESS(status) && n > 0) {
      char utf8[32];
      int32_t len = 0;
      status = U_ZERO_ERROR;
      u_strToUTF8(utf8, sizeof utf8, &len, buffer, n, &status);
      if (U_SUCCESS(status)) sample.assign(utf8, static_cast<std::size_t>(len));
    }
  }
  std::vector<std::string> holding;
  // An unknown script or an empty sample leaves no families holding it, so the result is empty.
  if (!sample.empty()) {
    for (const std::string& family : collection_.family_names()) {
      const auto faces = collection_.family_faces(family);
      if (faces.empty()) continue;
      // Only each family's first face is tested. hb_face_create keeps its own reference to the
      // blob, so the blob can be released straight away.
      hb_blob_t* blob = blob_for(faces.front()->file);
      hb_face_t* face = hb_face_create(blob, faces.front()->index);
      hb_blob_destroy(blob);
      if (holds_all(face, sample)) holding.push_back(family);
      hb_face_destroy(face);
    }
  }
  // Families of the set that serve the language first, in set order; then the rest as registered.
  std::vector<std::string> ordered;
  // Families that list the language are taken in set order, matched to collection names ignoring
  // ASCII case.
  if (language) {
    for (const SetFamily& f : font_set_->families) {
      if (std::none_of(f.languages.begin(), f.languages.end(), [&](const std::string& l) { return tags_equal(l, *language); }))
        continue;
      for (const std::string& h : holding) {
        if (family_names_equal(h, f.family) &&
            std::none_of(ordered.begin(), ordered.end(), [&](const std::string& o) { return family_names_equal(o, h); }))
          ordered.push_back(h);
      }
    }
  }
  for (const std::string& h : holding) {
    if (std::none_of(ordered.begin(), ordered.end(), [&](const std::string& o) { return family_names_equal(o, h); }))
      ordered.push_back(h);
  }
  // The returned reference points into the cache and lives only until the cache is cleared.
  return script_fallbacks_.emplace(cache_key, std::move(ordered)).first->second;
}

Result<ResolvedFace, Error> FontRegistry::make_resolved_face(const FaceMatch& match) {
  const CollectionFace& face = *match.face;
  ResolvedFace out;
  // A face with no family name is reported as "Unknown".
  out.family = face.family.empty() ? std::string("Unknown") : face.family;
  out.synthesis = match.synthesis;
  out.file = face.file;
  out.index = face.index;

  hb_blob_t* blob = blob_for(face.file);
  // The index is checked against the file's face count, and an empty face is rejected as well.
  // shaping_data takes ownership first, so the face is freed on the error return.
  const bool in_file = face.index < hb_face_count(blob);
  hb_face_t* hb_face = hb_face_create(blob, face.index);
  hb_blob_destroy(blob);
  out.shaping_data = HbFace(hb_face, hb_face_destroy);
  if (!in_file || hb_face_get_glyph_count(hb_face) == 0) {
    return unexpected(Error(fmt::format("the shaping font reference of {} could not be created", out.family)));
  }
  hb_font_t* font = hb_font_create(hb_face);
  out.shaping_instance = HbFont(font, hb_font_destroy);
  std::vector<hb_variation_t> variations;
  for (const auto& [tag, value] : match.synthesis.variations) variations.push_back(hb_variation_t{tag, value});
  // Variations are set before the normalised coordinates are read, so the coordinates reflect the
  // synthesis.
  if (!variations.empty()) hb_font_set_variations(font, variations.data(), static_cast<unsigned>(variations.size()));
  if (!outline_parser_opens(face.file, face.index)) {
    return unexpected(Error(fmt::format("the outline font reference of {} could not be created", out.family)));
  }
  unsigned count = 0;
  const int* coords = hb_font_get_var_coords_normalized(font, &count);
  // HarfBuzz gives normalised coordinates in 2.14 fixed point, from -16384 to 16384, which fit in
  // int16.
  for (unsigned i = 0; i < count; ++i) out.coordinates.push_back(static_cast<std::int16_t>(coords[i]));
  out.full_name = face_name(hb_face, HB_OT_NAME_ID_FULL_NAME);
  if (out.full_name.empty()) out.full_name = out.family;
  out.postscript_name = face_name(hb_face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
  if (out.postscript_name.empty()) out.postscript_name = out.family;
  // Faces from the same file identity share one slot, so the raster resource is prepared once.
  out.prepared_resource = prepared_resource_slot(face.file.identity);
  out.plan_cache = std::make_shared<ShapePlanCache>();
  return out;
}

Result<std::vector<ResolvedFace>, Error> FontRegistry::resolve_faces(std::span<const std::string> families,
                                                                     std::span<const std::string> fallback_families,
                                                                     const FaceAttributes& attributes,
                                                                     std::span<const std::string> scripts,
                                                                     std::optional<std::string_view> language) {
  FaceQuery query;
  query.families.assign(families.begin(), families.end());
  query.fallback_families.assign(fallback_families.begin(), fallback_families.end());
  // A width_ratio of 1.0 is stored as 100. The oblique angle is kept only for Oblique queries, so
  // Normal and Italic queries with different angles share a cache entry.
  query.width = attributes.width_ratio * 100.0f;
  query.weight = attributes.weight;
  query.style = attributes.style;
  query.oblique_degrees = attributes.style == QueryStyle::Oblique ? attributes.oblique_degrees.value_or(14.0f) : 14.0f;
  query.scripts.assign(scripts.begin(), scripts.end());
  if (query.scripts.empty()) query.scripts.emplace_back("Latn");
  query.language = canonical_tag(language);
  // A cache hit returns a copy of the stored faces.
  if (auto it = resolution_cache_.find(query); it != resolution_cache_.end()) return it->second;

  for (const std::string& family : query.families) {
    // Requested families outside the set are loaded from the computer before matching; a failure
    // just leaves them unmatched.
    if (!in_set(*font_set_, family)) (void)load_computer_family(family);
  }

  const FaceRequest request = request_of(attributes);
  // query_b holds the fallbacks not already requested, compared ignoring ASCII case.
  std::vector<std::string> query_b;
  for (const std::string& f : query.fallback_families) {
    if (std::none_of(query.families.begin(), query.families.end(),
                     [&](const std::string& r) { return family_names_equal(r, f); }))
      query_b.push_back(f);
  }

  std::vector<ResolvedFace> result;
  // A face reached through several families or scripts is taken once, keyed by file identity and
  // face index.
  std::set<std::pair<std::uint64_t, std::uint32_t>> seen;
  const auto take = [&](const std::optional<FaceMatch>& m) -> Result<void, Error> {
    if (!m) return {};
    const auto key = std::make_pair(m->face->file.identity, m->face->index);
    if (!seen.insert(key).second) return {};
    result.push_back(LURAFE_TRY(make_resolved_face(*m)));
    return {};
  };
  // Each script adds the requested families, then that script's fallback families, then query_b.
  // Script fallbacks are consulted only when families were requested. For example, families {A},
  // fallbacks {A, B} and scripts {Latn, Hani} try A, Latn's fallbacks, B, then A, Hani's fallbacks
  // and B, keeping only unseen faces.
  for (const std::string& script : query.scripts) {
    if (!query.families.empty()) {
      for (const std::string& family : query.families) LURAFE_TRY(take(collection_.match(family, request)));
      // Copied: the cache may not outlive a later insertion of this loop.
      const std::vector<std::string> fallbacks = script_fallback_families(script, query.language);
      for (const std::string& family : fallbacks) LURAFE_TRY(take(collection_.match(family, request)));
    }
    for (const std::string& family : query_b) LURAFE_TRY(take(collection_.match(family, request)));
  }
  // An empty result is returned as an error and is not cached.
  if (result.empty()) return unexpected(Error("none of Lurafe's fonts is on this computer"));
  if (resolution_cache_.size() >= kResolutionCacheLimit) resolution_cache_.clear();
  resolution_cache_.emplace(std::move(query), result);
  return result;
}

Result<ResolvedFace, Error> FontRegistry::resolve_family(std::string_view name) {
  const std::vector<std::string> families{std::string(name)};
  const std::vector<std::string> fallbacks = font_set_->fallback_families(std::nullopt);
  const std::vector<std::string> scripts{"Latn"};
  auto faces = LURAFE_TRY(resolve_faces(families, fallbacks, FaceAttributes{}, scripts, std::nullopt));
  for (ResolvedFace& face : faces) {
    // Only a face of the requested family counts, matched ignoring ASCII case, so a fallback never
    // stands in for it.
    if (family_names_equal(face.family, name)) return std::move(face);
  }
  return unexpected(Error(fmt::format("no font found for family {}", name)));
}

// ---- system ----

FontSystem::FontSystem(SharedFontSet set, std::optional<std::filesystem::path> fonts_folder,
                       std::shared_ptr<SystemFontSource> computer)
    : fonts_folder_(std::move(fonts_folder)),
      computer_(std::move(computer)),
      font_set_(std::move(set)),
      registry_cell_(std::make_shared<RegistryCell>()) {}

SharedFontSet FontSystem::font_set() const {
  std::shared_lock lock(lock_);
  return font_set_;
}

std::pair<SharedFontSet, std::shared_ptr<RegistryCell>> FontSystem::current() const {
  // The set and the cell are read under one shared lock, so the pair is always the one last
  // installed together.
  std::shared_lock lock(lock_);
  return {font_set_, registry_cell_};
}

bool FontSystem::prepared() const { return current().second->filled(); }

void FontSystem::set_added_families(std::vector<std::string> families) {
  std::unique_lock lock(added_lock_);
  added_families_ = std::move(families);
}

std::vector<std::string> FontSystem::added_families() const {
  std::shared_lock lock(added_lock_);
  return added_families_;
}

bool FontSystem::has_family(std::string_view name) const {
  std::shared_lock lock(lock_);
  const SharedRegistry* registry = registry_cell_->get();
  // Before the registry is filled, every name counts as present.
  if (registry == nullptr) return true;
  LockedRegistry& locked = **registry;
  std::lock_guard guard(locked.mutex);
  if (in_set(*locked.registry.font_set(), name)) return true;
  const std::size_t before = locked.registry.collection().face_count();
  const bool found = locked.registry.load_computer_family(name);
  // Loading can add faces even when called only to test a name, so listeners are told whenever the
  // face count changed.
  if (locked.registry.collection().face_count() != before) note_change();
  return found;
}

Result<std::vector<ResolvedFace>, Error> FontSystem::fonts_for_text(const TextFontRequest& request) const {
  std::vector<std::string> families;
  if (request.preferred_family) {
    const std::string& p = *request.preferred_family;
    // A preferred family made only of whitespace is ignored, and the other families are appended
    // without ASCII-case repeats.
    if (p.find_first_not_of(" \t\n\v\f\r") != std::string::npos) families.push_back(p);
  }
  for (const std::string& f : request.families) {
    if (std::none_of(families.begin(), families.end(), [&](const std::string& x) { return family_names_equal(x, f); }))
      families.push_back(f);
  }
  FaceAttributes attributes;
  attributes.weight = request.weight.value_or(400);
  attributes.style = request.style.value_or(QueryStyle::Normal);
  const auto [set, cell] = current();
  const SharedRegistry* registry = cell->get();
  // Shaping before the cell holds a registry is an error rather than a wait.
  if (registry == nullptr) return unexpected(Error("font system was not prepared before shaping"));
  const std::vector<std::string> fallbacks = set->fallback_families(
      request.language ? std::optional<std::string_view>(*request.language) : std::nullopt);
  const std::vector<std::string> scripts = text_scripts(request.text);
  LockedRegistry& locked = **registry;
  // The registry mutex serialises resolution, which mutates the registry's caches and collection.
  std::lock_guard guard(locked.mutex);
  const std::size_t before = locked.registry.collection().face_count();
  auto result = locked.registry.resolve_faces(
      families, fallbacks, attributes, scripts,
      request.language ? std::optional<std::string_view>(*request.language) : std::nullopt);
  if (locked.registry.collection().face_count() != before) note_change();
  return result;
}

runtime::Task<SharedRegistry> FontSystem::load_registry() const {
  auto [set, cell] = current();
  std::optional<std::filesystem::path> folder = fonts_folder_;
  std::shared_ptr<SystemFontSource> computer = computer_;
  // Named first: a lambda with captures built inside a co_await expression is destroyed twice (g++ 12).
  auto fill = [set = set, folder = std::move(folder), computer = std::move(computer)]() -> runtime::Task<SharedRegistry> {
    // The job owns its copies: a caller dropped meanwhile leaves nothing dangling behind it.
    auto job = std::make_shared<std::tuple<SharedFontSet, std::optional<std::filesystem::path>,
                                           std::shared_ptr<SystemFontSource>>>(set, folder, computer);
    // The build runs on the compute pool and reads only the job's own copies.
    auto build = [job] {
      return std::make_shared<LockedRegistry>(
          FontRegistry::build(std::get<0>(*job), std::get<1>(*job), std::get<2>(*job)));
    };
    co_return co_await runtime::compute(std::move(build));
  };
  // The fill is handed to the cell taken from current(), so an install that happens meanwhile
  // replaces the cell without this load writing into the new one.
  co_return co_await cell->get_or_fill(std::move(fill));
}

void FontSystem::install(SharedFontSet set, SharedRegistry registry) {
  // The new cell starts already holding the registry. Both the set and the cell are swapped under
  // the exclusive lock, and listeners are told after the lock is released.
  auto cell = std::make_shared<RegistryCell>(std::move(registry));
  {
    std::unique_lock lock(lock_);
    font_set_ = std::move(set);
    registry_cell_ = std::move(cell);
  }
  note_change();
}

runtime::Task<SharedRegistry> load_once(const FontSystem& system) { co_return co_await system.load_registry(); }

}  // namespace lurafe::fonts
