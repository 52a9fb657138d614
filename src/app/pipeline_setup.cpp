// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "app/pipeline_setup.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pipeline/run.h"
#include "pipeline/stages/service/service_steps.h"
#include "pipeline/stages/table.h"
#include "scene/state/edit.h"
#include "runtime/runtime.h"

namespace lurafe::app {

namespace {

#ifdef LURAFE_TEST_HOOKS
// Test builds: LURAFE_TEST_STAGES="skip" makes every stage find nothing to do; "empty" makes every stage
// run and change nothing; "wait:<ms>" the same after waiting that long (ending early once the job is
// stopped), so that a job can be watched and stopped from the interface.
class ScriptedStage final : public pipeline::StageRunner {
 public:
  ScriptedStage(bool skip, std::chrono::milliseconds wait) : skip_(skip), wait_(wait) {}
  std::string_view name() const override { return "lurafe"; }
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const pipeline::StageContext&) const override {
    return skip_;
  }
  runtime::Task<Result<pipeline::StageOutput, Error>> run(pipeline::StageResourcesPtr,
                                                          pipeline::StageContext context) const override {
    const auto until = std::chrono::steady_clock::now() + wait_;
    while (std::chrono::steady_clock::now() < until && !context.is_cancelled())
      co_await runtime::sleep_for(std::chrono::milliseconds(10));
    auto patch = scene::SceneEdit::finish(context.snapshot->edit());
    if (!patch) co_return unexpected(patch.error().to_error());
    co_return pipeline::StageOutput{std::move(patch).value()};
  }

 private:
  bool skip_;
  std::chrono::milliseconds wait_;
};

std::shared_ptr<const pipeline::StageRunner> scripted_stage(std::string_view spec) {
  if (spec == "skip") return std::make_shared<ScriptedStage>(true, std::chrono::milliseconds(0));
  if (spec == "empty") return std::make_shared<ScriptedStage>(false, std::chrono::milliseconds(0));
  if (spec.starts_with("wait:")) {
    const std::string_view digits = spec.substr(5);
    unsigned ms = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ec == std::errc() && end == digits.data() + digits.size() && ms <= 600000)
      return std::make_shared<ScriptedStage>(false, std::chrono::milliseconds(ms));
  }
  return nullptr;
}
#endif

}  // namespace

std::shared_ptr<pipeline::Pipeline> make_pipeline(StartupContext& ctx) {
  (void)ctx;
  // The stages reach the service through the installed service context.
  std::shared_ptr<const pipeline::StageTable> table = pipeline::stages::make_stage_table();
#ifdef LURAFE_TEST_HOOKS
  if (const char* spec = std::getenv("LURAFE_TEST_STAGES"); spec != nullptr && *spec != '\0') {
    if (auto stage = scripted_stage(spec)) {
      auto scripted = std::make_shared<pipeline::StageTable>();
      for (auto& slot : *scripted) slot = stage;
      table = std::move(scripted);
    }
  }
#endif
  return std::make_shared<pipeline::Pipeline>(
      pipeline::stages::make_stage_resources(pipeline::stages::service::make_service_steps()), std::move(table));
}

runtime::Task<Result<void, Error>> register_pipeline(StartupContext& ctx) {
  ctx.app.states().manage(make_pipeline(ctx));
  co_return Result<void, Error>{};
}

}  // namespace lurafe::app
