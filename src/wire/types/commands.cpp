// The command error and the progress record of the long file tasks.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

// Whatever the error holds (message and causes), the interface sees one string.
Definition error(Registry&) {
  ContainerAttributes a;
  a.type_override = true;
  return type_definition(text(), a);
}

Definition task_progress(Registry&) {
  return record({field("label", text(), " The file being read or written."), overridden("done", f64()),
                 overridden("total", f64(), " Pages known so far; 0 while unknown."),
                 field("writing", boolean(), " Every page is done; the file is being written.")});
}

}  // namespace

const Descriptor kError{"lurafe_app::commands", "Error", "", &error};
const Descriptor kTaskProgress{"lurafe_app::commands", "TaskProgress",
                               " How far a long task (import, export) has got, for its progress bar.", &task_progress};

}  // namespace lurafe::wire::types
