/*
 * Routes each command the page sends to the body registered for its catalogue position.
 * `command_bodies` fills a `CommandTable` by calling every family's register function, and each
 * `set` resolves a name to its slot through `wire::find_command`. `Dispatcher::handle` matches the
 * name and answers the timing report itself through the timing sink. For other commands, it drops
 * the body when no page argument is declared and spawns `run_call` on the app's executor. That
 * task builds a `Call`, awaits the body and sends the reply through the responder. A name that is
 * unknown or has an empty slot returns false, so the caller answers it.
 */
#include "app/dispatcher.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/panic.h"
#include "runtime/runtime.h"
#include <fmt/format.h>

#include "app/app_log.h"
#include "app/commands/account.h"
#include "app/commands/canvas.h"
#include "app/commands/canvas_edits.h"
#include "app/commands/editing.h"
#include "app/commands/fonts.h"
#include "app/commands/glossaries.h"
#include "app/commands/import.h"
#include "app/commands/language.h"
#include "app/commands/lifecycle.h"
#include "app/commands/output.h"
#include "app/commands/pages.h"
#include "app/commands/processing.h"
#include "app/commands/project_context.h"
#include "app/commands/script.h"
#include "app/commands/settings.h"
#include "app/commands/webtoon.h"

namespace lurafe::app {

namespace {

// Catalogue position that `handle` answers synchronously instead of spawning; its `label` and
// `detail` arguments go to the timing sink.
constexpr std::size_t kReportTiming = 41;

// The parameters are taken by value, so the coroutine frame owns the request and responder after
// `handle` has already returned.
runtime::Task<void> run_call(CommandBody body, shell::IpcRequest request, shell::Responder responder,
                             AppHandle* app) {
  Call call(std::move(request), *app);
  shell::IpcReply reply = co_await body(call);
  responder.send(std::move(reply));
}

// Whether the catalogue declares any argument the page sends (injected ones never travel).
bool takes_page_arguments(std::size_t index) {
  // Stops at the first argument that is not injected, so an entry with no arguments or only
  // injected ones yields false.
  for (const auto& a : wire::command_specs()[index].arguments)
    if (!a.injected) return true;
  return false;
}

}  // namespace

// Setting the same name twice overwrites the earlier body, so the order of registration in
// `command_bodies` decides which body is kept.
void CommandTable::set(std::string_view name, CommandBody body) {
  auto index = wire::find_command(name);
  if (!index) panic(fmt::format("no interface command is named {}", name));
  bodies_[*index] = body;
}

// Counts only filled slots; a default table gives 0.
std::size_t CommandTable::size() const {
  std::size_t n = 0;
  for (auto b : bodies_) n += b != nullptr;
  return n;
}

CommandTable command_bodies() {
  CommandTable table;
  // Each command family adds its bodies here as it is built.
  commands::register_lifecycle_commands(table);
  commands::register_settings_commands(table);
  commands::register_pages_commands(table);
  commands::register_import_commands(table);
  commands::register_output_commands(table);
  commands::register_webtoon_commands(table);
  commands::register_script_commands(table);
  commands::register_language_commands(table);
  commands::register_fonts_commands(table);
  commands::register_account_commands(table);
  commands::register_glossary_commands(table);
  commands::register_project_context_commands(table);
  commands::register_processing_commands(table);
  commands::register_editing_commands(table);
  commands::register_canvas_gesture_commands(table);
  commands::register_canvas_line_commands(table);
  commands::register_canvas_priced_commands(table);
  commands::register_canvas_commands(table);
  return table;
}

// Default sink of `Dispatcher`: each report becomes one Info entry with `label` and `detail`
// fields.
void log_ui_timing(std::string_view label, std::string_view detail) {
  // Written plain (not quoted); app_log escapes control characters.
  app_log(LogLevel::Info, "ui", "timing", {{"label", std::string(label)}, {"detail", std::string(detail)}});
}

bool Dispatcher::handle(shell::IpcRequest request, shell::Responder responder) {
  auto index = match(request.command);
  // False leaves the answer to the caller; the shell then replies that the command was not found.
  if (!index) return false;
  if (*index == kReportTiming) {
    wire::CallArgs args(request.command, std::move(request.body), request.raw_body);
    auto label = args.required<std::string>("label");
    // `label` is checked before `detail`, so a body missing both reports only `label`; returning
    // true marks the call as already answered.
    if (!label) {
      responder.send(shell::IpcReply::error(std::move(label).error()));
      return true;
    }
    auto detail = args.required<std::string>("detail");
    if (!detail) {
      responder.send(shell::IpcReply::error(std::move(detail).error()));
      return true;
    }
    // An empty sink skips recording, but the page still receives a null reply.
    if (timing_) timing_(*label, *detail);
    responder.send(shell::IpcReply::null());
    return true;
  }
  // A name in the catalogue whose family did not register a body is refused exactly like an
  // unknown name.
  CommandBody body = table_.body(*index);
  if (body == nullptr) return false;
  // Nothing reads the body of a command without arguments: it is neither parsed nor kept for the call.
  if (!takes_page_arguments(*index)) std::string().swap(request.body);
  // Spawning returns immediately; the reply is sent later from the executor, so overlapping calls
  // each complete on their own.
  runtime::spawn(app_.executor(), run_call(body, std::move(request), std::move(responder), &app_));
  return true;
}

}  // namespace lurafe::app
