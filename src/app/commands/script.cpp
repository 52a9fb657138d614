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
#include "app/state.h"
#include "base/utf8.h"
#include "page/script.h"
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

}  // namespace

void register_script_commands(CommandTable& table) {
  table.set("choose_script", &choose_script);
  table.set("read_script", &read_script);
}

}  // namespace lurafe::app::commands
