#include "app/startup.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app/app_log.h"
#include "app/state.h"
#include "base/panic.h"

namespace lurafe::app {

namespace {

constexpr std::string_view kTarget = "lurafe_app::app";

runtime::Task<Result<void, Error>> locate_detector_model(StartupContext& ctx) {
  auto path = detector_model_path(std::getenv("LURAFE_DETECTOR_MODEL"), resource_folder());
  if (!path) co_return unexpected(std::move(path).error());
  ctx.detector_model = std::move(path).value();
  co_return Result<void, Error>{};
}

// Looks at the open project under its lock, for the desktop runtime, and lets go at once.
runtime::Task<Result<void, Error>> read_open_project(StartupContext& ctx) {
  auto current = ctx.app.states().try_get<CurrentProject>();
  if (current) {
    auto guard = co_await current->slot.lock();
    (void)*guard;
  }
  co_return Result<void, Error>{};
}

}  // namespace

Result<std::filesystem::path, Error> resource_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected(Error("the executable's path is unknown", Error(ec.message())));
  return exe.parent_path();
}

Result<std::filesystem::path, Error> detector_model_path(const char* env_value,
                                                         const Result<std::filesystem::path, Error>& resources) {
  if (env_value != nullptr) return std::filesystem::path(env_value);
  if (!resources) return unexpected(Error("failed to locate the app's resources", resources.error()));
  return *resources / "models" / "detector.onnx";
}

std::vector<StartupStep> startup_steps() {
  using K = StartupStep::Kind;
  return {
      {K::Fatal, {}, locate_detector_model},
      // The service gateway, saved sign-in, glossaries, settings, service context and pipeline gate are
      // added here by the subsystems that own them.
      {K::Fatal, {}, read_open_project},
      // The desktop canvas runtime's initialisation follows here.
  };
}

runtime::Task<void> run_startup(AppHandle& app, std::vector<StartupStep> steps, FatalHandler on_fatal) {
  StartupContext ctx{app, {}};
  for (auto& step : steps) {
    auto outcome = co_await step.run(ctx);
    if (outcome) continue;
    if (step.kind == StartupStep::Kind::Warning) {
      app_log(LogLevel::Warn, kTarget, step.warning, {{"error", outcome.error().message()}});
      continue;
    }
    std::string message = fmt::format("failed to initialize the desktop runtime: {}", outcome.error().to_string());
    if (on_fatal) on_fatal(message);
    else panic(message);
    co_return;
  }
  app.state<Initialization>().gate.open();
}

}  // namespace lurafe::app
