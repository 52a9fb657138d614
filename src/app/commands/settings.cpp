// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class. The same compiler
// destroys temporaries made for a coroutine call's arguments twice, so callables passed to a coroutine
// are named first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/settings.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "library/page_summary.h"
#include "library/project_folders.h"
#include "scene/components/app_writers.h"
#include "scene/state/edit.h"

namespace lurafe::app::commands {

namespace {

using Write = std::function<scene::SceneResult<void>(scene::SceneEdit&)>;

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) utf8::decode(text, pos);
  return n;
}

// Commits one reader's edit of the open project and records it as one undo step.
runtime::Task<Result<session::CommitOutcome, Error>> commit_edit(OpenProject& p, Write write) {
  const session::SnapshotPtr base = p.session.current_snapshot();
  scene::SceneEdit edit = base->edit();
  if (auto written = write(edit); !written) co_return unexpected(written.error().to_error());
  auto patch = scene::SceneEdit::finish(std::move(edit));
  if (!patch) co_return unexpected(patch.error().to_error());
  co_return co_await p.commit_patch(std::move(patch).value());
}

// The frame of the three plain settings: the open project is tested first, then the value's own
// refusal; an equal value commits nothing but the interface is still sent the project.
runtime::Task<shell::IpcReply> change_setting(AppHandle& app, std::optional<Error> refusal, Write write) {
  std::optional<std::string> info;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    if (refusal) co_return error_reply(*refusal);
    OpenProject& p = **guard;
    auto outcome = co_await commit_edit(p, std::move(write));
    if (!outcome) co_return error_reply(outcome.error());
    p.record_current_revision(*outcome);
    info = project_info(p);
  }
  push_project(app, info);
  co_return null_reply();
}

runtime::Task<shell::IpcReply> set_project_model(Call& call) {
  std::string model = LURAFE_ARG(call.arg<std::string>("model"));
  std::optional<Error> refusal;
  if (utf8::trim_white_space(model).empty()) refusal = Error("a model is named");
  // Stored exactly as received: the id is the service's, surrounding blanks included.
  Write write = [model](scene::SceneEdit& edit) {
    return scene::app::write_project_model(edit, scene::ProjectModel{model});
  };
  co_return co_await change_setting(call.handle(), std::move(refusal), std::move(write));
}

runtime::Task<shell::IpcReply> set_translate_in_order(Call& call) {
  const bool in_order = LURAFE_ARG(call.arg<bool>("inOrder"));
  Write write = [in_order](scene::SceneEdit& edit) {
    return scene::app::write_project_translation_order(edit, scene::TranslationOrder{in_order});
  };
  std::optional<Error> refusal;
  co_return co_await change_setting(call.handle(), std::move(refusal), std::move(write));
}

runtime::Task<shell::IpcReply> set_translator_notes(Call& call) {
  const std::string received = LURAFE_ARG(call.arg<std::string>("notes"));
  std::string notes(utf8::trim_white_space(received));
  std::optional<Error> refusal;
  if (scalar_count(notes) > kNotesLimit) refusal = Error(fmt::format("notes can be at most {} characters", kNotesLimit));
  Write write = [notes](scene::SceneEdit& edit) {
    return scene::app::write_project_notes(edit, scene::TranslatorNotes{notes});
  };
  co_return co_await change_setting(call.handle(), std::move(refusal), std::move(write));
}

// Whether any page of the project was read (detection left its text mask), in the open edition.
Result<bool, Error> any_page_read(const OpenProject& p) {
  const scene::SceneSnapshot& s = *p.session.current_snapshot();
  for (const record::EntityId& page : s.state().page_order()) {
    auto summary = project::PageSummary::build(s, page, p.edition.text);
    if (!summary) return unexpected(summary.error().to_error());
    if (summary->detected) return true;
  }
  return false;
}

enum class Side { Source, Target };

runtime::Task<shell::IpcReply> change_language(AppHandle& app, Side side, std::string language) {
  Processing& processing = app.state<Processing>();
  if (auto idle = processing.ensure_idle(); !idle) co_return error_reply(idle.error());
  std::optional<std::string> info;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    // A job may have started while this call waited for the lock; it reads the languages.
    if (auto idle = processing.ensure_idle(); !idle) co_return error_reply(idle.error());
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    auto read = any_page_read(p);
    if (!read) co_return error_reply(read.error());
    if (*read)
      co_return error_reply(Error(side == Side::Target
                                      ? "a page was read already: translate the volume into another language instead"
                                      : "a page was read already: the volume's language is set"));
    const std::string source = side == Side::Source ? language : project::source_language(*p.session.current_snapshot());
    const std::string target = side == Side::Target ? language : p.edition.text;
    auto outcome = co_await set_language(p, source, target);
    if (!outcome) co_return error_reply(outcome.error());
    p.record_current_revision(*outcome);
    if (side == Side::Source) {
      const bool right_to_left = scene::reads_right_to_left(language);
      Write write = [right_to_left](scene::SceneEdit& edit) {
        return scene::app::write_project_reading_direction(edit, scene::ReadingDirection{right_to_left});
      };
      auto direction = co_await commit_edit(p, std::move(write));
      // The language change stays committed with its own step.
      if (!direction) co_return error_reply(direction.error());
      p.record_current_revision(*direction);
    }
    desktop(app).set_language(p.edition.text);
    info = project_info(p);
  }
  push_project(app, info);
  co_return null_reply();
}

runtime::Task<shell::IpcReply> set_source_language(Call& call) {
  std::string language = LURAFE_ARG(call.arg<std::string>("sourceLanguage"));
  co_return co_await change_language(call.handle(), Side::Source, std::move(language));
}

runtime::Task<shell::IpcReply> set_target_language(Call& call) {
  std::string language = LURAFE_ARG(call.arg<std::string>("targetLanguage"));
  co_return co_await change_language(call.handle(), Side::Target, std::move(language));
}

}  // namespace

runtime::Task<Result<session::CommitOutcome, Error>> set_language(OpenProject& project, std::string source,
                                                                  std::string target) {
  if (auto pair = project::check_language_pair(source, target); !pair) co_return unexpected(pair.error());
  auto source_tag = scene::parse_language_tag(source);
  if (!source_tag) co_return unexpected(source_tag.error().to_error());
  auto target_tag = scene::parse_language_tag(target);
  if (!target_tag) co_return unexpected(target_tag.error().to_error());
  scene::Project record;
  record.source_language = *source_tag;
  record.editions = {*target_tag};
  Write write = [record](scene::SceneEdit& edit) { return scene::app::write_project(edit, record); };
  auto outcome = co_await commit_edit(project, std::move(write));
  if (!outcome) co_return unexpected(outcome.error());
  project.edition = std::move(target_tag).value();
  co_return std::move(outcome).value();
}

void register_settings_commands(CommandTable& table) {
  table.set("set_project_model", &set_project_model);
  table.set("set_translate_in_order", &set_translate_in_order);
  table.set("set_translator_notes", &set_translator_notes);
  table.set("set_source_language", &set_source_language);
  table.set("set_target_language", &set_target_language);
}

}  // namespace lurafe::app::commands
