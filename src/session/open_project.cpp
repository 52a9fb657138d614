// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "session/open_project.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "scene/components/component_access.h"
#include "scene/components/component_write.h"
#include "scene/components/edit_targets.h"
#include "scene/stored/typed_cache.h"
#include "session/project_name.h"

namespace lurafe::session {
using scene::SceneResult;

namespace {

// Copies the snapshot's page order into a vector the OpenProject owns; only set_active_page and
// repair_active_page refresh that copy.
std::vector<EntityId> page_order_of(const scene::SceneSnapshot& s) {
  const auto order = s.state().page_order();
  return {order.begin(), order.end()};
}

// None for a project with no pages.
std::optional<EntityId> first_page(const scene::SceneSnapshot& s) {
  const auto order = s.state().page_order();
  if (order.empty()) return std::nullopt;
  return order.front();
}

}  // namespace

// Members initialise in the header's declaration order: edition and page_order read s before it is
// moved into session, and active_page reads session after the move; reordering the fields would
// read a moved-from session.
OpenProject::OpenProject(SceneSession s, std::string n)
    : name(std::move(n)),
      edition(project::default_edition(*s.current_snapshot())),
      page_order(page_order_of(*s.current_snapshot())),
      session(std::move(s)),
      active_page(first_page(*session.current_snapshot())) {}

// An empty list returns before the redo steps are touched, so a change that made no revision keeps
// redo available.
void OpenProject::record_undo_step(UndoStep revisions) {
  if (revisions.empty()) return;
  undo_steps.push_back(std::move(revisions));
  redo_steps.clear();
}

// A commit that changed nothing has before equal to revision; recording it would make a step that
// undoes nothing.
void OpenProject::record_current_revision(const CommitOutcome& outcome) {
  if (outcome.before == outcome.revision) return;
  record_undo_step({outcome.revision});
}

// Joins only when the newest step holds anchor, e.g. newest step {5, 6} with anchor 6 and
// revisions {8} becomes {5, 6, 8}; with no steps, or anchor elsewhere, the revisions become a new
// step of their own. The redo steps are cleared only when something is appended.
void OpenProject::extend_undo_step(Revision anchor, UndoStep revisions) {
  if (!undo_steps.empty()) {
    UndoStep& last = undo_steps.back();
    if (std::find(last.begin(), last.end(), anchor) != last.end()) {
      if (revisions.empty()) return;
      last.insert(last.end(), revisions.begin(), revisions.end());
      redo_steps.clear();
      return;
    }
  }
  record_undo_step(std::move(revisions));
}

SceneResult<void> OpenProject::set_active_page(const EntityId& page) {
  const scene::SceneSnapshot& s = *session.current_snapshot();
  // Anything that is not a page of the current snapshot is refused, leaving the active page and
  // page order unchanged.
  if (!s.state().is_page(page)) return unexpected(scene::SceneError::entity_not_found(page));
  active_page = page;
  page_order = page_order_of(s);
  return {};
}

void OpenProject::repair_active_page() {
  const scene::SceneSnapshot& s = *session.current_snapshot();
  const scene::SceneState& state = s.state();
  // Uses the stored page order from before the commit, which still lists the removed page, to find
  // its neighbours: with order [A, B, C, D] and C gone, D is chosen if it survives, else B, else
  // A.
  if (active_page && !state.is_page(*active_page)) {
    std::optional<EntityId> found;
    const auto at = std::find(page_order.begin(), page_order.end(), *active_page);
    if (at != page_order.end()) {
      for (auto it = at + 1; it != page_order.end() && !found; ++it)
        if (state.is_page(*it)) found = *it;
      // Steps back before checking, so the search starts at the entry just before the removed page
      // and ends after the first entry.
      for (auto it = at; !found && it != page_order.begin();) {
        --it;
        if (state.is_page(*it)) found = *it;
      }
    }
    // A removed page missing from the stored order, or with no surviving neighbour, falls back to
    // the first page, which is none for a project without pages.
    active_page = found ? found : first_page(s);
  } else if (!active_page) {
    active_page = first_page(s);
  }
  // Refreshed last, because the neighbour search above needs the old order.
  page_order = page_order_of(s);
}

runtime::Task<Result<CommitOutcome, Error>> OpenProject::commit_patch(scene::ScenePatch patch) {
  auto outcome = co_await session.commit(std::move(patch));
  // The scene error becomes the command error, keeping its causes.
  if (!outcome) co_return unexpected(outcome.error().to_error());
  co_return std::move(outcome).value();
}

runtime::Task<Result<CommitOutcome, Error>> OpenProject::set_typography(std::vector<TypographyUpdate> updates) {
  // One snapshot serves both resolving the lines and building the patch, so every target comes
  // from the same revision.
  const SnapshotPtr snapshot = session.current_snapshot();
  std::vector<TypographyTarget> targets;
  targets.reserve(updates.size());
  for (TypographyUpdate& u : updates) {
    auto line = scene::resolve_typography_layer(*snapshot, u.layer);
    if (!line) co_return unexpected(line.error().to_error());
    // Each target carries the resolved line's text along with the new typography.
    targets.push_back(TypographyTarget{std::move(u.typography), u.layer, line->text});
  }
  auto patch = patch::set_typography(*snapshot, targets);
  if (!patch) co_return unexpected(patch.error().to_error());
  co_return co_await commit_patch(std::move(patch).value());
}

runtime::Task<Result<CommitOutcome, Error>> OpenProject::set_visibility(std::vector<EntityId> layers,
                                                                        std::optional<bool> visible,
                                                                        std::optional<float> opacity) {
  const SnapshotPtr snapshot = session.current_snapshot();
  auto patch = patch::set_visibility(*snapshot, layers, visible, opacity);
  if (!patch) co_return unexpected(patch.error().to_error());
  co_return co_await commit_patch(std::move(patch).value());
}

namespace edition {
Result<void, Error> ensure_exists(OpenProject& p, std::string_view tag) {
  // The tag is parsed first; on no match the open edition stays as it was.
  auto parsed = scene::parse_language_tag(tag);
  // The tag is the caller's argument, not a stored record: the plain text, without the scene error's
  // "invalid project" prefix.
  if (!parsed) return unexpected(Error(fmt::format("invalid language tag: {}", tag)));
  for (const scene::LanguageTag& e : project::editions(*p.session.current_snapshot())) {
    // Compares the parsed tag's text with each stored edition's text exactly.
    if (e.text == parsed->text) {
      p.edition = std::move(parsed).value();
      return {};
    }
  }
  return unexpected(Error(fmt::format("the project has no {} edition", parsed->text)));
}
}  // namespace edition
}  // namespace lurafe::session

