// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/editing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/canvas_refresh.h"
#include "app/commands/edit_frame.h"
#include "app/commands/line_lookup.h"
#include "app/commands/processing.h"
#include "app/commands/text_edits.h"
#include "app/commands/wire_convert.h"
#include "base/utf8.h"
#include "log/log.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "session/scene_edits.h"
#include "wire/records/editing.h"

namespace lurafe::app::commands {
namespace {
using record::EntityId;
using session::CommitOutcome;
using Outcome = runtime::Task<Result<CommitOutcome, Error>>;

// Log target of the span `move_layer` opens.
constexpr std::string_view kProjectTarget = "lurafe_app::commands::project";

// The three states every editing command declares, in the order the frame reads them.
Result<bool, std::string> frame_states(const Call& call) {
  // Each state is checked in turn and the first one missing gives the error; callers discard the
  // `true` with `(void)` and only use the early return.
  if (auto s = call.state<Desktop>("desktop"); !s) return unexpected(std::move(s).error());
  if (auto s = call.state<CurrentProject>("project"); !s) return unexpected(std::move(s).error());
  if (auto s = call.state<CanvasChannel>("canvasChannel"); !s) return unexpected(std::move(s).error());
  return true;
}

// Every successful frame answers null; only the error is passed on.
shell::IpcReply reply_null(const Result<FrameResult, Error>& r) { return r ? null_reply() : error_reply(r.error()); }

Result<void, Error> ensure_page(const scene::SceneSnapshot& s, const EntityId& page) {
  // An id that is not a page in this snapshot fails as "entity not found", the same error a lookup
  // of an unknown entity gives.
  if (!s.state().is_page(page)) return unexpected(scene::SceneError::entity_not_found(page).to_error());
  return {};
}

// ---- undo and redo ------------------------------------------------------------------------------

runtime::Task<shell::IpcReply> take_back(Call& call, bool redo) {
  (void)LURAFE_ARG(frame_states(call));
  // `redo` chooses the direction: undo moves a step from `undo_steps` to `redo_steps`, redo the
  // other way round.
  CommitStep step = [redo](OpenProject& p) -> Outcome {
    std::vector<session::UndoStep>& from = redo ? p.redo_steps : p.undo_steps;
    std::vector<session::UndoStep>& to = redo ? p.undo_steps : p.redo_steps;
    // An empty list fails inside the commit, so the frame changes nothing and the canvas is not
    // refreshed.
    if (from.empty()) co_return unexpected(Error(redo ? "nothing to redo" : "nothing to undo"));
    // Off its list while it is undone, so a failure can put it back where it was.
    session::UndoStep taken = std::move(from.back());
    from.pop_back();
    // The whole step is undone at once; a step can hold several revisions, as the two commits
    // `fill_box` records.
    auto undoing = p.session.undo_many(taken);
    auto undone = co_await std::move(undoing);
    if (!undone) {
      from.push_back(std::move(taken));
      co_return unexpected(undone.error().to_error());
    }
    // Straight onto the other list: a redo keeps the remaining redo steps.
    to.push_back(session::UndoStep{undone->revision});
    co_return std::move(undone).value();
  };
  // `record_undo` is off because the lambda already moved the step, and the active page is
  // repaired because undoing or redoing can remove or restore pages.
  auto run = run_edit(call.handle(), FrameSteps{.idle_check = true, .record_undo = false, .repair_active_page = true},
                      std::move(step));
  co_return reply_null(co_await std::move(run));
}

runtime::Task<shell::IpcReply> undo(Call& call) { co_return co_await take_back(call, false); }
runtime::Task<shell::IpcReply> redo(Call& call) { co_return co_await take_back(call, true); }

// ---- pages --------------------------------------------------------------------------------------

runtime::Task<shell::IpcReply> rename_page(Call& call) {
  // All arguments and states are read before any lock is taken; a missing or malformed one ends
  // the call with its error.
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  std::string label = LURAFE_ARG(call.arg<std::string>("label"));
  (void)LURAFE_ARG(frame_states(call));
  // Captures by reference: the coroutine awaits the frame before it returns, so `page` and `label`
  // outlive the build.
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    const scene::PageRef ref = LURAFE_TRY(lift(s.page_ref(page)));
    const scene::Page record = LURAFE_TRY(lift(ref.page()));
    // The page's current width and height are passed back unchanged, so only the label changes.
    return lift(patch::rename_page(s, page, label, record.width, record.height));
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

runtime::Task<shell::IpcReply> delete_pages(Call& call) {
  const std::vector<EntityId> pages = LURAFE_ARG(call.arg<std::vector<EntityId>>("pages"));
  (void)LURAFE_ARG(frame_states(call));
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // The listed pages go through `resolve_unique` before removal; the frame repairs the active
    // page because it may be among those removed.
    const std::vector<EntityId> resolved = LURAFE_TRY(lift(entities::resolve_unique(s, pages)));
    return lift(patch::remove_entities(s, resolved));
  };
  auto run = run_patch_edit(call.handle(), FrameSteps{.repair_active_page = true}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

runtime::Task<shell::IpcReply> move_pages(Call& call) {
  const std::vector<EntityId> pages = LURAFE_ARG(call.arg<std::vector<EntityId>>("pages"));
  const std::optional<EntityId> before = LURAFE_ARG(call.optional_arg<EntityId>("before"));
  (void)LURAFE_ARG(frame_states(call));
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // Example: page order [A, B, C, D] and a request [D, B] give `moving` = [B, D], kept in page
    // order.
    const std::span<const EntityId> order = s.state().page_order();
    const std::set<EntityId> listed(pages.begin(), pages.end());
    // In page order: the request's own order does not matter, and the block keeps the pages' order.
    std::vector<EntityId> moving;
    for (const EntityId& page : order)
      if (listed.count(page)) moving.push_back(page);
    // Catches unknown pages and duplicates alike: a request [B, B] gives a one-entry set, so
    // `moving` has size 1 against 2 asked.
    if (moving.size() != pages.size()) return unexpected(Error("a page to move is not in the project"));
    scene::SiblingPosition position = scene::SiblingPosition::end();
    if (before) {
      // The anchor must be an existing page that is not itself moving; without `before` the block
      // goes to the end.
      const bool is_moved = listed.count(*before) != 0;
      const bool in_order = std::find(order.begin(), order.end(), *before) != order.end();
      if (is_moved || !in_order) return unexpected(Error("pages cannot be moved there"));
      position = scene::SiblingPosition::before(*before);
    }
    return lift(patch::move_pages(s, moving, position));
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

// ---- layers -------------------------------------------------------------------------------------

// Where `layer` goes among `parent`'s children: before the `index`-th of the parent's other layers,
// else after everything.
Result<std::optional<EntityId>, Error> layer_anchor(const scene::SceneSnapshot& s, const EntityId& layer,
                                                    const EntityId& parent, std::uint32_t index) {
  // `others` holds the parent's layer children except `layer` itself. Example: children [L1, X,
  // L2, L3], X not a layer, moving L2 with index 1: others = [L1, L3], anchor L3, so L2 goes
  // before L3; index 2 gives no anchor, so it goes last.
  std::vector<EntityId> others;
  for (const EntityId& child : LURAFE_TRY(lift(s.children(parent)))) {
    if (!LURAFE_TRY(lift(layers::is_layer(s, child)))) continue;
    if (child != layer) others.push_back(child);
  }
  if (index < others.size()) return std::optional<EntityId>(others[index]);
  return std::optional<EntityId>();
}

runtime::Task<shell::IpcReply> move_layer(Call& call) {
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  const EntityId parent = LURAFE_ARG(call.arg<EntityId>("parent"));
  const std::uint32_t index = LURAFE_ARG(call.arg<std::uint32_t>("index"));
  (void)LURAFE_ARG(frame_states(call));
  // Filled by the locked step and sent as the reply text once the frame succeeds.
  std::string view;
  CommitStep commit = [&](OpenProject& p) -> Outcome {
    const std::string layer_text = layer.to_string();
    const std::string parent_text = parent.to_string();
    // The ids are turned into strings first so the span's fields have text to point at.
    log::Span span =
        log::Span::detached(log::Level::Info, kProjectTarget, "move_layer", {{"layer", layer_text}, {"parent", parent_text}});
    // Read under the lock inside the commit, so the anchor and the patch see the state being
    // committed onto.
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    auto anchor = layer_anchor(*snapshot, layer, parent, index);
    if (!anchor) co_return unexpected(std::move(anchor).error());
    auto patch = patch::move_layer(*snapshot, layer, parent, *anchor);
    if (!patch) co_return unexpected(patch.error().to_error());
    co_return co_await p.commit_patch(std::move(patch).value());
  };
  // Runs under the lock after the undo record; the view is built from the committed snapshot in
  // the project's edition language. With no active page this fails, but the move is already
  // committed and undoable.
  LockedStep answer = [&](OpenProject& p, const CommitOutcome& outcome) -> Result<void, Error> {
    if (!p.active_page) return unexpected(Error("no active page"));
    view = LURAFE_TRY(page_view(*outcome.snapshot, *p.active_page, p.edition.text));
    return {};
  };
  auto run = run_edit(call.handle(), {}, std::move(commit), std::move(answer));
  auto done = co_await std::move(run);
  if (!done) co_return error_reply(done.error());
  co_return text_reply(std::move(view));
}

runtime::Task<shell::IpcReply> delete_layers(Call& call) {
  const std::vector<EntityId> requested = LURAFE_ARG(call.arg<std::vector<EntityId>>("layers"));
  (void)LURAFE_ARG(frame_states(call));
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // A text group stands for its lines: the group itself stays with the page.
    std::vector<EntityId> expanded;
    for (const EntityId& id : requested) {
      // A text group is replaced by all of its children as they are, unfiltered; any other id is
      // kept as given.
      if (LURAFE_TRY(lift(scene::read_text_group(s, id)))) {
        for (const EntityId& child : LURAFE_TRY(lift(s.children(id)))) expanded.push_back(child);
      } else {
        expanded.push_back(id);
      }
    }
    // The deletability check runs on the expanded list, before duplicates are resolved.
    LURAFE_TRY(layers::ensure_lines_deletable(s, expanded));
    const std::vector<EntityId> resolved = LURAFE_TRY(lift(entities::resolve_unique(s, expanded)));
    // Computed from the resolved layers and handed to `delete_layers` together with them.
    const std::vector<EntityId> contents = LURAFE_TRY(lift(layers::sole_presented_contents(s, resolved)));
    return lift(patch::delete_layers(s, resolved, contents));
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

runtime::Task<shell::IpcReply> set_visibility(Call& call) {
  std::vector<EntityId> layers = LURAFE_ARG(call.arg<std::vector<EntityId>>("layers"));
  const std::optional<bool> visible = LURAFE_ARG(call.optional_arg<bool>("visible"));
  const std::optional<float> opacity = LURAFE_ARG(call.optional_arg<float>("opacity"));
  (void)LURAFE_ARG(frame_states(call));
  // `visible` and `opacity` are passed on as given; either may be absent.
  CommitStep commit = [&](OpenProject& p) -> Outcome { co_return co_await p.set_visibility(layers, visible, opacity); };
  auto run = run_edit(call.handle(), {}, std::move(commit));
  co_return reply_null(co_await std::move(run));
}

// ---- text ---------------------------------------------------------------------------------------

runtime::Task<shell::IpcReply> set_source_text(Call& call) {
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  std::string text = LURAFE_ARG(call.arg<std::string>("text"));
  (void)LURAFE_ARG(frame_states(call));
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    const scene::EntityRef line = LURAFE_TRY(lift(s.text_layout(layer)));
    const scene::EntityRef content = LURAFE_TRY(lift(line.presented_content()));
    const std::optional<scene::TextRecord> source = LURAFE_TRY(lift(scene::read_text_source(s, content.id())));
    // The existing source's language is kept; a content with no source record gets none.
    std::optional<scene::LanguageTag> language = source ? source->language : std::nullopt;
    return lift(patch::set_source_text(s, text, std::move(language), layer, content.id()));
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

runtime::Task<shell::IpcReply> set_translation(Call& call) {
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  const std::optional<std::string> text = LURAFE_ARG(call.optional_arg<std::string>("text"));
  (void)LURAFE_ARG(frame_states(call));
  AppHandle& app = call.handle();
  // `had_text` and `page` are set by the build under the lock and read after the frame for the
  // relettering.
  bool had_text = false;
  EntityId page;
  PatchStep build = [&](OpenProject& p, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    had_text = LURAFE_TRY(text_layer_translation(s, layer));
    // Absent text and text of white space only both count as blank.
    const bool gets_text = text && !utf8::trim_white_space(*text).empty();
    // Only a change between blank and lettered starts a job, so only then may none be running.
    if (had_text != gets_text) LURAFE_TRY(processing::ensure_idle(app));
    page = LURAFE_TRY(page_of_line(s, layer));
    return translation::set_text_patch(s, layer, text, p.edition.text);
  };
  auto run = run_patch_edit(app, {}, std::move(build));
  auto done = co_await std::move(run);
  if (!done) co_return error_reply(done.error());
  // Starts after the lock is released, with the page and the earlier blank state the build
  // recorded.
  auto reletter = canvas::reletter_page_after_text(app, done->outcome, page, layer, had_text);
  if (auto started = co_await std::move(reletter); !started) co_return error_reply(started.error());
  co_return null_reply();
}

runtime::Task<shell::IpcReply> set_typography(Call& call) {
  const std::vector<wire::TypographyUpdate> asked = LURAFE_ARG(call.arg<std::vector<wire::TypographyUpdate>>("updates"));
  (void)LURAFE_ARG(frame_states(call));
  std::vector<session::TypographyUpdate> updates;
  updates.reserve(asked.size());
  // Every asked update is marked as the user's.
  for (const wire::TypographyUpdate& u : asked)
    updates.push_back(session::TypographyUpdate{u.layer, to_scene(u.typography, scene::Origin::user())});
  CommitStep commit = [&](OpenProject& p) -> Outcome { co_return co_await p.set_typography(updates); };
  auto run = run_edit(call.handle(), {}, std::move(commit));
  co_return reply_null(co_await std::move(run));
}

// The size the renderer set a fitted line at, as a whole size of at least 1.
float fitted_size(float reported) {
  // NaN gives 1; otherwise rounded and floored at 1: 13.6 gives 14, 0.3 rounds to 0 and gives 1.
  if (std::isnan(reported)) return 1.0f;
  return std::max(1.0f, std::round(reported));
}

runtime::Task<shell::IpcReply> fill_box(Call& call) {
  const std::vector<EntityId> layers = LURAFE_ARG(call.arg<std::vector<EntityId>>("layers"));
  (void)LURAFE_ARG(frame_states(call));
  AppHandle& app = call.handle();
  Desktop& canvas = desktop(app);
  wire::CanvasState shown;
  {
    // Held through both commits and both refreshes: the sizes read belong to this command's own first
    // commit.
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    std::vector<session::TypographyUpdate> updates;
    for (const EntityId& layer : layers) {
      // Each layer must be a text line with stored typography; the first that fails ends the
      // command before any commit.
      auto line = snapshot->text_layout(layer);
      if (!line) co_return error_reply(line.error().to_error());
      auto stored = line->typography();
      if (!stored) co_return error_reply(stored.error().to_error());
      if (!*stored) co_return error_reply(Error("this line has no lettering yet"));
      scene::Typography fit = std::move(**stored);
      // The size is cleared and auto-fit switched on so the renderer chooses the size during the
      // refresh.
      fit.size.reset();
      fit.auto_fit = true;
      updates.push_back(session::TypographyUpdate{layer, std::move(fit)});
    }
    // A copy kept for the second commit, since `updates` is moved into the first.
    std::vector<session::TypographyUpdate> sized = updates;

    auto first_commit = p.set_typography(std::move(updates));
    auto first = co_await std::move(first_commit);
    if (!first) co_return error_reply(first.error());
    // Both commits are one change of the reader: one undo takes the lines back to how they were. When
    // the command stops half-way, the first commit is undoable on its own.
    session::UndoStep step;
    // A commit whose `before` equals its `revision` made no revision and adds nothing to the step.
    if (first->before != first->revision) step.push_back(first->revision);

    // This refresh is how the sizes are measured: the renderer reports the fitted `font_size` of
    // each line.
    auto measuring = canvas::refresh(canvas, *first, p.active_page);
    auto measured = co_await std::move(measuring);
    if (!measured) {
      // The step holding only the first revision is recorded, so that commit alone can be undone.
      p.record_undo_step(std::move(step));
      co_return error_reply(measured.error());
    }
    for (session::TypographyUpdate& u : sized) {
      const auto it = std::find_if(measured->texts.begin(), measured->texts.end(),
                                   [&](const wire::TextState& t) { return t.element == u.layer; });
      // Example: a reported 17.4 becomes size 17. A line the refresh did not report keeps no size,
      // so it stays auto-fitted.
      if (it != measured->texts.end()) u.typography.size = fitted_size(it->font_size);
    }

    auto second_commit = p.set_typography(std::move(sized));
    auto second = co_await std::move(second_commit);
    if (!second) {
      p.record_undo_step(std::move(step));
      co_return error_reply(second.error());
    }
    if (second->before != second->revision) step.push_back(second->revision);
    // One step of up to two revisions; a single undo reverses both commits.
    p.record_undo_step(std::move(step));

    auto refreshing = canvas::refresh(canvas, *second, p.active_page);
    auto refreshed = co_await std::move(refreshing);
    // The undo step is already recorded, so a failure here leaves both commits standing and
    // undoable.
    if (!refreshed) co_return error_reply(refreshed.error());
    shown = std::move(refreshed).value();
  }
  // Pushed after the lock is released, with the state of the second refresh only.
  push_canvas(app, shown);
  co_return null_reply();
}

// ---- masks --------------------------------------------------------------------------------------

runtime::Task<shell::IpcReply> add_mask(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const double x = LURAFE_ARG(call.arg<double>("x"));
  const double y = LURAFE_ARG(call.arg<double>("y"));
  const double width = LURAFE_ARG(call.arg<double>("width"));
  const double height = LURAFE_ARG(call.arg<double>("height"));
  (void)LURAFE_ARG(frame_states(call));
  EntityId mask;
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // NaN fails as well: only a real size of a pixel or more passes.
    if (!(width >= 1.0) || !(height >= 1.0)) return unexpected(Error("a mask needs a width and a height"));
    LURAFE_TRY(ensure_page(s, page));
    patch::AddedMask added = LURAFE_TRY(lift(patch::add_mask(s, page, x, y, width, height)));
    // The new mask's id is kept out of the build for the reply.
    mask = added.mask;
    return std::move(added.patch);
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  auto done = co_await std::move(run);
  if (!done) co_return error_reply(done.error());
  co_return text_reply(wire::to_json_text(mask, 40));
}

bool is_mask(const std::optional<scene::Region>& region) {
  // An absent region and a region of any other kind both count as not a mask.
  return region && region->kind.text() == scene::region_kinds::kMask;
}

runtime::Task<shell::IpcReply> remove_mask(Call& call) {
  const EntityId mask = LURAFE_ARG(call.arg<EntityId>("mask"));
  (void)LURAFE_ARG(frame_states(call));
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    const std::optional<scene::Region> region = LURAFE_TRY(lift(scene::read_analysis_region(s, mask)));
    // An entity with no analysis region gets the same "not a mask" error.
    if (!is_mask(region)) return unexpected(Error(fmt::format("{} is not a mask", mask.to_string())));
    return lift(patch::remove_mask(s, mask));
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

runtime::Task<shell::IpcReply> clear_masks(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  (void)LURAFE_ARG(frame_states(call));
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    LURAFE_TRY(ensure_page(s, page));
    std::vector<EntityId> masks;
    // All descendants of the page are searched, so masks are found at any depth.
    for (const EntityId& id : LURAFE_TRY(lift(s.descendants(page)))) {
      if (is_mask(LURAFE_TRY(lift(scene::read_analysis_region(s, id))))) masks.push_back(id);
    }
    return lift(patch::remove_entities(s, masks));
  };
  auto run = run_patch_edit(call.handle(), {}, std::move(build));
  co_return reply_null(co_await std::move(run));
}

}  // namespace

// Each name is the one the interface calls; the handlers above are private to this file and
// reached only through this table.
void register_editing_commands(CommandTable& table) {
  table.set("undo", &undo);
  table.set("redo", &redo);
  table.set("rename_page", &rename_page);
  table.set("delete_pages", &delete_pages);
  table.set("move_pages", &move_pages);
  table.set("move_layer", &move_layer);
  table.set("delete_layers", &delete_layers);
  table.set("set_visibility", &set_visibility);
  table.set("set_source_text", &set_source_text);
  table.set("set_translation", &set_translation);
  table.set("set_typography", &set_typography);
  table.set("fill_box", &fill_box);
  table.set("add_mask", &add_mask);
  table.set("remove_mask", &remove_mask);
  table.set("clear_masks", &clear_masks);
}

}  // namespace lurafe::app::commands
