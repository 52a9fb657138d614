// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/lifecycle.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "library/page_summary.h"
#include "library/project_folders.h"
#include "library/shelf.h"
#include "library/stats.h"
#include "library/summary.h"
#include "log/log.h"
#include "runtime/pool.h"
#include "session/project_name.h"
#include "wire/records/results.h"

namespace lurafe::app::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "lurafe_app::commands::lifecycle";

// Cancels and forgets every job of the previous project; their tasks end at their next check and send
// nothing more.
void stop_jobs(AppHandle& app) { processing::cancel_all(app); }

fs::path library_root(AppHandle& app) { return app.state<ProjectLibrary>().root; }

runtime::Task<Result<void, Error>> switch_unlocked(AppHandle& app, OpenProject project) {
  const std::string info = project_info(project);
  const session::SnapshotPtr snapshot = project.session.current_snapshot();
  const std::optional<record::EntityId> active = project.active_page;
  const std::string language = project.edition.text;

  stop_jobs(app);
  std::optional<OpenProject> previous;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    previous = std::move(*guard);
    guard->emplace(std::move(project));
  }

  Desktop& canvas = desktop(app);
  if (auto fonts = co_await canvas.download_font(language); !fonts)
    log::warn(kTarget, fonts.error().to_string());
  canvas.set_language(language);
  // Frames are known by page and revision, which a copy of the same project folder shares: nothing
  // rendered for the previous project may be shown for this one.
  co_await canvas.forget_frames();
  auto shown = co_await canvas.show_page(snapshot, active);
  if (!shown) co_return unexpected(std::move(shown).error());  // the previous project goes unsummarized

  const wire::CanvasState state = canvas.canvas_state();
  if (previous) co_await project::summarize_project(library_root(app), std::move(*previous));
  push_canvas(app, state);
  push_project(app, info);
  co_return Result<void, Error>{};
}

// Whether two paths name one folder: the same path, or the same directory on disk.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The close shared by close, delete and rename. With `only_in`, the project is taken only while it is
// still the one of that folder (the lock may have been let go since the caller looked). True when a
// project was taken.
runtime::Task<bool> close_unlocked(AppHandle& app, std::optional<fs::path> only_in = std::nullopt) {
  stop_jobs(app);
  std::optional<OpenProject> taken;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (*guard && (!only_in || same_folder((*guard)->folder(), *only_in))) {
      taken = std::move(*guard);
      guard->reset();
    }
  }
  Desktop& canvas = desktop(app);
  co_await canvas.clear_canvas();
  const wire::CanvasState state = canvas.canvas_state();
  const bool was_taken = taken.has_value();
  if (taken) co_await project::summarize_project(library_root(app), std::move(*taken));
  push_canvas(app, state);
  push_project(app, std::nullopt);
  co_return was_taken;
}

// The open project's folder, read under the lock and let go at once.
runtime::Task<std::optional<fs::path>> open_folder(AppHandle& app) {
  auto guard = co_await app.state<CurrentProject>().slot.lock();
  if (!*guard) co_return std::nullopt;
  co_return (*guard)->folder();
}

runtime::Task<shell::IpcReply> subscribe(Call& call) {
  shell::Channel on_canvas = LURAFE_ARG(call.channel("onCanvas"));
  shell::Channel on_job = LURAFE_ARG(call.channel("onJob"));
  shell::Channel on_project = LURAFE_ARG(call.channel("onProject"));
  AppHandle& app = call.handle();
  co_await app.state<Initialization>().gate.wait();
  app.state<CanvasChannel>().set(std::move(on_canvas));
  app.state<JobChannel>().set(std::move(on_job));
  app.state<ProjectChannel>().set(std::move(on_project));
  wire::StartupState startup;
  if (auto registry = app.states().try_get<Processing>()) startup.jobs = registry->records();
  startup.canvas = desktop(app).canvas_state();
  co_return text_reply(wire::to_json_text(startup, 256 + 700 * startup.jobs.size()));
}

runtime::Task<shell::IpcReply> get_project(Call& call) {
  auto guard = co_await call.handle().state<CurrentProject>().slot.lock();
  if (!*guard) co_return null_reply();
  co_return text_reply(project_info(**guard));
}

runtime::Task<shell::IpcReply> get_pages(Call& call) {
  auto guard = co_await call.handle().state<CurrentProject>().slot.lock();
  if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
  const session::SnapshotPtr snapshot = (*guard)->session.current_snapshot();
  const std::string language = (*guard)->edition.text;
  const auto order = snapshot->state().page_order();
  wire::JsonWriter pages(64 + 512 * order.size());
  pages.begin_array();
  for (const record::EntityId& page : order) {
    auto summary = project::PageSummary::build(*snapshot, page, language);
    if (!summary) co_return error_reply(summary.error().to_error());
    summary->write(pages);
  }
  pages.end_array();
  co_return text_reply(std::move(pages).take());
}

runtime::Task<shell::IpcReply> get_page(Call& call) {
  session::SnapshotPtr snapshot;
  std::optional<record::EntityId> active;
  std::string language;
  {
    auto guard = co_await call.handle().state<CurrentProject>().slot.lock();
    if (!*guard) co_return null_reply();
    snapshot = (*guard)->session.current_snapshot();
    active = (*guard)->active_page;
    language = (*guard)->edition.text;
  }
  if (!active) co_return null_reply();
  auto view = page_view(*snapshot, *active, language);
  if (!view) co_return error_reply(view.error());
  co_return text_reply(std::move(view).value());
}

runtime::Task<shell::IpcReply> close_project(Call& call) {
  AppHandle& app = call.handle();
  auto switching = co_await app.state<CurrentProject>().switching.lock();
  co_await close_unlocked(app);
  co_return null_reply();
}

