#include "render/subset.h"

#include <future>
#include <mutex>
#include <utility>

#include <hb-subset.h>
#include <hb.h>

namespace lurafe::render {

namespace {

// Faces prepared for repeated subsetting, per file and index, for the life of the process (only large
// static faces are subset, and a program has few).
struct PreparedFaces {
  std::mutex mutex;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::shared_future<fonts::HbFace>> faces;
};

PreparedFaces& prepared_faces() {
  static PreparedFaces* p = new PreparedFaces;  // outlives every thread that may still use it at exit
  return *p;
}

std::pair<std::uint64_t, std::uint32_t> key_of(const fonts::ResolvedFace& face) {
  return {face.file.identity, face.index};
}

fonts::HbFace preprocess(fonts::HbFace source) {
  hb_face_t* prepared = hb_subset_preprocess(source.get());
  return fonts::HbFace(prepared, hb_face_destroy);
}

// The prepared face when it is ready; starts its preparation when none runs yet.
fonts::HbFace ready_prepared_face(const fonts::ResolvedFace& face, bool start) {
  PreparedFaces& p = prepared_faces();
  std::lock_guard lock(p.mutex);
  auto it = p.faces.find(key_of(face));
  if (it == p.faces.end()) {
    if (start) {
      p.faces.emplace(key_of(face), std::async(std::launch::async, preprocess, face.shaping_data).share());
    }
    return nullptr;
  }
  if (it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
  return it->second.get();
}

}  // namespace

void wait_for_preprocessed(const fonts::ResolvedFace& face) {
  std::shared_future<fonts::HbFace> f;
  {
    PreparedFaces& p = prepared_faces();
    std::lock_guard lock(p.mutex);
    auto it = p.faces.find(key_of(face));
    if (it == p.faces.end()) return;
    f = it->second;
  }
  f.wait();
}

std::optional<FontSubset> subset_face(const fonts::ResolvedFace& face, std::span<const std::uint16_t> glyphs,
                                      SubsetSource source) {
  if (!face.shaping_data) return std::nullopt;
  fonts::HbFace from = face.shaping_data;
  if (source == SubsetSource::Preprocessed) {
    {
      PreparedFaces& p = prepared_faces();
      std::lock_guard lock(p.mutex);
      if (!p.faces.count(key_of(face))) {
        std::promise<fonts::HbFace> made;
        made.set_value(preprocess(face.shaping_data));
        p.faces.emplace(key_of(face), made.get_future().share());
      }
    }
    wait_for_preprocessed(face);
    from = ready_prepared_face(face, false);
  } else if (source == SubsetSource::Automatic) {
    if (fonts::HbFace ready = ready_prepared_face(face, true)) from = ready;
  }
  if (!from) return std::nullopt;

  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) return std::nullopt;
  hb_set_t* wanted = hb_subset_input_glyph_set(input);
  for (std::uint16_t g : glyphs) hb_set_add(wanted, g);
  // Glyph 0 keeps its outline: it is what a text draws where no face has the character.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  // No layout closure: the substitutions the text already went through add no glyphs.
  hb_set_clear(hb_subset_input_set(input, HB_SUBSET_SETS_LAYOUT_FEATURE_TAG));
  hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(from.get(), input);
  hb_subset_input_destroy(input);
  if (!plan) return std::nullopt;
  std::optional<FontSubset> out;
  if (hb_face_t* result = hb_subset_plan_execute_or_fail(plan)) {
    hb_blob_t* blob = hb_face_reference_blob(result);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    FontSubset subset;
    subset.bytes.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    hb_blob_destroy(blob);
    hb_face_destroy(result);
    const hb_map_t* new_to_old = hb_subset_plan_new_to_old_glyph_mapping(plan);
    unsigned kept = hb_map_get_population(new_to_old);
    for (unsigned n = 0; n < kept; ++n) {
      hb_codepoint_t old = hb_map_get(new_to_old, n);
      if (old != HB_MAP_VALUE_INVALID) subset.old_to_new.emplace(old, n);
    }
    // The result must open as face 0 with the glyphs it claims.
    hb_blob_t* check_blob = hb_blob_create(reinterpret_cast<const char*>(subset.bytes.data()),
                                           static_cast<unsigned>(subset.bytes.size()), HB_MEMORY_MODE_READONLY,
                                           nullptr, nullptr);
    hb_face_t* check = hb_face_create(check_blob, 0);
    bool opens = !subset.bytes.empty() && hb_face_get_glyph_count(check) == kept && kept > 0;
    hb_face_destroy(check);
    hb_blob_destroy(check_blob);
    if (opens) out = std::move(subset);
  }
  hb_subset_plan_destroy(plan);
  return out;
}

}  // namespace lurafe::render
