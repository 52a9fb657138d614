// The catalogue's generic containers: the list and box types, the command result wrapper, and the
// shell's channel type, which carries only the type of the messages sent on it.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

constexpr std::string_view kT[] = {"T"};
constexpr std::string_view kTE[] = {"T", "E"};
constexpr std::string_view kTSend[] = {"TSend"};

Definition vec(Registry&) {
  Declared list;
  list.kind = Declared::Kind::Sequence;
  list.args.push_back(generic_parameter("T"));
  return type_definition(std::move(list));
}
Definition box(Registry&) { return type_definition(generic_parameter("T")); }
Definition result(Registry&) {
  return union_of({unnamed_variant("ok", generic_parameter("T")), unnamed_variant("err", generic_parameter("E"))});
}

}  // namespace

const Descriptor kVec{"std::vec", "Vec", "", &vec, kT};
const Descriptor kBox{"std::boxed", "Box", "", &box, kT};
const Descriptor kResult{"std::result", "Result", "", &result, kTE};
// Registered without a definition: it is never built as a record.
const Descriptor kChannel{"lurafe_shell::ipc", "Channel",
                          " A channel handed to a command: the core sends it messages of type `TSend`,\n"
                          " in order; it travels as \"__CHANNEL__:\" and its number.",
                          nullptr, kTSend};

}  // namespace lurafe::wire::types
