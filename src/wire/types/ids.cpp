// The identifiers: the UUID text, the scene's entity id over it and the project revision, a 64-bit
// count the bindings see as a plain number.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

Definition uuid(Registry&) {
  ContainerAttributes a;
  a.type_override = true;  // 16 bytes, travelling as their hyphenated text
  return type_definition(text(), a);
}
Definition entity_id(Registry& r) { return newtype(field("", r.reference(kUuid)), transparent()); }
Definition revision(Registry&) { return newtype(overridden("", f64()), transparent()); }

}  // namespace

const Descriptor kUuid{"uuid", "Uuid", "", &uuid};
const Descriptor kEntityId{"lurafe_scene::id", "EntityId", "", &entity_id};
const Descriptor kRevision{"lurafe_storage::ids", "Revision", "", &revision};

}  // namespace lurafe::wire::types
