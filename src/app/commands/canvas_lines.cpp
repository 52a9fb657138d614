// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/canvas_edits.h"
#include "app/commands/canvas_refresh.h"
#include "app/commands/common.h"
#include "app/commands/edit_frame.h"
#include "app/commands/processing.h"
#include "base/utf8.h"
#include "cloud/context.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "page/script.h"
#include "pipeline/images.h"
#include "pipeline/stages/page_image.h"
#include "scene/components/component_ops.h"
#include "scene/components/edit_targets.h"
#include "scene/components/text_areas.h"
#include "session/canvas_patches.h"
#include "session/edit_helpers.h"
#include "session/scene_edits.h"

namespace lurafe::app::commands {
namespace {
using record::EntityId;
using session::CommitOutcome;
using Outcome = runtime::Task<Result<CommitOutcome, Error>>;

// The states of a line command, after its own arguments; the handle is always there.
Result<bool, std::string> line_states(const Call& call) {
  // Only the desktop and canvas channel are checked; the project is reached through the handle,
  // and a missing project is refused later under the lock.
  if (auto s = call.state<Desktop>("desktop"); !s) return unexpected(std::move(s).error());
  if (auto s = call.state<CanvasChannel>("canvasChannel"); !s) return unexpected(std::move(s).error());
  return true;
}

// An empty optional means no re-lettering job was started, which gives a null reply. Otherwise the
// reply is the job id as JSON text.
shell::IpcReply job_reply(const Result<std::optional<wire::JobId>, Error>& r) {
  if (!r) return error_reply(r.error());
  if (!*r) return null_reply();
  return text_reply(wire::to_json_text(**r, 40));
}

// The re-lettering line edit every line command runs: refused beside a job; under the lock the
// command's own commit, then the line commit (the page's cleanup layers the reader took over go in a
// commit of their own, and both revisions become one undo step); with the lock released the canvas is
// refreshed and pushed, and a page with a text mask is lettered again by a job that joins the step.
runtime::Task<Result<std::optional<wire::JobId>, Error>> relettering_edit(AppHandle& app, EntityId page,
                                                                         CommitStep edit) {
  // The idle check runs before the lock is taken, so a line edit can't start while a job is
  // running.
  if (auto idle = processing::ensure_idle(app); !idle) co_return unexpected(std::move(idle).error());
  CommitOutcome latest;
  std::optional<EntityId> active;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    // The command's own step commits first. Its outcome then goes to commit_line_edit for the
    // page, and the outcome that call returns is the one used from here on.
    auto committing = edit(p);
    auto committed = co_await std::move(committing);
    if (!committed) co_return unexpected(std::move(committed).error());
    auto finishing = session::commit_line_edit(p, std::move(committed).value(), page);
    auto finished = co_await std::move(finishing);
    if (!finished) co_return unexpected(std::move(finished).error());
    latest = std::move(finished).value();
    active = p.active_page;
  }
  // The result is the job id when re-lettering started, or empty when no job was needed.
  auto lettering = canvas::reletter_page(app, std::move(latest), active, page);
  co_return co_await std::move(lettering);
}

// A patch built on the current snapshot and committed, as one step of a line edit.
CommitStep committing(std::function<Result<scene::ScenePatch, Error>(OpenProject&, const scene::SceneSnapshot&)> build) {
  // The snapshot is taken when the step runs, under the lock, not when the step is built. A build
  // failure returns before anything is committed.
  return [build = std::move(build)](OpenProject& p) -> Outcome {
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    auto patch = build(p, *snapshot);
    if (!patch) co_return unexpected(std::move(patch).error());
    co_return co_await p.commit_patch(std::move(patch).value());
  };
}

runtime::Task<shell::IpcReply> clear_translations(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const std::vector<EntityId> layers = LURAFE_ARG(call.arg<std::vector<EntityId>>("layers"));
  (void)LURAFE_ARG(line_states(call));
  // The lambda captures layers by reference; it stays valid because the edit is awaited within
  // this coroutine's frame.
  CommitStep edit = committing([&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    return lift(patch::clear_translations(s, layers));
  });
  auto run = relettering_edit(call.handle(), page, std::move(edit));
  co_return job_reply(co_await std::move(run));
}

runtime::Task<shell::IpcReply> set_lines_used(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  std::vector<EntityId> layers = LURAFE_ARG(call.arg<std::vector<EntityId>>("layers"));
  // The flag is applied to every listed layer in one call.
  const bool used = LURAFE_ARG(call.arg<bool>("used"));
  (void)LURAFE_ARG(line_states(call));
  // Only the flag changes: each line keeps its opacity.
  CommitStep edit = [&](OpenProject& p) -> Outcome { co_return co_await p.set_visibility(layers, used, std::nullopt); };
  auto run = relettering_edit(call.handle(), page, std::move(edit));
  co_return job_reply(co_await std::move(run));
}

runtime::Task<shell::IpcReply> delete_lines(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const std::vector<EntityId> layers = LURAFE_ARG(call.arg<std::vector<EntityId>>("layers"));
  (void)LURAFE_ARG(line_states(call));
  CommitStep edit = committing([&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // Deletability is checked first, so a refused line stops the edit before the deletion is
    // collected.
    LURAFE_TRY(layers::ensure_lines_deletable(s, layers));
    const line::Deletion deletion = LURAFE_TRY(lift(line::collect_deletion(s, layers)));
    return lift(patch::delete_lines(s, deletion.removal, deletion.pages));
  });
  auto run = relettering_edit(call.handle(), page, std::move(edit));
  co_return job_reply(co_await std::move(run));
}

runtime::Task<shell::IpcReply> swap_lines(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const EntityId a = LURAFE_ARG(call.arg<EntityId>("a"));
  const EntityId b = LURAFE_ARG(call.arg<EntityId>("b"));
  (void)LURAFE_ARG(line_states(call));
  CommitStep edit = committing([&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // Both sides take their translation, visibility and content from the same snapshot, so the
    // swap exchanges one consistent state.
    patch::SwapSide first{a, {}, {}, {}}, second{b, {}, {}, {}};
    first.translation = LURAFE_TRY(lift(scene::read_text_translation(s, a)));
    second.translation = LURAFE_TRY(lift(scene::read_text_translation(s, b)));
    first.visibility = LURAFE_TRY(lift(scene::read_visibility(s, a)));
    second.visibility = LURAFE_TRY(lift(scene::read_visibility(s, b)));
    first.content = LURAFE_TRY(lift(line::content_of(s, a)));
    second.content = LURAFE_TRY(lift(line::content_of(s, b)));
    return lift(patch::swap_translations(s, first, second));
  });
  auto run = relettering_edit(call.handle(), page, std::move(edit));
  co_return job_reply(co_await std::move(run));
}

runtime::Task<shell::IpcReply> place_line(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const std::uint32_t index = LURAFE_ARG(call.arg<std::uint32_t>("index"));
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  (void)LURAFE_ARG(line_states(call));
  CommitStep edit = committing([&](OpenProject& p, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    const std::optional<scene::NotPlaced> waiting = LURAFE_TRY(lift(scene::read_page_not_placed(s, page)));
    if (!waiting) return unexpected(Error("the page has no lines to place"));
    // The index is checked against the waiting list. With lines [A, B, C] and index 3, for
    // example, the edit is refused.
    if (index >= waiting->lines.size()) return unexpected(Error("no such line to place"));
    std::vector<scene::NotPlacedLine> left = waiting->lines;
    const scene::NotPlacedLine placed = left[index];
    const EntityId content = LURAFE_TRY(lift(line::content_of(s, layer)));
    const std::optional<scene::TextRecord> present = LURAFE_TRY(lift(scene::read_text_translation(s, layer)));
    // With [A, B, C] and index 1: if the box already holds "X", the list becomes [A, X, C]; if the
    // box is empty or only white space, it becomes [A, C].
    if (present && !utf8::trim_white_space(present->text).empty()) {
      // What the box said goes back to the list, where the placed line was.
      const bool sfx = LURAFE_TRY(lift(scene::is_sfx_text(s, content)));
      left[index] = scene::NotPlacedLine{present->text, sfx};
    } else {
      left.erase(left.begin() + index);
    }
    const std::optional<scene::TextRecord> again = LURAFE_TRY(lift(scene::read_text_translation(s, layer)));
    patch::Placement placement;
    placement.page = page;
    placement.layer = layer;
    placement.content = content;
    // The placement keeps the language of the box's existing translation; when the box has none,
    // it is left empty.
    placement.language = again ? again->language : std::nullopt;
    placement.visibility = LURAFE_TRY(lift(scene::read_visibility(s, layer)));
    // The lettered language is worked out from the edition's text setting and the placed line's
    // text.
    placement.lettered = page::script::target_language_of(p.edition.text, placed.text);
    placement.left = std::move(left);
    return lift(patch::place_line(s, placement));
  });
  auto run = relettering_edit(call.handle(), page, std::move(edit));
  co_return job_reply(co_await std::move(run));
}

// ---- add_line ----------------------------------------------------------------------------------------

struct Box {
  // Edges are in page pixels, already clamped to the page before the box is built.
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The page's text mask with the box marked: the stored mask converted to grey when it has the page's
// size, else a blank one; every pixel the box touches set to 255.
runtime::Task<Result<codec::Gray8, Error>> marked_mask(const session::SnapshotPtr& snapshot, const EntityId& page,
                                                        std::uint32_t width, std::uint32_t height, Box box) {
  // A fresh cache is made for each call, so the mask is loaded from the snapshot every time.
  page_images::SourceImageCache cache;
  auto loading = page_images::load_source(cache, snapshot, "text-mask", page);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return unexpected(std::move(loaded).error());
  codec::Gray8 mask;
  if (*loaded) mask = pipeline::stages::to_gray8(***loaded);
  // A mask of another size belongs to an older page image: start afresh.
  if (mask.width() != width || mask.height() != height) mask = codec::Gray8(width, height);
  // The start is floored and the end is ceiled, then capped at the page. For left 10.4 and right
  // 20.2, columns 10 through 20 are marked.
  const auto first = [](double v) { return static_cast<std::uint32_t>(std::floor(v)); };
  const auto end = [](double v, std::uint32_t limit) {
    return std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(std::ceil(v)));
  };
  const std::uint32_t x1 = end(box.right, width), y1 = end(box.bottom, height);
  for (std::uint32_t y = first(box.top); y < y1; ++y) {
    std::uint8_t* row = mask.row(y);
    for (std::uint32_t x = first(box.left); x < x1; ++x) row[x] = 255;
  }
  co_return mask;
}

// The box is clamped to the page and marked into the text mask, then committed as a new line and
// pushed to the canvas. After that, a page mark is set with the agreed allowance and a job for the
// new region is started. The reply is the job id.
runtime::Task<shell::IpcReply> add_line(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const double x = LURAFE_ARG(call.arg<double>("x"));
  const double y = LURAFE_ARG(call.arg<double>("y"));
  const double width = LURAFE_ARG(call.arg<double>("width"));
  const double height = LURAFE_ARG(call.arg<double>("height"));
  // The agreed price is turned into the page mark's allowance once the line has been committed.
  const double agree = LURAFE_ARG(call.arg<double>("agree"));
  (void)LURAFE_ARG(line_states(call));
  AppHandle& app = call.handle();
  // The idle check runs before the lock, as in the other line edits, so no job runs beside this
  // one.
  if (auto idle = processing::ensure_idle(app); !idle) co_return error_reply(idle.error());

  CommitOutcome outcome;
  std::optional<EntityId> active;
  EntityId region;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    const std::string edition = p.edition.text;
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    auto ref = snapshot->page_ref(page);
    if (!ref) co_return error_reply(ref.error().to_error());
    auto record = ref->page();
    if (!record) co_return error_reply(record.error().to_error());
    const std::uint32_t w = page::pixel_side(record->width), h = page::pixel_side(record->height);
    // The box stops at the page; a sliver under a pixel is no line. NaN edges fail the test too.
    const double wd = w, hd = h;
    // For example, on a page 100 pixels wide, x = -5 and width = 20 give left 0 and right 15.
    const Box box{std::clamp(x, 0.0, wd), std::clamp(y, 0.0, hd), std::clamp(x + width, 0.0, wd),
                  std::clamp(y + height, 0.0, hd)};
    if (!(box.right - box.left >= 1.0) || !(box.bottom - box.top >= 1.0))
      co_return error_reply(Error("the box is outside the page"));
    // One channel, because the text mask is grey.
    if (auto fits = ensure_editable_size(w, h, 1); !fits) co_return error_reply(fits.error());
    auto marking = marked_mask(snapshot, page, w, h, box);
    auto mask = co_await std::move(marking);
    if (!mask) co_return error_reply(mask.error());
    auto png = codec::encode_png(*mask);
    if (!png) co_return error_reply(png.error());
    scene::AddLineRequest request;
    request.page = page;
    request.left = box.left;
    request.top = box.top;
    request.right = box.right;
    request.bottom = box.bottom;
    // The line's language is the edition's text setting, copied while the lock is held.
    request.language = edition;
    request.mask_role = "text-mask";
    request.mask_image = Bytes::from_vector(std::move(png).value());
    request.width = w;
    request.height = h;
    auto added = scene::add_line_at_box(*snapshot, std::move(request));
    if (!added) co_return error_reply(added.error().to_error());
    region = added->region;
    auto committing_patch = p.commit_patch(std::move(added->patch));
    auto committed = co_await std::move(committing_patch);
    if (!committed) co_return error_reply(committed.error());
    outcome = std::move(committed).value();
    p.record_current_revision(outcome);
    active = p.active_page;
  }
  // The line is committed before anything is priced: whatever fails now leaves it on the page, for
  // `read_line` or deletion.
  auto pushing = refresh_and_push(app, outcome, active);
  if (auto pushed = co_await std::move(pushing); !pushed) co_return error_reply(pushed.error());
  // The mark is set before the job starts, so the job finds the allowance when it runs.
  if (auto marked = cloud::LurafeContext::set_page_mark(page, processing::allowance_from_price(agree)); !marked)
    co_return error_reply(marked.error());
  // The job is tied to the committed revision, the new region and its page.
  processing::JobRequest request = processing::presets::add_line(region, page, outcome.revision);
  auto start = processing::start_job(app, std::move(request));
  auto job = co_await std::move(start);
  if (!job) {
    // No job will spend the agreed amount.
    cloud::LurafeContext::drop_page_mark(page);
    co_return error_reply(job.error());
  }
  co_return text_reply(wire::to_json_text(*job, 40));
}

// ---- order_is_right -------------------------------------------------------------------------------------

runtime::Task<shell::IpcReply> order_is_right(Call& call) {
  // Clears the page's check-order flag in one patch edit.
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  (void)LURAFE_ARG(line_states(call));
  // The reader's answer is no change to take back: no undo step.
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    return lift(patch::clear_check_order(s, page));
  };
  // record_undo is false, so the commit adds no undo step.
  auto run = run_patch_edit(call.handle(), FrameSteps{.record_undo = false}, std::move(build));
  auto done = co_await std::move(run);
  if (!done) co_return error_reply(done.error());
  co_return null_reply();
}

}  // namespace

// These names are the IPC command names; each maps to the handler of the same name.
void register_canvas_line_commands(CommandTable& table) {
  table.set("clear_translations", &clear_translations);
  table.set("set_lines_used", &set_lines_used);
  table.set("delete_lines", &delete_lines);
  table.set("swap_lines", &swap_lines);
  table.set("place_line", &place_line);
  table.set("add_line", &add_line);
  table.set("order_is_right", &order_is_right);
}

}  // namespace lurafe::app::commands
