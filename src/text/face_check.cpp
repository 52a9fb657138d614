/*
 * Answers two questions about a resolved face, whether it can map a text's visible characters and
 * whether it actually draws them, and keeps each face's shape plans warm. shape_plan keys plans on
 * segment properties, features and variation coordinates, and holds them in a per-face,
 * mutex-guarded list ordered by most recent use. font_covers_text consults only the character map.
 * font_draws_text first rejects symbol-encoded or unreadable faces using a per-thread FreeType
 * library, then shapes the text and checks each glyph's ink box and outline through a GlyphReader.
 * A process-wide atomic counter records how many plans were ever built.
 */
#include "text/face_check.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/panic.h"
#include "base/utf8.h"
#include "text/glyph_reader.h"

namespace lurafe::text {

bool is_invisible(char32_t cp) noexcept {
  // C0 controls, DEL and the C1 range count as invisible.
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (utf8::is_white_space(cp)) return true;
  if (cp == 0x200C || cp == 0x200D) return true;
  if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return true;
  // The tag characters close the list; anything outside these ranges is visible.
  return cp >= 0xE0020 && cp <= 0xE007F;
}

namespace {

// Relaxed ordering is enough because the counter only totals builds and orders nothing else.
std::atomic<std::uint64_t> g_plans_built{0};
constexpr std::size_t kPlansPerFace = 8;

void append_bytes(std::string& key, const void* data, std::size_t size) {
  key.append(static_cast<const char*>(data), size);
}

// What a plan depends on: direction, script, language, the features and the instance's coordinates.
std::string plan_key(const hb_segment_properties_t& props, std::span<const hb_feature_t> features,
                     std::span<const int> coords) {
  std::string key;
  // The feature count goes in the header so that keys with different numbers of features cannot
  // collide by their byte layout.
  std::uint32_t head[3] = {static_cast<std::uint32_t>(props.direction), static_cast<std::uint32_t>(props.script),
                           static_cast<std::uint32_t>(features.size())};
  append_bytes(key, head, sizeof head);
  const char* language = props.language ? hb_language_to_string(props.language) : "";
  key += language ? language : "";
  // The NUL ends the language string so its bytes cannot run into the feature bytes that follow.
  key.push_back('\0');
  for (const hb_feature_t& f : features) {
    std::uint32_t v[4] = {f.tag, f.value, f.start, f.end};
    append_bytes(key, v, sizeof v);
  }
  for (int c : coords) append_bytes(key, &c, sizeof c);
  return key;
}

}  // namespace

std::uint64_t shape_plans_built() noexcept { return g_plans_built.load(std::memory_order_relaxed); }

fonts::HbShapePlan shape_plan(const fonts::ResolvedFace& face, const hb_segment_properties_t& props,
                              std::span<const hb_feature_t> features) {
  unsigned n_coords = 0;
  // The key uses the normalized coordinates of the open instance, so two instances of one face at
  // different axis positions get separate plans.
  const int* coords = face.shaping_instance ? hb_font_get_var_coords_normalized(face.shaping_instance.get(), &n_coords)
                                            : nullptr;
  std::string key = plan_key(props, features, {coords, coords ? n_coords : 0});
  fonts::ShapePlanCache& cache = *face.plan_cache;
  // The lock covers both the lookup and the insert, so two threads missing on the same key cannot
  // both add an entry under the lock.
  std::lock_guard lock(cache.mutex);
  // Most recently used first.
  for (std::size_t i = 0; i < cache.plans.size(); ++i) {
    if (cache.plans[i].key != key) continue;
    fonts::ShapePlanCache::Entry entry = std::move(cache.plans[i]);
    cache.plans.erase(cache.plans.begin() + static_cast<std::ptrdiff_t>(i));
    // A hit moves its entry to the front, keeping the back as the least recently used.
    cache.plans.insert(cache.plans.begin(), entry);
    return entry.plan;
  }
  // Only a miss reaches this check; a cached key can only come from a plan that passed it.
  if (!HB_DIRECTION_IS_VALID(props.direction)) panic("a shape plan needs a defined direction");
  hb_shape_plan_t* plan = hb_shape_plan_create2(face.shaping_data.get(), &props, features.data(),
                                                static_cast<unsigned>(features.size()), coords, n_coords, nullptr);
  g_plans_built.fetch_add(1, std::memory_order_relaxed);
  fonts::HbShapePlan shared(plan, hb_shape_plan_destroy);
  // With eight plans cached, a ninth distinct key drops the back entry and inserts at the front,
  // so the list stays at eight.
  if (cache.plans.size() >= kPlansPerFace) cache.plans.pop_back();
  cache.plans.insert(cache.plans.begin(), fonts::ShapePlanCache::Entry{std::move(key), shared});
  return shared;
}

bool font_covers_text(const fonts::ResolvedFace& face, std::string_view text) {
  hb_font_t* font = face.shaping_instance.get();
  for (std::size_t pos = 0; pos < text.size();) {
    // decode advances pos past the character, which is why the loop has no increment.
    char32_t cp = utf8::decode(text, pos);
    if (is_invisible(cp)) continue;
    hb_codepoint_t glyph = 0;
    // A face without an open instance covers nothing, including an empty text.
    if (font == nullptr || !hb_font_get_nominal_glyph(font, cp, &glyph)) return false;
  }
  return true;
}

namespace {

// FreeType libraries are not shared between threads.
FT_Library thread_freetype() {
  struct Holder {
    FT_Library library = nullptr;
    Holder() {
      if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~Holder() {
      if (library) FT_Done_FreeType(library);
    }
  };
  // Each thread initialises its own library on first use and releases it at thread exit. A failed
  // init leaves nullptr, which the caller treats as unreadable.
  thread_local Holder holder;
  return holder.library;
}

// The character map FreeType selects for the face is the Windows symbol one (3, 0); also true when the
// face cannot be opened at all.
bool symbol_encoded_or_unreadable(const fonts::ResolvedFace& face) {
  FT_Library library = thread_freetype();
  if (!library || face.file.bytes.empty()) return true;
  FT_Face ft = nullptr;
  if (FT_New_Memory_Face(library, face.file.bytes.data(), static_cast<FT_Long>(face.file.bytes.size()),
                         static_cast<FT_Long>(face.index), &ft) != 0) {
    return true;
  }
  auto is_symbol = [](FT_CharMap m) { return m->platform_id == 3 && m->encoding_id == 0; };
  // FreeType selects no map when the face has no Unicode one; the shaping engine then reads the symbol
  // map, so that map counts as the selected one.
  bool symbol = ft->charmap && is_symbol(ft->charmap);
  // The scan runs only when FreeType selected no map at all, and stops at the first symbol map it
  // finds.
  for (FT_Int i = 0; !ft->charmap && !symbol && i < ft->num_charmaps; ++i) symbol = is_symbol(ft->charmaps[i]);
  // The face is released before returning, and only the boolean escapes.
  FT_Done_Face(ft);
  return symbol;
}

}  // namespace

bool font_draws_text(const fonts::ResolvedFace& face, std::string_view text, float size) {
  if (symbol_encoded_or_unreadable(face)) return false;
  if (!face.shaping_data || !face.shaping_instance) return false;
  auto reader = GlyphReader::open(face, size);
  if (!reader) return false;
  hb_buffer_t* buffer = hb_buffer_create();
  // The whole text is added with item offset 0, so every glyph's cluster is a byte offset into
  // text.
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(face.shaping_instance.get(), buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  bool draws = true;
  for (unsigned i = 0; i < count && draws; ++i) {
    std::size_t cluster = infos[i].cluster;
    // Continuation bytes have the top bits 10. A cluster on any other byte starts a character, and
    // only such a character can be judged invisible.
    bool starts_char = cluster < text.size() && (static_cast<unsigned char>(text[cluster]) & 0xC0) != 0x80;
    if (starts_char) {
      std::size_t pos = cluster;
      // Skipping with continue still reaches hb_buffer_destroy below, because the loop ends
      // normally.
      if (is_invisible(utf8::decode(text, pos))) continue;
    }
    std::uint32_t glyph = infos[i].codepoint;
    auto box = reader->ink_box(glyph);
    // Glyph 0 is rejected even if it has ink. A box with zero width or height, such as a space
    // glyph, also fails.
    draws = box && glyph != 0 && box->min_x < box->max_x && box->min_y < box->max_y &&
            reader->outline_segments(glyph) > 0;
  }
  hb_buffer_destroy(buffer);
  // An empty text shapes to no glyphs and returns true.
  return draws;
}

}  // namespace lurafe::text
