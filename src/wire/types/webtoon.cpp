// The cut of a webtoon strip.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

// `pages` is declared through overridden, as an f64 with no description, unlike the two fields
// after it.
Definition webtoon_preview(Registry& r) {
  return record({overridden("pages", f64()),
                 field("ratios", r.list_of(f64()), " Each page's height over the strip's width, for the preview tiles."),
                 field("gutter", boolean(),
                       " False: no blank space between panels anywhere (the strip is cut where\n"
                       " least is drawn).")});
}

}  // namespace

// With an empty description, doc_comment returns empty text, so the export gets no JSDoc block.
const Descriptor kWebtoonPreview{"lurafe_app::commands::webtoon", "WebtoonPreview", "", &webtoon_preview};

}  // namespace lurafe::wire::types
