// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/project_context.h"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/commands/service_context.h"
#include "cloud/context.h"
#include "cloud/context_text.h"
#include "cloud/story.h"
#include "scene/components/app_writers.h"
#include "scene/state/edit.h"
#include "session/open_project.h"
#include "wire/json_writer.h"

namespace lurafe::app::commands {

namespace {

std::string view_json(const wire::ProjectContextView& view) {
  wire::JsonWriter w;
  view.write(w);
  return std::move(w).take();
}

runtime::Task<shell::IpcReply> get_project_context(Call& call) {
  std::shared_ptr<CurrentProject> current = LURAFE_ARG(call.state<CurrentProject>("project"));
  std::shared_ptr<cloud::LurafeContext> service = LURAFE_ARG(service_context(call));
  auto guard = co_await current->slot.lock();
  if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
  co_return text_reply(view_json(context_view(**guard, *service)));
}

// Saves the story as the project's context in one commit and one undo step; the reply is built from
// the committed project before the lock is let go, so it shows exactly what was saved.
runtime::Task<Result<wire::ProjectContextView, Error>> save_story(AppHandle& app, CurrentProject& current,
                                                                  const cloud::LurafeContext& service,
                                                                  const wire::Story& story) {
  std::optional<std::string> info;
  wire::ProjectContextView view;
  {
    auto guard = co_await current.slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    const session::SnapshotPtr base = p.session.current_snapshot();
    // The notes are counted whole here (untrimmed, without their label): what the reader typed.
    const std::uint64_t chars = cloud::story_context_chars(story) + cloud::char_count(project::read_notes(*base));
    if (chars > cloud::kContextLimit)
      co_return unexpected(Error(fmt::format("the story, characters and notes take {} characters; the translator gets at most {}",
                                             chars, cloud::kContextLimit)));
    scene::SceneEdit edit = base->edit();
    if (auto written = scene::app::write_project_context(edit, scene::ProjectContext{cloud::story_to_json(story)});
        !written)
      co_return unexpected(written.error().to_error());
    auto patch = scene::SceneEdit::finish(std::move(edit));
    if (!patch) co_return unexpected(patch.error().to_error());
    auto outcome = co_await p.commit_patch(std::move(patch).value());
    if (!outcome) co_return unexpected(std::move(outcome).error());
    p.record_current_revision(*outcome);
    info = project_info(p);
    view = context_view(p, service);
  }
  push_project(app, info);
  co_return view;
}

runtime::Task<shell::IpcReply> set_project_context(Call& call) {
  const wire::Story story = LURAFE_ARG(call.arg<wire::Story>("story"));
  AppHandle& app = call.handle();
  std::shared_ptr<CurrentProject> current = LURAFE_ARG(call.state<CurrentProject>("project"));
  std::shared_ptr<cloud::LurafeContext> service = LURAFE_ARG(service_context(call));
  auto view = co_await save_story(app, *current, *service, story);
  if (!view) co_return error_reply(view.error());
  co_return text_reply(view_json(*view));
}

}  // namespace

wire::ProjectContextView context_view(const OpenProject& project, const cloud::LurafeContext& service) {
  const session::SnapshotPtr snapshot = project.session.current_snapshot();
  wire::ProjectContextView view;
  view.story = project::read_story(*snapshot);
  view.notes = project::read_notes(*snapshot);
  const std::vector<wire::Glossary> glossaries = service.glossaries();
  view.size = cloud::context::context_size(view.story, view.notes, project::source_language(*snapshot), glossaries,
                                           project.edition.text);
  return view;
}

void register_project_context_commands(CommandTable& table) {
  table.set("get_project_context", &get_project_context);
  table.set("set_project_context", &set_project_context);
}

}  // namespace lurafe::app::commands
