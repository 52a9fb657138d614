// Font subsets: a face cut down to some glyphs with HarfBuzz's subsetter (no layout closure, so only the
// glyphs asked for and what their outlines need, such as the components of composite glyphs).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "fonts/system.h"

namespace lurafe::render {

struct FontSubset {
  std::vector<std::uint8_t> bytes;
  std::map<std::uint32_t, std::uint32_t> old_to_new;  // every kept glyph, glyph 0 to 0
};

// How a subset is cut: from the file as it is, or from a face prepared for repeated subsetting (made
// once per file, in the background after the file's first subset).
enum class SubsetSource : std::uint8_t { Plain, Preprocessed, Automatic };

// The subset of the face's file holding the glyphs (and what they depend on); none when the subsetter
// fails or its result does not open as a face.
std::optional<FontSubset> subset_face(const fonts::ResolvedFace& face, std::span<const std::uint16_t> glyphs,
                                      SubsetSource source = SubsetSource::Automatic);

// Waits for the background preparation of the face's file, if one runs (tests and benchmarks).
void wait_for_preprocessed(const fonts::ResolvedFace& face);

}  // namespace lurafe::render
