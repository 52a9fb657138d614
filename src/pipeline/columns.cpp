#include "pipeline/columns.h"

#include <utility>

#include "cloud/context.h"
#include "page/typeset.h"

namespace lurafe::columns {

scene::Typography analyse_block(const page::Gray8& page, page::PageRect box, bool in_bubble, std::string_view key,
                                scene::Origin stamp) {
  constexpr std::uint16_t kBlockWeight = 700;
  scene::Typography t = page::typeset::default_typography(page, box, in_bubble,
                                                          cloud::LurafeContext::with_settings(key), kBlockWeight);
  t.origin = std::move(stamp);
  return t;
}

}  // namespace lurafe::columns
