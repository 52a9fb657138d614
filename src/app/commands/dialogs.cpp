// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/dialogs.h"

#include <utility>

#include "runtime/pool.h"

namespace lurafe::app::commands {
namespace fs = std::filesystem;

namespace {

// Looks up the registered `Dialogs` state; a missing state and an empty backend pointer give the
// same error, so no chooser ever calls through a null backend.
Result<std::shared_ptr<shell::FileDialogs>, Error> backend(AppHandle& app) {
  auto dialogs = app.states().try_get<Dialogs>();
  if (!dialogs || !dialogs->backend) return unexpected(Error("the file dialogs are unavailable"));
  return dialogs->backend;
}

}  // namespace

runtime::Task<Result<std::optional<std::vector<fs::path>>, Error>> choose_files(AppHandle& app,
                                                                                shell::FileRequest request) {
  auto dialogs = backend(app);
  if (!dialogs) co_return unexpected(std::move(dialogs).error());
  // The lambda holds its own copy of the shared backend pointer and takes the request by move, so
  // both stay alive on the blocking pool while this coroutine is suspended awaiting the reader's
  // answer.
  auto pick = [d = *dialogs, request = std::move(request)] { return d->pick_files(request); };
  co_return co_await runtime::blocking(std::move(pick));
}

runtime::Task<Result<std::optional<fs::path>, Error>> choose_folder(AppHandle& app) {
  auto dialogs = backend(app);
  if (!dialogs) co_return unexpected(std::move(dialogs).error());
  // No request here: the folder chooser takes no arguments, so only the backend pointer is
  // captured.
  auto pick = [d = *dialogs] { return d->pick_folder(); };
  co_return co_await runtime::blocking(std::move(pick));
}

runtime::Task<Result<std::optional<fs::path>, Error>> choose_save_file(AppHandle& app, shell::SaveRequest request) {
  auto dialogs = backend(app);
  if (!dialogs) co_return unexpected(std::move(dialogs).error());
  // Same shape as `choose_files`; a cancelled save dialog comes back as an empty optional, not as
  // an error.
  auto pick = [d = *dialogs, request = std::move(request)] { return d->save_file(request); };
  co_return co_await runtime::blocking(std::move(pick));
}

}  // namespace lurafe::app::commands
