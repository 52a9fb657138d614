// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/pages.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "app/commands/canvas_refresh.h"
#include "app/commands/processing.h"
#include "library/page_summary.h"
#include "log/log.h"
#include "scene/components/component_ops.h"
#include "session/languages.h"
#include "scene/components/component_write.h"
#include "scene/error.h"
#include "wire/records/results.h"

namespace lurafe::app::commands {
using record::EntityId;

namespace {

// Log target for the page-selection timings and memory lines below.
constexpr std::string_view kTarget = "lurafe_app::commands::lifecycle";

// A linear search of the page order. An entity that exists but is not a page (a layer under a
// page, for example) is not in the order and is refused.
bool in_page_order(const scene::SceneSnapshot& s, const EntityId& page) {
  const auto order = s.state().page_order();
  return std::find(order.begin(), order.end(), page) != order.end();
}

// Resident memory of this process in bytes; 0 when it cannot be read.
std::uint64_t process_memory_bytes() {
  // On Linux, the first two fields of statm are the total size and the resident size, both counted
  // in pages. The resident count is multiplied by the page size.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  // Returns 0 if fewer than two numbers were read or the page size is not available.
  if (n != 2 || page <= 0) return 0;
  return resident * static_cast<std::uint64_t>(page);
}

// Milliseconds with three decimals: 1.5 ms gives "1.500ms".
std::string duration_text(std::chrono::steady_clock::duration d) {
  return fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// Under the project lock it checks the page, builds the page view in the current edition's
// language, moves the active page and takes the project info. The canvas is then drawn outside the
// lock. Because the active page is already set, a canvas failure returns an error but keeps the
// new selection.
runtime::Task<shell::IpcReply> select_page(Call& call) {
  const auto start = std::chrono::steady_clock::now();
  auto canvas = LURAFE_ARG(call.state<Desktop>("desktop"));
  const EntityId page(LURAFE_ARG(call.arg<Uuid>("page")));
  // The canvas channel state must be available, although its value is not used here.
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  (void)LURAFE_ARG(call.state<CanvasChannel>("canvasChannel"));

  // These are filled under the lock and used after it is released.
  session::SnapshotPtr snapshot;
  std::string info;
  std::string view;
  {
    auto guard = co_await current->slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    snapshot = p.session.current_snapshot();
    // Only a page of the order can be shown; the active page moves only once its view exists, so a
    // failure leaves the editor where it was.
    if (!in_page_order(*snapshot, page)) co_return error_reply(scene::SceneError::entity_not_found(page).to_error());
    // The view is built before the active page changes, so a failed view leaves the selection as
    // it was.
    auto built = page_view(*snapshot, page, p.edition.text);
    if (!built) co_return error_reply(built.error());
    view = std::move(built).value();
    if (auto set = p.set_active_page(page); !set) co_return error_reply(set.error().to_error());
    // The reply carries this project info, so no separate project push is sent.
    info = project_info(p);
  }
  // Time spent up to the release of the lock, logged as "locked" next to the total time.
  const auto locked = std::chrono::steady_clock::now() - start;

  // Drawn with the snapshot taken under the lock, so the canvas matches the view in the reply.
  auto shown = co_await canvas->show_page(snapshot, page);
  if (!shown) co_return error_reply(shown.error());
  // Canvas state is pushed only when show_page reports true; a false result sends nothing. The
  // tests use this for a newer selection that has taken the canvas over.
  if (*shown) push_canvas(call.handle(), canvas->canvas_state());

  // The durations, memory report and resident size are only computed when info logging is on for
  // this target.
  if (log::enabled(log::Level::Info, kTarget)) {
    const std::string id = page.to_string();
    const std::string locked_text = duration_text(locked);
    const std::string total_text = duration_text(std::chrono::steady_clock::now() - start);
    const std::string memory = canvas->memory_report();
    log::info(kTarget, "page selected",
              {{"page", log::display(id)},
               {"locked", log::display(locked_text)},
               {"total", log::display(total_text)},
               {"memory", log::display(memory)}});
    // Bytes to whole mebibytes by integer division, so 1.9 MiB is logged as 1.
    const std::uint64_t resident_mb = process_memory_bytes() / (1024 * 1024);
    log::info(kTarget, "memory", {{"resident_mb", resident_mb}, {"kept", log::display(memory)}});
  }

  const wire::PageSelection reply{std::move(info), std::move(view)};
  // Size hint for the JSON text: the two parts plus 32 characters for the wrapper.
  co_return text_reply(wire::to_json_text(reply, reply.project.size() + reply.page.size() + 32));
}

// After a switch to the edition in `language`: its font, the canvas in that language on the active page,
// then the canvas and project records.
runtime::Task<Result<void, Error>> show_edition(AppHandle& app, std::string language, session::SnapshotPtr snapshot,
                                                std::optional<EntityId> active, std::string info) {
  // A failed font download is only logged as a warning; the switch goes on.
  Desktop& canvas = desktop(app);
  if (auto fonts = co_await canvas.download_font(language); !fonts) log::warn(kTarget, fonts.error().to_string());
  // An invalid tag stops the switch after the font step, before the canvas language changes.
  auto tag = scene::parse_language_tag(language);
  if (!tag) co_return unexpected(tag.error().to_error());
  // The language is set before the page is drawn, so the canvas shows that edition's text.
  canvas.set_language(tag->text);
  auto shown = co_await canvas.show_page(snapshot, active);
  if (!shown) co_return unexpected(shown.error());
  // The canvas state is pushed before the project info; the tests check this order.
  push_canvas(app, canvas.canvas_state());
  push_project(app, info);
  co_return Result<void, Error>{};
}

// Checks that nothing is processing twice: once before waiting for the project lock, to refuse
// early, and again under the lock, for a job that started during the wait. The font, canvas and
// pushes then run outside the lock with the values copied from it.
runtime::Task<shell::IpcReply> select_edition(Call& call) {
  const std::string language = LURAFE_ARG(call.arg<std::string>("language"));
  AppHandle& app = call.handle();
  Processing& processing = app.state<Processing>();
  if (auto idle = processing.ensure_idle(); !idle) co_return error_reply(idle.error());

  std::string info;
  session::SnapshotPtr snapshot;
  std::optional<EntityId> active;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    // A job that started while this call waited works in the edition it found.
    if (auto idle = processing.ensure_idle(); !idle) co_return error_reply(idle.error());
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    // A language without an edition is refused here, with no commit.
    if (auto switched = session::edition::ensure_exists(p, language); !switched)
      co_return error_reply(switched.error());
    info = project_info(p);
    snapshot = p.session.current_snapshot();
    active = p.active_page;
  }

  // Awaited outside the project lock, so that slow font downloads do not hold the project.
  auto show = show_edition(app, language, std::move(snapshot), active, std::move(info));
  if (auto shown = co_await std::move(show); !shown) co_return error_reply(shown.error());
  co_return null_reply();
}

// The pages a new edition's job translates: in page order, those not translated into the language yet,
// not read and found without text, not refused by the content check and not set aside over the price.
scene::SceneResult<std::vector<EntityId>> pages_to_translate(const scene::SceneSnapshot& snapshot,
                                                            std::string_view language) {
  std::vector<EntityId> kept;
  for (const EntityId& page : snapshot.state().page_order()) {
    // If one page's summary fails to build, the whole list fails with that error.
    const project::PageSummary s = LURAFE_TRY(project::PageSummary::build(snapshot, page, language));
    if (s.translated || (s.detected && s.texts == 0) || s.blocked || s.over_price) continue;
    kept.push_back(page);
  }
  return kept;
}

// Refuses in order: a busy processor, no open project, a bad tag, an unsupported target language,
// an existing edition, then the source language. So a language that is both an edition and the
// source gets the edition message. After that it commits the new edition, switches to it and shows
// it, and only then starts the job. As a result, "no page to translate" is reported after the
// edition has been added.
runtime::Task<shell::IpcReply> add_edition(Call& call) {
  const std::string language = LURAFE_ARG(call.arg<std::string>("language"));
  std::optional<std::string> model = LURAFE_ARG(call.optional_arg<std::string>("model"));
  AppHandle& app = call.handle();
  if (auto idle = processing::ensure_idle(app); !idle) co_return error_reply(idle.error());

  std::string info;
  session::SnapshotPtr snapshot;
  std::optional<EntityId> active;
  std::vector<EntityId> pages;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    auto tag = scene::parse_language_tag(language);
    // The message quotes the raw argument, while the later messages use the parsed tag.
    if (!tag) co_return error_reply(Error(fmt::format("invalid language tag: {}", language)));
    if (!project::is_target_language(tag->text))
      co_return error_reply(Error(fmt::format("Lurafe doesn't translate into {}", tag->text)));

    const session::SnapshotPtr base = p.session.current_snapshot();
    auto stored = scene::read_project(*base);
    if (!stored) co_return error_reply(stored.error().to_error());
    // A project without a record starts from an empty one, so adding an edition also creates the
    // record.
    scene::Project record = stored->value_or(scene::Project{});
    const auto& editions = record.editions;
    // Tags are compared exactly, so "EN" is not "en".
    if (std::find(editions.begin(), editions.end(), *tag) != editions.end())
      co_return error_reply(Error(fmt::format("the project has a {} edition already", tag->text)));
    if (record.source_language && record.source_language->text == tag->text)
      co_return error_reply(Error("a volume is not translated into its own language"));

    // Appended, so existing editions keep their places.
    record.editions.push_back(*tag);
    auto patch = patch::add_edition(*base, record);
    if (!patch) co_return error_reply(patch.error().to_error());
    auto committed = co_await p.commit_patch(std::move(patch).value());
    if (!committed) co_return error_reply(committed.error());
    // The edition switches only after the commit succeeds.
    p.edition = *tag;
    // Undoing this step takes the edition out of the record again.
    p.record_current_revision(*committed);

    // Read from the committed snapshot, so the summaries are taken for the new edition.
    auto kept = pages_to_translate(*committed->snapshot, tag->text);
    if (!kept) co_return error_reply(kept.error().to_error());
    pages = std::move(kept).value();
    info = project_info(p);
    snapshot = p.session.current_snapshot();
    active = p.active_page;
  }

