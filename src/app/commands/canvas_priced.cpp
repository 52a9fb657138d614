// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "app/commands/canvas_edits.h"
#include "app/commands/canvas_refresh.h"
#include "app/commands/common.h"
#include "app/commands/edit_frame.h"
#include "app/commands/line_lookup.h"
#include "app/commands/processing.h"
#include "base/utf8.h"
#include "cloud/context.h"
#include "cloud/models.h"
#include "cloud/pages.h"
#include "library/page_summary.h"
#include "log/log.h"
#include "pipeline/images.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/service/cleaning.h"
#include "pipeline/stages/service/masks.h"
#include "pipeline/stages/service/registration.h"
#include "pipeline/stages/service/translate.h"
#include "pipeline/stages/stage.h"
#include "scene/components/component_ops.h"
#include "session/canvas_patches.h"
#include "session/edit_helpers.h"
#include "wire/json_writer.h"
#include "wire/records/fonts.h"

namespace lurafe::app::commands {
namespace {
using record::EntityId;
using session::CommitOutcome;

// An error result becomes an error reply; a started job's id is sent back as JSON text.
shell::IpcReply job_reply(const Result<wire::JobId, Error>& r) {
  if (!r) return error_reply(r.error());
  return text_reply(wire::to_json_text(*r, 40));
}

// Looks up the desktop state, then the canvas channel, and gives the first lookup's error; the
// true carries nothing. retranslate_page and agree_page_command call it before any other work, so
// a call missing either state fails before anything is edited or charged.
Result<bool, std::string> canvas_states(const Call& call) {
  if (auto s = call.state<Desktop>("desktop"); !s) return unexpected(std::move(s).error());
  if (auto s = call.state<CanvasChannel>("canvasChannel"); !s) return unexpected(std::move(s).error());
  return true;
}

// The open project's current snapshot, taken under the lock and let go at once.
runtime::Task<Result<session::SnapshotPtr, Error>> current_snapshot(AppHandle& app) {
  // The guard is a local of this coroutine, so the lock is held only until the snapshot pointer is
  // returned; callers then read the snapshot with no lock held.
  auto guard = co_await app.state<CurrentProject>().slot.lock();
  if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
  co_return (**guard).session.current_snapshot();
}

// The page's decoded source image, or "the page has no image".
runtime::Task<Result<page_images::SharedImage, Error>> page_image(const session::SnapshotPtr& snapshot, const EntityId& page) {
  // The cache is local to this call, so nothing decoded is reused from one call to the next.
  page_images::SourceImageCache cache;
  auto loading = page_images::load_source(cache, snapshot, "source", page);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return unexpected(std::move(loaded).error());
  // Two failures are told apart: the load itself failed, or it succeeded but found no image for
  // the page's "source" asset, which gets its own error.
  if (!*loaded) co_return unexpected(Error("the page has no image"));
  co_return std::move(**loaded);
}

// ---- translate_pages, retranslate_page ----------------------------------------------------------------

runtime::Task<shell::IpcReply> translate_pages(Call& call) {
  std::vector<EntityId> pages = LURAFE_ARG(call.arg<std::vector<EntityId>>("pages"));
  std::optional<std::string> model = LURAFE_ARG(call.optional_arg<std::string>("model"));
  const std::optional<double> agree = LURAFE_ARG(call.optional_arg<double>("agree"));
  AppHandle& app = call.handle();
  // The idle check comes before the empty check, so a busy processor is reported even when no page
  // was named.
  if (auto idle = processing::ensure_idle(app); !idle) co_return error_reply(idle.error());
  if (pages.empty()) co_return error_reply(Error("no page to translate"));
  // The model and agree values pass to the preset unchanged; an absent one stays absent here.
  processing::JobRequest request = processing::presets::translate_pages(std::move(pages), std::move(model), agree);
  auto start = processing::start_job(app, std::move(request));
  co_return job_reply(co_await std::move(start));
}

runtime::Task<shell::IpcReply> retranslate_page(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  std::optional<std::string> model = LURAFE_ARG(call.optional_arg<std::string>("model"));
  (void)LURAFE_ARG(canvas_states(call));
  AppHandle& app = call.handle();
  // Builds the reset from the snapshot that run_patch_edit hands over; the captures refer to
  // locals of this coroutine's frame, which lives while the run is awaited below.
  PatchStep build = [&](OpenProject&, const scene::SceneSnapshot& s) -> Result<scene::ScenePatch, Error> {
    // Any entity that is not a page fails as not found before anything else is read.
    if (!s.state().is_page(page)) return unexpected(scene::SceneError::entity_not_found(page).to_error());
    // Only whether a segmentation record exists matters, not what it holds; the same goes for the
    // blocked record below.
    const bool segmented = LURAFE_TRY(lift(scene::read_page_segmented(s, page))).has_value();
    const std::vector<EntityId> reset = LURAFE_TRY(lift(retranslate::reset_set(s, page)));
    const bool blocked = LURAFE_TRY(lift(scene::read_page_blocked(s, page))).has_value();
    return lift(patch::reset_page(s, reset, page, blocked, segmented));
  };
  // idle_check asks the frame to check that the processor is idle, which is why there is no
  // ensure_idle call here as there is in translate_pages.
  auto run = run_patch_edit(app, FrameSteps{.idle_check = true}, std::move(build));
  if (auto done = co_await std::move(run); !done) co_return error_reply(done.error());
  // Reached only after the reset was applied; if the job then fails to start, the reply is that
  // error and nothing here takes the reset back.
  processing::JobRequest request = processing::presets::retranslate_page(page, std::move(model));
  auto start = processing::start_job(app, std::move(request));
  co_return job_reply(co_await std::move(start));
}

// ---- retouch_page, read_line ------------------------------------------------------------------------------

runtime::Task<shell::IpcReply> retouch_page(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  std::vector<EntityId> blocks = LURAFE_ARG(call.arg<std::vector<EntityId>>("blocks"));
  AppHandle& app = call.handle();
  if (auto idle = processing::ensure_idle(app); !idle) co_return error_reply(idle.error());
  if (blocks.empty()) co_return error_reply(Error("no block was chosen; there is nothing to retouch"));
  {
    // The lock is held for the checks only; the scope closes before the job is started.
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    const OpenProject& p = **guard;
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    std::optional<project::PageSummary> found;
    // Every page in page order gets a summary, not just the chosen one, so a summary error on any
    // page fails the command; the chosen page's summary is kept when its id comes up.
    for (const EntityId& id : snapshot->state().page_order()) {
      auto summary = project::PageSummary::build(*snapshot, id, p.edition.text);
      if (!summary) co_return error_reply(summary.error().to_error());
      if (id == page) found = std::move(summary).value();
    }
    if (!found) co_return error_reply(Error(fmt::format("page {} is not in the project", page.to_string())));
    // The blocked flag comes from the summary: a refused page is not retouched.
    if (found->blocked) co_return error_reply(Error("this page was refused by the content check"));
  }
  // The chosen blocks go to the job as they are: one no longer on the page is the stage's to report.
  processing::JobRequest request = processing::presets::retouch_page(page, std::move(blocks));
  auto start = processing::start_job(app, std::move(request));
  co_return job_reply(co_await std::move(start));
}

// The blocks of one page a retouch can redraw, listed from a snapshot taken under the lock; nothing is
// written. The page's source image is decoded once, its text-free raster when it has one.
runtime::Task<shell::IpcReply> page_blocks(Call& call) {
  // The context is set up as for the inpainting stage and filled under the lock with the snapshot
  // and a shared copy of the edition language, so the loading and listing below run without the
  // lock.
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  pipeline::StageContext context;
  context.page = page;
  context.stage = pipeline::Stage::Inpainting;
  {
    auto guard = co_await call.handle().state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    context.snapshot = (*guard)->session.current_snapshot();
    context.edition_language = std::make_shared<const std::string>((*guard)->edition.text);
  }
  auto loading = pipeline::stages::load_source_image(context);
  auto image = co_await std::move(loading);
  if (!image) co_return error_reply(image.error());
  auto listing = pipeline::stages::service::page_blocks(context, std::move(image).value());
  auto blocks = co_await std::move(listing);
  if (!blocks) co_return error_reply(blocks.error());
  // The writer's argument grows with the block count: three blocks give 16 + 3 × 160 = 496.
  wire::JsonWriter out(16 + 160 * blocks->size());
  out.begin_array();
  for (pipeline::stages::service::PageBlock& b : *blocks)
    wire::PageBlock{b.region, {b.area.x0, b.area.y0, b.area.x1, b.area.y1}, std::move(b.source), b.retouched}.write(out);
  out.end_array();
  co_return text_reply(std::move(out).take());
}

runtime::Task<shell::IpcReply> read_line(Call& call) {
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  const double agree = LURAFE_ARG(call.arg<double>("agree"));
  AppHandle& app = call.handle();
  if (auto idle = processing::ensure_idle(app); !idle) co_return error_reply(idle.error());
  // Declared outside the locked scope so the page and region found under the lock outlive it.
  EntityId page, region;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    const session::SnapshotPtr snapshot = (**guard).session.current_snapshot();
    // The page above the line and the line's region come from the same snapshot; either lookup
    // failing ends the command before any mark is set.
    auto above = page_of_line(*snapshot, layer);
    if (!above) co_return error_reply(above.error());
    auto source = read_line_source(*snapshot, layer);
    if (!source) co_return error_reply(source.error());
    page = *above;
    region = source->region;
  }
  // The job's scope is the line's region, so the job start records no limit: it is recorded here.
  if (auto marked = cloud::LurafeContext::set_page_mark(page, processing::allowance_from_price(agree)); !marked)
    co_return error_reply(marked.error());
  processing::JobRequest request = processing::presets::read_line(region, page);
  auto start = processing::start_job(app, std::move(request));
  auto job = co_await std::move(start);
  // A job that did not start takes its mark back, so a failed start leaves no limit recorded for
  // the page.
  if (!job) cloud::LurafeContext::drop_page_mark(page);
  co_return job_reply(job);
}

// ---- agree_page -------------------------------------------------------------------------------------------

// The page's service page id: the remembered one, else the page call with the hash of the page as the
// service is shown it. Its status is not looked at: this page is over the allowance, that is the point.
runtime::Task<Result<std::string, Error>> service_page_id(cloud::LurafeContext& context, const cloud::Gateway& gateway,
                                                          const session::SnapshotPtr& snapshot, const EntityId& page,
                                                          const page_images::SharedImage& image) {
  // A remembered id ends the search with no image work and no service call; this function never
  // stores the id, charge_and_run does that only after the charge succeeds.
  if (auto known = context.service_page_id(page)) co_return std::move(*known);
  // The masking and the JPEG run on the compute pool, as in the pipeline's registration.
  auto showing = pipeline::stages::service::show_page(*snapshot, page, image);
  auto shown = co_await std::move(showing);
  if (!shown) co_return unexpected(std::move(shown).error());
  auto encoding = pipeline::stages::service::page_jpeg_of(std::move(shown).value());
  auto jpeg = co_await std::move(encoding);
  if (!jpeg) co_return unexpected(std::move(jpeg).error());
  std::string hash = jpeg->image_hash;
  auto asking = cloud::post_page(gateway, std::move(hash));
  auto found = co_await std::move(asking);
  if (!found) co_return unexpected(found.error().to_error());
  co_return std::move(found->page_id);
}

}  // namespace