namespace lurafe::project {
using session::SceneSession;

namespace {
// The project record; none when it is absent or cannot be read.
std::optional<scene::Project> project_record(const scene::SceneSnapshot& s) {
  // A read error and an absent component both end as none.
  auto value = scene::read_project_component<scene::kinds::Project>(s);
  if (!value || !*value) return std::nullopt;
  return std::move(**value);
}
}  // namespace

std::vector<scene::LanguageTag> editions(const scene::SceneSnapshot& s) {
  std::optional<scene::Project> record = project_record(s);
  if (!record) return {};
  return std::move(record->editions);
}

std::string source_language(const scene::SceneSnapshot& s) {
  const std::optional<scene::Project> record = project_record(s);
  // A stored source language outside the source list is ignored like a missing one.
  if (record && record->source_language && is_source_language(record->source_language->text))
    return record->source_language->text;
  return "ja";
}

scene::LanguageTag default_edition(const scene::SceneSnapshot& s) {
  const std::vector<scene::LanguageTag> list = editions(s);
  // Only the first edition is considered: ["de", "fr"] gives "de", while ["la", "fr"] gives "en"
  // even though "fr" is a target.
  if (!list.empty() && is_target_language(list.front().text))
    return list.front();
  return scene::LanguageTag{"en"};
}

namespace {
using SessionStart = runtime::Task<scene::SceneResult<SceneSession>> (*)(std::filesystem::path);

// Adapts SceneSession::open to the SessionStart signature that SceneSession::create already has.
runtime::Task<scene::SceneResult<SceneSession>> open_folder(std::filesystem::path folder) {
  return SceneSession::open(std::move(folder));
}

// context is a format string with one placeholder for the folder, printed as lossy UTF-8; the
// session's error is kept as the cause.
runtime::Task<Result<OpenProject, Error>> start(ValidatedName checked, SessionStart how, std::string_view context) {
  auto session = co_await how(checked.folder);
  if (!session)
    co_return unexpected(Error(fmt::format(fmt::runtime(context), utf8::lossy(checked.folder.string())),
                               session.error().to_error()));
  co_return OpenProject(std::move(session).value(), std::move(checked.name));
}
}  // namespace

runtime::Task<Result<OpenProject, Error>> open_session(std::filesystem::path library, std::string name) {
  // find_folder turns the name into the folder it leads to; its error is returned as it is.
  auto checked = find_folder(library, name);
  if (!checked) co_return unexpected(std::move(checked).error());
  co_return co_await start(std::move(checked).value(), &open_folder, "failed to open {}");
}

runtime::Task<Result<OpenProject, Error>> open_session_at(std::filesystem::path folder, std::string name) {
  // Folder and name are used as given, without validation.
  ValidatedName at{std::move(name), std::move(folder)};
  co_return co_await start(std::move(at), &open_folder, "failed to open {}");
}

runtime::Task<Result<OpenProject, Error>> create_session(std::filesystem::path library, std::string name) {
  auto checked = validate_name(library, name);
  if (!checked) co_return unexpected(std::move(checked).error());
  // "X.LURAFE" already is the project "X": a new "X.lurafe" beside it would hide it from the shelf.
  auto found = find_folder(library, checked->name);
  // Creation goes ahead only when find_folder succeeds and leads to the same folder validate_name
  // chose; any other result is reported as an existing project.
  if (!found || found->folder != checked->folder)
    co_return unexpected(Error(fmt::format("a project named {} already exists", utf8::quoted(checked->name))));
  co_return co_await start(std::move(checked).value(), &SceneSession::create, "failed to create {}");
}

}  // namespace lurafe::project
