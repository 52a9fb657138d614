// The hyphenation patterns built into the program (UTF-8), by language; empty for a language without them.
#pragma once

#include <cstdint>
#include <span>

#include "text/line_break.h"

namespace lurafe::text::segment {

std::span<const std::uint8_t> embedded_hyphen_patterns(HyphenationLanguage language) noexcept;

}  // namespace lurafe::text::segment
