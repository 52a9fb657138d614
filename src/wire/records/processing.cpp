/*
 * Writes job records and task progress as JSON objects, turning the job state and the current
 * stage into lower-case names. Nested notes and block progress are written through their own
 * `write` methods.
 */
#include "wire/records/processing.h"

namespace lurafe::wire {

// Each enumerator has a case. The final return is reached only for a number outside the four,
// which is written as "running".
std::string_view job_state_name(JobState s) noexcept {
  switch (s) {
    case JobState::Running: return "running";
    case JobState::Finished: return "finished";
    case JobState::Failed: return "failed";
    case JobState::Stopped: return "stopped";
  }
  return "running";
}

void JobNote::write(JsonWriter& w) const {
  w.begin_object().field("page", page).field("line", line).field("reason", reason).field("detail", detail).end_object();
}

void BlockProgress::write(JsonWriter& w) const { w.begin_object().field("done", done).field("total", total).end_object(); }

void Job::write(JsonWriter& w) const {
  w.begin_object();
  w.field("id", id);
  w.field("state", job_state_name(state));
  w.field("completed", completed);
  w.field("total", total);
  w.field("page", page);
  // The stage key is always written: it holds the stage's name when one is set and JSON null when
  // the optional is empty.
  w.key("stage");
  if (stage)
    w.string(stage_name(*stage));
  else
    w.null();
  w.field("model", model);
  w.field("pages", pages);
  w.field("error", error);
  w.field("blocked", blocked);
  w.field("over", over);
  w.field("failed", failed);
  w.field("changes", changes);
  w.field("notes", notes);
  w.field("blocks", blocks);
  w.field("follows", follows);
  w.end_object();
}

void TaskProgress::write(JsonWriter& w) const {
  w.begin_object().field("label", label).field("done", done).field("total", total).field("writing", writing).end_object();
}

}  // namespace lurafe::wire
