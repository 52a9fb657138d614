// The job record with its state, identifier, notes and block progress.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

constexpr std::string_view kModule = "lurafe_app::commands::processing";

Definition job(Registry& r) {
  // Returns a new list-of-EntityId definition each time it is called, once for each of the four
  // id-list fields below.
  auto ids = [&] { return r.list_of(r.reference(kEntityId)); };
  // id, state, completed, total, changes, notes and the four id lists are always present; page,
  // stage, model, error, blocks and follows are optional. The counts go through overridden with
  // f64.
  return record({
      field("id", r.reference(kJobId)),
      field("state", r.reference(kJobState)),
      overridden("completed", f64()),
      overridden("total", f64()),
      field("page", opt(r.reference(kEntityId)), " The page of the latest stage event (loaded, finished or skipped)."),
      field("stage", opt(r.reference(kStage))),
      field("model", opt(text())),
      field("pages", ids(),
            " The pages in hand: a stage of theirs has started and not every stage\n"
            " of theirs is over. What the project page shows as translating."),
      field("error", opt(text())),
      field("blocked", ids(), " Pages the content check refused; marked and skipped, the run went on."),
      field("over", ids(),
            " Pages the server priced over the allowance; marked with their\n"
            " price and skipped, the run went on: the reader handles them by hand."),
      field("failed", ids(),
            " Pages that kept failing (the provider or the network); skipped, the\n"
            " run went on. `error` says why the first one failed."),
      overridden("changes", f64(),
                 " How many times the run changed the project. None when it ended: the\n"
                 " pages are as they were, and `notes` say why."),
      field("notes", r.list_of(r.reference(kJobNote)), " Why the run left a page, or one of its lines, as it was."),
      field("blocks", opt(r.reference(kBlockProgress)), " A retouch's blocks: how many have come back, of how many."),
      field("follows", opt(r.reference(kJobId)),
            " The run this one follows (a boxed line read, then its page cleaned\n"
            " and lettered): its card follows both."),
  });
}

// Four states in snake_case, like Stage.
Definition job_state(Registry&) { return names({"Running", "Finished", "Failed", "Stopped"}, snake_case()); }
// Same shape as EntityId in ids.cpp, a transparent newtype over the Uuid reference, so a JobId and
// an EntityId travel alike.
Definition job_id(Registry& r) { return newtype(field("", r.reference(kUuid)), transparent()); }

// page is required and line optional; reason is plain text, not a names() enumeration, with its
// values listed in the doc.
Definition job_note(Registry& r) {
  return record({field("page", r.reference(kEntityId)),
                 field("line", opt(r.reference(kEntityId)),
                       " The line's text layer, when the note is about one line; a block's\n"
                       " text region, when it is about a block."),
                 field("reason", text(),
                       " `no_text`, `no_area`, `block_refunded` or `block_used`\n"
                       " (`lurafe_pipeline::Reason`)."),
                 field("detail", opt(text()), " The error's own text, when there was one.")});
}

// Two f64 counts through overridden; Job holds this as its optional blocks field.
Definition block_progress(Registry&) { return record({overridden("done", f64()), overridden("total", f64())}); }

}  // namespace

// Job's follows field refers back to JobId, so one job record can point at another.
const Descriptor kJob{kModule, "Job", "", &job};
const Descriptor kJobState{kModule, "JobState", "", &job_state};
const Descriptor kJobId{kModule, "JobId", "", &job_id};
const Descriptor kJobNote{kModule, "JobNote", "", &job_note};
const Descriptor kBlockProgress{kModule, "BlockProgress", "", &block_progress};

}  // namespace lurafe::wire::types