namespace agree_page {

// The steps run in order: idle check, snapshot, cloud context, page image, shared gateway, service
// page id, model, charge, then the mark cleared and committed, the canvas pushed and the job
// started. Any failure before the charge leaves nothing charged; once the charge succeeds, a later
// failure returns its error while the charge and the remembered page id stay. The handle, page and
// credits are parameters by value, so the coroutine frame holds its own copies.
runtime::Task<Result<wire::JobId, Error>> charge_and_run(AppHandle app, EntityId page, double credits) {
  if (auto idle = processing::ensure_idle(app); !idle) co_return unexpected(std::move(idle).error());
  auto taking = current_snapshot(app);
  auto taken = co_await std::move(taking);
  if (!taken) co_return unexpected(std::move(taken).error());
  const session::SnapshotPtr snapshot = std::move(taken).value();
  auto context = cloud::LurafeContext::require();
  if (!context) co_return unexpected(std::move(context).error());
  auto loading = page_image(snapshot, page);
  auto image = co_await std::move(loading);
  if (!image) co_return unexpected(std::move(image).error());
  auto sharing = (*context)->share_gateway();
  // The gateway is shared once and used for both the page call and the charge.
  const cloud::Gateway gateway = co_await std::move(sharing);
  auto registering = service_page_id(**context, gateway, snapshot, page, *image);
  auto page_id = co_await std::move(registering);
  if (!page_id) co_return unexpected(std::move(page_id).error());
  // No model that resolves: the service takes the page's own.
  std::optional<std::string> model;
  {
    auto resolving = cloud::resolve_model(**context, std::nullopt, *snapshot);
    // A model that fails to resolve is ignored and model stays empty; translate_line instead fails
    // on the same failure.
    if (auto resolved = co_await std::move(resolving)) model = std::move(resolved).value();
  }
  // One limiter permit across the attempts and their waits; transient failures are tried again.
  std::string id = *page_id;
  auto charging = cloud::post_page_agree(gateway, std::move(id), credits, std::move(model));
  auto charged = co_await std::move(charging);
  if (!charged) co_return unexpected(charged.error().to_error());
  (*context)->remember_service_page_id(page, *page_id);

  // The charge stands; the mark goes in an edit of the snapshot taken at the start, so a change of the
  // mark meanwhile makes it conflict instead of being lost.
  auto patch = patch::clear_over_allowance(*snapshot, page);
  // A patch that cannot be built fails the command with the charge already made.
  if (!patch) co_return unexpected(patch.error().to_error());
  CommitOutcome outcome;
  std::optional<EntityId> active;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    auto committing = p.commit_patch(std::move(patch).value());
    auto committed = co_await std::move(committing);
    if (!committed) co_return unexpected(std::move(committed).error());
    outcome = std::move(committed).value();
    // The revision is recorded and the active page read while the lock is still held; both are
    // used after it is let go.
    p.record_current_revision(outcome);
    active = p.active_page;
  }
  // The canvas is refreshed and pushed outside the lock; a failure here stops the job from
  // starting but leaves the commit in place.
  auto pushing = refresh_and_push(app, outcome, active);
  if (auto pushed = co_await std::move(pushing); !pushed) co_return unexpected(std::move(pushed).error());
  processing::JobRequest request = processing::presets::agree_page(page);
  auto start = processing::start_job(app, std::move(request));
  // The job id, or the start's error, is the result the command turns into its reply.
  co_return co_await std::move(start);
}

}  // namespace agree_page

