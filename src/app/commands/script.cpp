// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/script.h"

#include <filesystem>
#include <string>
#include <utility>

#include "app/call.h"
#include "app/commands/common.h"
#include "app/commands/dialogs.h"
#include "app/commands/processing.h"
#include "app/state.h"
#include "base/utf8.h"
#include "page/script.h"
#include "pipeline/script_placement.h"
#include "runtime/pool.h"
#include "wire/json_writer.h"

namespace lurafe::app::commands {

namespace {

runtime::Task<shell::IpcReply> choose_script(Call& call) {
  shell::FileRequest request{shell::script_filters(), false};
  auto choosing = choose_files(call.handle(), std::move(request));  // a named task: g++ 12 destroys a
  auto chosen = co_await std::move(choosing);                        // temporary of a co_await twice
  if (!chosen) co_return error_reply(chosen.error());
  if (!*chosen || (*chosen)->empty()) co_return null_reply();
  co_return text_reply(wire::to_json_text(utf8::lossy((*chosen)->front().string())));
}

runtime::Task<shell::IpcReply> read_script(Call& call) {
  const std::string path = LURAFE_ARG(call.arg<std::string>("path"));
  AppHandle& app = call.handle();
  // The file first: an unreadable one fails the same way whether or not a project is open.
  auto read = [path] { return page::script::read_script_text(std::filesystem::path(path)); };
  auto file = co_await runtime::blocking(std::move(read));
  if (!file) co_return error_reply(file.error());

  session::SnapshotPtr snapshot;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    snapshot = (*guard)->session.current_snapshot();
  }
  const std::vector<page::script::ProjectPage> pages = page::script::project_pages(*snapshot);
  const wire::ScriptSummary summary = page::script::summarize(*file, pages);
  co_return text_reply(wire::to_json_text(summary, 256 + 8 * summary.missing.size()));
}

// Letters the volume's pages from a script: one job over the pages the script has lines for, which
// segments them, places the lines and cleans and letters them. The command writes nothing itself.
runtime::Task<shell::IpcReply> import_script(Call& call) {
  const std::string path = LURAFE_ARG(call.arg<std::string>("path"));
  std::string day = LURAFE_ARG(call.arg<std::string>("day"));
  AppHandle& app = call.handle();
  // A running job is reported before a bad file, and a bad file before a missing project.
  if (auto idle = processing::ensure_idle(app); !idle) co_return error_reply(idle.error());
  auto read = [path] { return page::script::read_script_text(std::filesystem::path(path)); };
  auto file = co_await runtime::blocking(std::move(read));
  if (!file) co_return error_reply(file.error());
  const std::optional<page::script::Script> script = page::script::parse(file->text);
  if (!script) co_return error_reply(Error("no page numbers found in this file"));

  session::SnapshotPtr snapshot;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    snapshot = (*guard)->session.current_snapshot();
  }
  page::script::ScriptMatch match = page::script::match_script_pages(*snapshot, *script);
  if (match.lines_by_page.empty()) co_return error_reply(Error("the script has no lines for this volume's pages"));
  std::vector<record::EntityId> pages;
  for (const record::EntityId& page : snapshot->state().page_order())
    if (match.lines_by_page.contains(page)) pages.push_back(page);

  auto placement = std::make_shared<pipeline::ScriptPlacement>();
  placement->file = std::move(file->file);
  placement->day = std::move(day);
  placement->pages = std::make_shared<const std::map<record::EntityId, std::vector<page::script::ScriptLine>>>(
      std::move(match.lines_by_page));
  // Named first: g++ 12 destroys a temporary argument of a coroutine call twice.
  processing::JobRequest request = processing::presets::import_script(std::move(pages), std::move(placement));
  auto start = processing::start_job(app, std::move(request));
  auto job = co_await std::move(start);
  if (!job) co_return error_reply(job.error());
  co_return text_reply(wire::to_json_text(*job, 40));
}

}  // namespace

void register_script_commands(CommandTable& table) {
  table.set("choose_script", &choose_script);
  table.set("read_script", &read_script);
  table.set("import_script", &import_script);
}

}  // namespace lurafe::app::commands
