#include "app/startup.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app/app_log.h"
#include "app/commands/webtoon.h"
#include "app/config.h"
#include "app/pipeline_setup.h"
#include "app/state.h"
#include "base/panic.h"
#include "cloud/account.h"
#include "cloud/context.h"
#include "cloud/token.h"
#include "runtime/pool.h"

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

// The canvas starts from the absence of a frame: its first state is generation 1 without a page.
runtime::Task<Result<void, Error>> clear_canvas(StartupContext& ctx) {
  if (auto desktop = ctx.app.states().try_get<Desktop>()) co_await desktop->clear_canvas();
  co_return Result<void, Error>{};
}

// The Gateway with the saved sign-in in it, inside a new service context. A saved sign-in that cannot
// be read is a warning: the reader signs in again on a fresh Gateway.
runtime::Task<Result<void, Error>> build_service_gateway(StartupContext& ctx) {
  auto built = cloud::Gateway::create(kVersion);
  if (!built) co_return unexpected(std::move(built).error());
  // The token file is read before anyone shares the Gateway. Named first: g++ 12 destroys a temporary
  // argument of a coroutine call twice.
  auto load = [gateway = std::move(built).value()]() mutable { return cloud::load_stored_token(std::move(gateway)); };
  auto loaded = co_await runtime::blocking(std::move(load));
  if (!loaded) {
    app_log(LogLevel::Warn, kTarget, "could not read the saved sign-in; signing in again",
            {{"error", loaded.error().message()}});
    auto fresh = cloud::Gateway::create(kVersion);
    if (!fresh) co_return unexpected(std::move(fresh).error());
    ctx.service = std::make_shared<cloud::LurafeContext>(std::move(fresh).value(), ctx.detector_model);
  } else {
    ctx.service = std::make_shared<cloud::LurafeContext>(std::move(loaded).value(), ctx.detector_model);
  }
  co_return Result<void, Error>{};
}

runtime::Task<Result<void, Error>> load_glossaries(StartupContext& ctx) {
  auto path = cloud::app_data_path("glossaries.json");
  if (!path) co_return unexpected(std::move(path).error());
  // Named first: g++ 12 destroys a temporary argument of a coroutine call twice.
  auto load = [service = ctx.service.get(), p = std::move(path).value()]() mutable {
    service->load_glossaries(std::move(p));
  };
  co_await runtime::blocking(std::move(load));
  co_return Result<void, Error>{};
}

runtime::Task<Result<void, Error>> load_reader_settings(StartupContext& ctx) {
  auto path = cloud::app_data_path("settings.json");
  if (!path) co_return unexpected(std::move(path).error());
  std::filesystem::path file = std::move(path).value();
  co_await ctx.service->load_settings(std::move(file));
  co_return Result<void, Error>{};
}

runtime::Task<Result<void, Error>> install_service_context(StartupContext& ctx) {
  if (auto installed = cloud::LurafeContext::install(ctx.service); !installed)
    co_return unexpected(std::move(installed).error());
  ctx.app.states().manage(std::make_shared<cloud::AccountState>(ctx.service));
  // The webtoon cutter's text detector: the context's detector pair, loaded on first use.
  ctx.app.states().manage(commands::make_strip_text_detector(ctx.service));
  co_return Result<void, Error>{};
}

}  // namespace

std::vector<StartupStep> service_startup_steps() {
  using K = StartupStep::Kind;
  return {
      {K::Fatal, {}, build_service_gateway},
      {K::Warning, "glossaries are not kept", load_glossaries},
      {K::Warning, "the reader's settings are not kept", load_reader_settings},
      {K::Fatal, {}, install_service_context},
  };
}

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
  std::vector<StartupStep> steps{{K::Fatal, {}, locate_detector_model}};
  for (StartupStep& step : service_startup_steps()) steps.push_back(std::move(step));
  // The pipeline, with the stage resources the service side has made ready.
  steps.push_back({K::Fatal, {}, register_pipeline});
  steps.push_back({K::Fatal, {}, read_open_project});
  steps.push_back({K::Fatal, {}, clear_canvas});
  return steps;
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