namespace {

runtime::Task<shell::IpcReply> agree_page_command(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const double credits = LURAFE_ARG(call.arg<double>("credits"));
  (void)LURAFE_ARG(canvas_states(call));
  // The desktop and channel states are checked first, so nothing is charged for a call that could
  // not push the canvas afterwards.
  auto body = agree_page::charge_and_run(call.handle(), page, credits);
  co_return job_reply(co_await std::move(body));
}

// ---- translate_line -------------------------------------------------------------------------------------

constexpr std::string_view kProjectTarget = "lurafe_app::commands::project";

// True for the three rebase errors meaning the project changed under the pending edit: a missing
// entity, a missing relation or a conflicting patch. translate_line turns these into a try-again
// message and reports any other error as it is.
bool superseded(const scene::SceneError& e) {
  using K = scene::SceneError::Kind;
  return e.kind() == K::EntityNotFound || e.kind() == K::RelationNotFound || e.kind() == K::PatchConflict;
}

// What the service is sent of the line, and where its translation goes.
struct LineToTranslate {
  EntityId page;
  // Whether the layer had a translation before the service was asked; compared after the commit to
  // decide on re-lettering.
  bool had_text = false;
  // The language of the edition the line belongs to; it is sent with the request and carried by
  // the written translation.
  std::string language;
  pipeline::stages::SourceLine line;
};

// Walks from the layer to its text layout, the content it presents, its parent and that parent's
// text group, whose language becomes the edition's; a layer with no parent, or a parent with no
// text group, is in no edition. The source text is trimmed of white space before sending, so "  Hi
// " goes as "Hi", and a missing or all-blank source is an error. The current translation goes
// along, untrimmed, only when it is not blank.
Result<LineToTranslate, Error> line_to_translate(const scene::SceneSnapshot& s, const EntityId& layer, EntityId page) {
  LineToTranslate out;
  out.page = page;
  out.had_text = LURAFE_TRY(text_layer_translation(s, layer));
  const scene::EntityRef line = LURAFE_TRY(lift(s.text_layout(layer)));
  const scene::EntityRef content = LURAFE_TRY(lift(line.presented_content()));
  const std::optional<EntityId> parent = LURAFE_TRY(lift(s.parent(layer)));
  if (!parent) return unexpected(Error("this line is in no edition"));
  const scene::EntityRef group = LURAFE_TRY(lift(s.group(*parent)));
  const std::optional<scene::TextGroup> edition = LURAFE_TRY(lift(group.text_group()));
  if (!edition) return unexpected(Error("this line is in no edition"));
  out.language = edition->language.text;
  const std::optional<scene::TextRecord> source = LURAFE_TRY(lift(scene::read_text_source(s, content.id())));
  const std::string_view trimmed = source ? utf8::trim_white_space(source->text) : std::string_view();
  if (trimmed.empty()) return unexpected(Error("this line has no source text to translate"));
  // The trimmed view points into the source record; it is copied into an owned string here.
  out.line.text = std::string(trimmed);
  const std::optional<scene::TextRecord> current = LURAFE_TRY(lift(line.translation()));
  if (current && !utf8::trim_white_space(current->text).empty()) out.line.current = current->text;
  out.line.line = content.id();
  out.line.layer = layer;
  return out;
}

runtime::Task<shell::IpcReply> translate_line(Call& call) {
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  std::optional<std::string> model = LURAFE_ARG(call.optional_arg<std::string>("model"));
  const double agree = LURAFE_ARG(call.arg<double>("agree"));
  (void)LURAFE_ARG(call.state<Desktop>("desktop"));
  (void)LURAFE_ARG(call.state<CurrentProject>("project"));
  (void)LURAFE_ARG(call.state<CanvasChannel>("canvasChannel"));
  AppHandle& app = call.handle();

  // First lock period: what the line is.
  session::SnapshotPtr snapshot;
  EntityId page;
  {
    // The first lock only takes the snapshot and finds the page; everything up to the commit then
    // reads that snapshot with no lock held.
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    snapshot = (**guard).session.current_snapshot();
    auto above = page_of_line(*snapshot, layer);
    if (!above) co_return error_reply(above.error());
    page = *above;
  }
  auto asked = line_to_translate(*snapshot, layer, page);
  if (!asked) co_return error_reply(asked.error());
  const std::uint32_t tenths = processing::allowance_from_price(agree);
  auto loading = page_image(snapshot, page);
  auto image = co_await std::move(loading);
  if (!image) co_return error_reply(image.error());
  auto context = cloud::LurafeContext::require();
  if (!context) co_return error_reply(context.error());
  auto resolving = cloud::resolve_model(**context, std::move(model), *snapshot);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return error_reply(resolved.error());

  // The service works without the lock: the reader may go on editing meanwhile.
  pipeline::stages::service::PageTranslationRequest request;
  request.snapshot = snapshot;
  request.page = page;
  request.image = *image;
  request.language = asked->language;
  // A single line goes in the request, the one line_to_translate built.
  request.lines = {asked->line};
  request.model = *resolved;
  request.agree = tenths;
  request.line_scope = true;
  auto translating = pipeline::stages::service::translate_page_lines(std::move(request));
  auto translated = co_await std::move(translating);
  if (!translated) co_return error_reply(translated.error());
  // An empty translation list, or a first slot with no text, counts as an empty answer and nothing
  // is written.
  if (translated->translations.empty() || !translated->translations.front())
    co_return error_reply(Error("the translation came back empty"));

  auto stamp = pipeline::stages::ProducerStamp::ocr(translated->model);
  if (!stamp) co_return error_reply(stamp.error());
  // The edit starts from the snapshot of the first lock, not the project's present state; the
  // rebase below carries it across.
  scene::SceneEdit edit = snapshot->edit_generated(stamp->generation);
  if (auto seen = scene::observe_text_translation(edit, layer); !seen) co_return error_reply(seen.error().to_error());
  // The translation is written with the user origin and the edition's language tag.
  const scene::TextRecord written{*translated->translations.front(), scene::Origin::user(), scene::LanguageTag{asked->language}};
  if (auto put = scene::replace_text_translation(edit, layer, written); !put) co_return error_reply(put.error().to_error());
  auto finished = scene::SceneEdit::finish(std::move(edit));
  if (!finished) co_return error_reply(finished.error().to_error());

  // Second lock period: the translation onto whatever the project holds now.
  CommitOutcome outcome;
  std::optional<EntityId> active;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    // The finished edit is rebased onto the state held now; a rebase error that superseded()
    // accepts is logged and reported as a change during translation, and any other is reported as
    // it is.
    auto rebased = scene::ScenePatch::rebase(*finished, p.session.current_snapshot()->shared_state());
    if (!rebased) {
      if (!superseded(rebased.error())) co_return error_reply(rebased.error().to_error());
      const std::string shown = rebased.error().message();
      log::info(kProjectTarget, "pipeline output was superseded by a document edit", {{"error", log::display(shown)}});
      co_return error_reply(Error("the line was changed while it was being translated; try again"));
    }
    // A rebase that leaves no operations commits nothing and answers null.
    if (rebased->operations().empty()) co_return null_reply();
    auto committing = p.commit_patch(std::move(rebased).value());
    auto committed = co_await std::move(committing);
    if (!committed) co_return error_reply(committed.error());
    outcome = std::move(committed).value();
    p.record_current_revision(outcome);
    active = p.active_page;
  }
  auto pushing = refresh_and_push(app, outcome, active);
  if (auto pushed = co_await std::move(pushing); !pushed) co_return error_reply(pushed.error());
  // had_text, taken before the service call, is weighed against the committed state to decide
  // whether the page is re-lettered.
  auto lettering = canvas::reletter_page_after_text(app, outcome, page, layer, asked->had_text);
  if (auto started = co_await std::move(lettering); !started) {
    // The translation stands; only the cleaning of the page is left undone.
    const std::string error = started.error().to_string();
    log::warn(kProjectTarget, "page not cleaned after a line was translated", {{"error", log::display(error)}});
  }
  co_return null_reply();
}

}  // namespace

// Binds each wire command name to its handler; the name agree_page is served by
// agree_page_command.
void register_canvas_priced_commands(CommandTable& table) {
  table.set("translate_pages", &translate_pages);
  table.set("retranslate_page", &retranslate_page);
  table.set("agree_page", &agree_page_command);
  table.set("retouch_page", &retouch_page);
  table.set("page_blocks", &page_blocks);
  table.set("read_line", &read_line);
  table.set("translate_line", &translate_line);
}

}  // namespace lurafe::app::commands
