// The steps of SceneState::from_stored, timed for whoever asks on the rebuilding thread (the open's own
// accounting): while a RebuildStepsScope lives, each rebuild on its thread adds its steps' milliseconds
// to the scope's record.
#pragma once

namespace lurafe::scene {

struct RebuildSteps {
  double pages_ms = 0;      // the pages' entity nodes, their components, children lists and indexes
  double relations_ms = 0;  // the relation records and their endpoints
  double maps_ms = 0;       // the state's persistent maps built from the placed records
  double validate_ms = 0;   // the whole-state check

  double rebuild_ms() const noexcept { return pages_ms + relations_ms + maps_ms; }
};

class RebuildStepsScope {
 public:
  explicit RebuildStepsScope(RebuildSteps& into) noexcept;
  ~RebuildStepsScope();
  RebuildStepsScope(const RebuildStepsScope&) = delete;
  RebuildStepsScope& operator=(const RebuildStepsScope&) = delete;

  // The record of the innermost scope on this thread, or null.
  static RebuildSteps* current() noexcept;

 private:
  RebuildSteps* previous_;
};

}  // namespace lurafe::scene
