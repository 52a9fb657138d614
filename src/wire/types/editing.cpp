// One typography change of `set_typography`.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

// Names the layer by entity id and carries a whole Typography record, in which almost every field
// is optional.
Definition typography_update(Registry& r) {
  return record({field("layer", r.reference(kEntityId)), field("typography", r.reference(kTypography))});
}

}  // namespace

const Descriptor kTypographyUpdate{"lurafe_app::commands::editing", "TypographyUpdate", "", &typography_update};

}  // namespace lurafe::wire::types
