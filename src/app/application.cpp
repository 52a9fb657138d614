// The application builder and its setup hook: the shell's plugins in their order, the dispatcher as the
// command handler, the access list in front of module calls, the process-wide state objects, the main
// window and the start-up task.
#include "app/application.h"

#include <memory>

#include <fmt/format.h>

#include "app/app_log.h"
#include "app/assets.h"
#include "app/call.h"
#include "app/capabilities.h"
#include "app/commands/dialogs.h"
#include "app/config.h"
#include "app/commands/fonts.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/state.h"
#include "runtime/runtime.h"
#include "runtime/state.h"
#include "shell/folders.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "wire/catalogue.h"

namespace lurafe::app {

struct GeneratedContext {
  shell::AssetTable assets;
  shell::ShellConfig config;
  PackageInfo package;
};

void GeneratedContextDeleter::operator()(GeneratedContext* context) const noexcept { delete context; }

GeneratedContextPtr build_generated_context() {
  GeneratedContextPtr context(new GeneratedContext{});
  context->assets = shell::AssetTable(embedded_assets());
  context->config = application_config(&context->assets);
  return context;
}

namespace {

// What lives as long as the process: commands and the start-up task may still run on the shell's
// runtime while the main loop winds down, so nothing they reach is destroyed with run_application's
// frame.
struct Process {
  runtime::StateRegistry states;
  AppHandle app{states, runtime::shell_runtime().executor()};
  Dispatcher dispatcher{app, command_bodies()};
  AccessList access;
};

Process& process() {
  static Process* p = new Process();
  return *p;
}

Result<void, Error> setup(shell::Shell& sh, AppHandle& app) {
  auto& states = app.states();
  app.set_shell(&sh);
  app.set_channels(sh.channels());

  states.manage(std::make_shared<CurrentProject>());
  auto library = ProjectLibrary::make_root();
  if (!library) return unexpected(std::move(library).error());
  states.manage(std::make_shared<ProjectLibrary>(std::move(library).value()));
  states.manage(std::make_shared<Processing>());
  states.manage(std::make_shared<CanvasChannel>());
  states.manage(std::make_shared<JobChannel>());
  states.manage(std::make_shared<ProjectChannel>());
  states.manage(std::make_shared<Initialization>());
  states.manage(std::make_shared<PendingImport>());
  states.manage(std::make_shared<commands::Dialogs>(commands::Dialogs{shell::zenity_dialogs()}));

  // Without an application-data folder there is no fonts folder; the start goes on.
  std::optional<std::filesystem::path> fonts_folder;
  if (auto roaming = shell::roaming_app_data_folder(sh.config().identifier)) fonts_folder = *roaming / "fonts";
  auto font_system = std::make_shared<fonts::FontSystem>(fonts::starting_font_set(fonts_folder), fonts_folder);
  auto desktop = Desktop::create(font_system, app.executor());
  if (!desktop) return unexpected(Error(desktop.error()).context("failed to start the page renderer"));
  states.manage(std::move(desktop).value());
  commands::install_font_provisioning(app);
  // The font set refresh runs beside the rest of the start, once per process.
  commands::start_font_set_refresh(app, sh.config().version);

  const shell::WindowConfig* entry = nullptr;
  for (const auto& w : sh.config().windows) {
    if (w.label == kMainWindow) {
      entry = &w;
      break;
    }
  }
  if (entry == nullptr) return unexpected(Error("the main window's configuration is unavailable"));
  auto window = sh.create_window(*entry);
  if (!window) return unexpected(std::move(window).error().context("failed to create the main window"));
  if (auto r = (*window)->show(); !r) return unexpected(std::move(r).error().context("failed to show the main window"));
  if (auto r = (*window)->focus(); !r)
    return unexpected(std::move(r).error().context("failed to focus the main window"));

  runtime::spawn(app.executor(), run_startup(app, startup_steps()));
  return {};
}

}  // namespace

Result<void, Error> run_application(const GeneratedContext& context) {
  Process& p = process();
  // The catalogue is built from the same command set the handler serves, once, before the event loop,
  // filling the type registry; both are held, never read, until the run ends.
  wire::types::Registry types;
  auto catalogue = wire::command_list(types);

  shell::Builder builder;
  builder.plugin(shell::log_plugin())
      .plugin(shell::single_instance_plugin())  // a second launch brings "main" forward
      .plugin(shell::window_state_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::updater_plugin())
      .invoke_handler(&p.dispatcher)
      .access_check(&p.access)
      .setup([&p](shell::Shell& sh) { return setup(sh, p.app); })
      .on_exit([&p](shell::Shell&) { processing::cancel_all_on_exit(p.app); });
  auto code = builder.run(context.config);
  if (!code) return unexpected(std::move(code).error());
  if (*code != 0) return unexpected(Error(fmt::format("the application ended with exit code {}", *code)));
  return {};
}

}  // namespace lurafe::app
