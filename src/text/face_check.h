// What shaping and the previews ask of a face: its cache of shape plans, whether its character map covers
// a text, and whether it really draws it. Both checks answer false rather than fail.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <hb.h>

#include "fonts/system.h"

namespace lurafe::text {

// Characters neither check looks at: controls, White_Space, ZWNJ/ZWJ, variation selectors, tags.
bool is_invisible(char32_t cp) noexcept;

// The face's plan for these segment properties and features at its instance's coordinates: reused from
// its cache of 8 (least recently used dropped) or built. The direction must be a defined one.
fonts::HbShapePlan shape_plan(const fonts::ResolvedFace& face, const hb_segment_properties_t& props,
                              std::span<const hb_feature_t> features);
// Plans built so far in this process (benchmarks check that warm shaping builds none).
std::uint64_t shape_plans_built() noexcept;

// Every visible character has a glyph in the face's character map (read on the face's open instance).
bool font_covers_text(const fonts::ResolvedFace& face, std::string_view text);

// The face draws every visible character of the text: not a symbol-encoded face, and each shaped glyph
// (judged by the character starting its cluster) has a box, is not glyph 0, has a non-empty box and an
// outline of at least one segment at the size and the face's coordinates.
bool font_draws_text(const fonts::ResolvedFace& face, std::string_view text, float size);

}  // namespace lurafe::text
