// The open project's translation context as the side card shows it.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

Definition project_context_view(Registry& r) {
  return record({field("story", r.reference(kStory)), field("notes", text()), field("size", r.reference(kContextSize))});
}

}  // namespace

const Descriptor kProjectContextView{"lurafe_app::commands::context", "ProjectContextView",
                                     " The open project's story and characters, its notes for the translator,\n"
                                     " and what the translator gets (the side card).",
                                     &project_context_view};

}  // namespace lurafe::wire::types
