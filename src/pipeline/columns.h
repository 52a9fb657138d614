// The default lettering of a block the reading stage found: where a translation lettered into the block
// starts from.
#pragma once

#include <string_view>

#include "page/raster.h"
#include "scene/stored/layers.h"
#include "scene/stored/origin.h"

namespace lurafe::columns {

// The default typography of `box` on the cleaned page (`typeset::default_typography`) stamped with
// `stamp`: the family the reader's settings give for `key` (a language tag), else the built-in
// dialogue family for it; weight 700; `in_bubble` passed on unchanged. Never fails.
scene::Typography analyse_block(const page::Gray8& page, page::PageRect box, bool in_bubble, std::string_view key,
                                scene::Origin stamp);

}  // namespace lurafe::columns