  auto show = show_edition(app, language, std::move(snapshot), active, std::move(info));
  if (auto shown = co_await std::move(show); !shown) co_return error_reply(shown.error());

  // Refused after the commit: the edition stays added and shown, and one undo removes it.
  if (pages.empty()) co_return error_reply(Error("there is no page to translate"));
  // Named first: g++ 12 destroys a temporary argument of a coroutine call twice.
  processing::JobRequest request = processing::presets::add_edition(std::move(pages), std::move(model));
  auto start = processing::start_job(app, std::move(request));
  auto job = co_await std::move(start);
  if (!job) co_return error_reply(job.error());
  // Size hint for the job id text, which is a quoted 36-character string.
  co_return text_reply(wire::to_json_text(*job, 40));
}

}  // namespace

// The checks and the commit run under the project lock; the canvas refresh and push run after it
// is released, with the outcome and active page copied from it.
runtime::Task<Result<void, Error>> insert_pages(AppHandle& app, std::vector<session::DecodedImage> images,
                                                std::optional<EntityId> after,
                                                std::optional<record::DocumentId> only_into) {
  session::CommitOutcome outcome;
  std::optional<EntityId> active;
  {
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    // An open project other than the one the document names is refused before anything changes.
    if (only_into && p.session.document() != *only_into)
      co_return unexpected(Error("the project the pages were meant for is no longer open"));
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    scene::SiblingPosition position = scene::SiblingPosition::end();
    if (after) {
      const auto order = snapshot->state().page_order();
      const auto at = std::find(order.begin(), order.end(), *after);
      if (at == order.end()) co_return unexpected(Error("the page to add after is not in the project"));
      // Before the page that followed: every new page lands after the given one, in image order.
      if (at + 1 != order.end()) position = scene::SiblingPosition::before(*(at + 1));
    }
    // Nothing to add: no empty revision, no undo step that would undo nothing.
    if (images.empty()) co_return Result<void, Error>{};
    auto patch = patch::insert_pages(*snapshot, images, position);
    if (!patch) co_return unexpected(patch.error().to_error());
    auto committed = co_await p.commit_patch(std::move(patch).value());
    if (!committed) co_return unexpected(std::move(committed).error());
    outcome = std::move(committed).value();
    // Records the revision as one undo step for all the new pages.
    p.record_current_revision(outcome);
    // Gives the project an active page where it had none; the first page inserted into an empty
    // project becomes active.
    p.repair_active_page();
    active = p.active_page;
  }
  // The refresh uses the commit outcome, so the canvas syncs to the new revision on the active
  // page.
  auto refreshing = canvas::refresh(desktop(app), outcome, active);
  auto state = co_await std::move(refreshing);
  if (!state) co_return unexpected(std::move(state).error());
  push_canvas(app, *state);
  co_return Result<void, Error>{};
}

// Binds each command name to its coroutine body in the table.
void register_pages_commands(CommandTable& table) {
  table.set("select_page", &select_page);
  table.set("select_edition", &select_edition);
  table.set("add_edition", &add_edition);
}

}  // namespace lurafe::app::commands