runtime::Task<shell::IpcReply> delete_project(Call& call) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  AppHandle& app = call.handle();
  const fs::path root = library_root(app);
  {
    auto switching = co_await app.state<CurrentProject>().switching.lock();
    const std::optional<fs::path> open = co_await open_folder(app);
    // The open project is the one deleted only when it lives in the folder the name leads to.
    auto target = project::find_folder(root, name);
    if (open && target && same_folder(*open, target->folder)) co_await close_unlocked(app, target->folder);
  }
  auto job = [root, name] { return project::delete_folder(root, name); };
  Result<void, Error> removed;
  try {
    removed = co_await runtime::blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return error_reply(Error("project deletion task failed", Error(e.what())));
  }
  co_return reply_of(removed);
}

runtime::Task<shell::IpcReply> project_folder(Call& call) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  auto folder = project::existing_folder(library_root(call.handle()), name);
  if (!folder) co_return error_reply(folder.error());
  co_return json_reply(utf8::lossy(folder->string()));
}

runtime::Task<shell::IpcReply> list_projects(Call& call) {
  AppHandle& app = call.handle();
  const fs::path root = library_root(app);
  // The open project's numbers come from its live scene, taken under the lock; the lock is let go
  // before the listing reads other projects' files, which may be slow or refuse to be read.
  std::optional<shelf::OpenProjectView> open;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (*guard) open = shelf::OpenProjectView{(*guard)->folder(), (*guard)->session.current_snapshot()};
  }
  auto cards = co_await shelf::list_projects(root, std::move(open), shelf::open_and_compute());
  if (!cards) co_return error_reply(cards.error());
  co_return text_reply(shelf::to_json(*cards));
}

runtime::Task<shell::IpcReply> open_or_create(Call& call, bool create) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  AppHandle& app = call.handle();
  const fs::path root = library_root(app);
  // A named task: g++ 12 destroys a temporary chosen inside a co_await expression twice.
  auto task = create ? project::create_session(root, name) : project::open_session(root, name);
  auto project = co_await std::move(task);
  if (!project) co_return error_reply(project.error());
  auto mark = [folder = project->folder()] { shelf::record_opened_in(folder); };
  try {
    co_await runtime::blocking(std::move(mark));
  } catch (const std::exception& e) {
    log::warn(kTarget, fmt::format("could not record the opening: {}", e.what()));
  }
  auto switching = co_await app.state<CurrentProject>().switching.lock();
  co_return reply_of(co_await switch_unlocked(app, std::move(project).value()));
}

runtime::Task<shell::IpcReply> open_project(Call& call) { co_return co_await open_or_create(call, false); }
runtime::Task<shell::IpcReply> create_project(Call& call) { co_return co_await open_or_create(call, true); }

runtime::Task<shell::IpcReply> rename_project(Call& call) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  const std::string new_name = LURAFE_ARG(call.arg<std::string>("newName"));
  AppHandle& app = call.handle();
  const fs::path root = library_root(app);
  // Both names, the old project and the new name's folder are checked before anything is closed.
  if (auto plan = project::check_rename(root, name, new_name); !plan) co_return error_reply(plan.error());

  auto switching = co_await app.state<CurrentProject>().switching.lock();
  bool was_open = false;
  std::optional<fs::path> from;
  if (auto found = project::find_folder(root, name)) from = found->folder;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (*guard && from && same_folder((*guard)->folder(), *from)) {
      auto processing = app.states().try_get<Processing>();
      if (processing && !processing->ensure_idle())
        co_return error_reply(Error("a project cannot be renamed while it is translating"));
      was_open = true;
    }
  }
  if (was_open) {
    auto closing = close_unlocked(app, from);  // a named task (see open_or_create)
    was_open = co_await std::move(closing);
  }

  auto job = [root, name, new_name] { return project::rename_folder(root, name, new_name); };
  Result<std::string, Error> renamed = unexpected(Error("project rename task failed"));
  try {
    renamed = co_await runtime::blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return error_reply(Error("project rename task failed", Error(e.what())));
  }
  if (was_open) {
    // After a failed move the project is still in its own folder.
    auto reopening = renamed ? project::open_session(root, *renamed) : project::open_session_at(*from, name);
    auto reopened = co_await std::move(reopening);
    if (!reopened) co_return error_reply(reopened.error());
    if (auto ok = co_await switch_unlocked(app, std::move(reopened).value()); !ok) co_return error_reply(ok.error());
  }
  // The reopened project was shown with nothing rendered before it (the switch forgets every frame).
  if (!renamed) co_return error_reply(renamed.error());
  co_return text_reply(wire::to_json_text(*renamed));
}

}  // namespace

runtime::Task<Result<void, Error>> switch_project(AppHandle& app, OpenProject project) {
  auto switching = co_await app.state<CurrentProject>().switching.lock();
  co_return co_await switch_unlocked(app, std::move(project));
}

runtime::Task<Result<void, Error>> switch_project_locked(AppHandle& app, OpenProject project) {
  co_return co_await switch_unlocked(app, std::move(project));
}

runtime::Task<void> close_open_project(AppHandle& app) {
  auto switching = co_await app.state<CurrentProject>().switching.lock();
  co_await close_unlocked(app);
}

void register_lifecycle_commands(CommandTable& table) {
  table.set("subscribe", &subscribe);
  table.set("get_project", &get_project);
  table.set("get_pages", &get_pages);
  table.set("get_page", &get_page);
  table.set("close_project", &close_project);
  table.set("delete_project", &delete_project);
  table.set("project_folder", &project_folder);
  table.set("list_projects", &list_projects);
  table.set("open_project", &open_project);
  table.set("create_project", &create_project);
  table.set("rename_project", &rename_project);
}

}  // namespace lurafe::app::commands
