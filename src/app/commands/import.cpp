// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/import.h"

#include <fmt/format.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/commands/dialogs.h"
#include "app/commands/lifecycle.h"
#include "app/commands/pages.h"
#include "export/thumbnail.h"
#include "import/decode.h"
#include "import/selection.h"
#include "import/strip.h"
#include "library/project_folders.h"
#include "library/summary.h"
#include "log/log.h"
#include "runtime/pool.h"
#include "scene/components/app_writers.h"
#include "scene/state/edit.h"
#include "wire/records/editing.h"

namespace lurafe::app::commands {
namespace fs = std::filesystem;

namespace {

// Log target of the warnings create_project_from_import writes when removing a half-made project
// or recording its opening fails.
constexpr std::string_view kTarget = "lurafe_app::commands::lifecycle";
constexpr std::uint32_t kThumbnailBox = 360;

// The paths the reader chose: from a dialog (none when cancelled) or as dropped.
runtime::Task<Result<std::optional<std::vector<fs::path>>, Error>> chosen_paths(AppHandle& app,
                                                                                const wire::PageImportSource& source) {
  using Chosen = std::optional<std::vector<fs::path>>;
  // Two layers of answer: the Result carries a failure and the empty optional a cancelled dialog;
  // the Folder case turns its one chosen folder into a one-element list.
  switch (source.kind) {
    case wire::PageImportSource::Kind::Files: {
      shell::FileRequest request{shell::import_filters(), true};
      auto choosing = choose_files(app, std::move(request));  // a named task (see lifecycle)
      co_return co_await std::move(choosing);
    }
    case wire::PageImportSource::Kind::Folder: {
      auto choosing = choose_folder(app);
      auto folder = co_await std::move(choosing);
      if (!folder) co_return unexpected(std::move(folder).error());
      if (!*folder) co_return Chosen();
      co_return Chosen(std::vector<fs::path>{std::move(**folder)});
    }
    case wire::PageImportSource::Kind::Dropped:
      // Dropped paths pass as given, even an empty list, which volume_sources then refuses.
      co_return Chosen(source.dropped);
  }
  co_return Chosen();
}

// The chosen paths expanded into the sources of a volume (folders walked on the blocking pool).
runtime::Task<Result<std::vector<fs::path>, Error>> volume_sources(std::vector<fs::path> chosen) {
  // An empty list, such as an empty drop, is refused before any walk.
  if (chosen.empty()) co_return unexpected(Error("nothing was chosen"));
  // Capturing by reference works because this frame, which owns chosen, stays suspended until the
  // walk ends.
  auto walk = [&chosen] { return import::expand_selection(chosen); };
  auto sources = co_await runtime::blocking(std::move(walk));
  if (!sources) co_return unexpected(std::move(sources).error());
  if (sources->empty()) co_return unexpected(Error("no supported images, archives or PDFs were found in the selection"));
  co_return std::move(sources).value();
}

// The choice each volume slot is decoding: a choice that begins tells the one before it to stop, and
// takes itself off when it ends.
class RunningChoice {
 public:
  // All slots share one map keyed by the slot's address; a new choice raises the previous choice's
  // flag and puts its own in its place. For example, choice A is decoding when B starts: A's flag
  // turns true and the map now holds B's.
  explicit RunningChoice(const PendingImport& slot) : slot_(&slot), stop(std::make_shared<std::atomic<bool>>(false)) {
    std::lock_guard lock(mutex());
    auto& current = running()[slot_];
    if (current) current->store(true);
    current = stop;
  }
  ~RunningChoice() {
    std::lock_guard lock(mutex());
    auto it = running().find(slot_);
    // Only an entry that is still this choice's own is erased, so when A ends after B began it
    // leaves B's entry and a third choice can still stop B.
    if (it != running().end() && it->second == stop) running().erase(it);
  }
  RunningChoice(const RunningChoice&) = delete;
  RunningChoice& operator=(const RunningChoice&) = delete;

 private:
  // Function-local statics give the map and its mutex a single process-wide instance, built on
  // first use.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<const PendingImport*, std::shared_ptr<std::atomic<bool>>>& running() {
    static std::map<const PendingImport*, std::shared_ptr<std::atomic<bool>>> r;
    return r;
  }
  const PendingImport* slot_;

 public:
  // Shared so the flag stays alive for the decode after the map entry is replaced or erased.
  const std::shared_ptr<std::atomic<bool>> stop;
};

runtime::Task<shell::IpcReply> choose_import(Call& call) {
  const wire::PageImportSource source = LURAFE_ARG(call.arg<wire::PageImportSource>("source"));
  shell::Channel on_progress = LURAFE_ARG(call.channel("onProgress"));
  auto pending = LURAFE_ARG(call.state<PendingImport>("pending"));
  AppHandle& app = call.handle();

  auto chosen = co_await chosen_paths(app, source);
  if (!chosen) co_return error_reply(chosen.error());
  // A cancelled dialog answers null and leaves the pending volume as it was.
  if (!*chosen) co_return null_reply();
  const std::vector<fs::path> paths = std::move(**chosen);
  std::string label = import::choice_label(paths);
  std::string name = import::choice_name(paths);

  // A new choice stops the one still decoding, which then answers as a cancelled one.
  const RunningChoice running(*pending);
  const std::atomic<bool>* stop = running.stop.get();
  auto sources = co_await volume_sources(paths);
  // The stop check comes before the error check, so a superseded choice answers null even when its
  // walk failed.
  if (stop->load()) co_return null_reply();
  if (!sources) co_return error_reply(sources.error());
  auto size = [&sources] { return import::source_bytes(*sources); };
  // The byte total is summed on the blocking pool.
  const std::uint64_t bytes = co_await runtime::blocking(std::move(size));

  import::ProgressTracker tracker(label, progress_sink(std::move(on_progress)));
  // One report before decoding begins, so the label reaches the channel first.
  tracker.report();
  // The stop flag goes to the decode so it can see a newer choice.
  auto decoding = import::decode_volume(std::move(sources).value(), &tracker, stop);  // a named task (see lifecycle)
  auto images = co_await std::move(decoding);
  if (stop->load()) co_return null_reply();
  if (!images) co_return error_reply(images.error());

  // Only a choice that was not stopped gets here; it replaces the pending volume with its images,
  // label, name and byte total.
  const wire::ImportPreview preview =
      pending->replace_with_choice(std::move(images).value(), std::move(label), std::move(name), bytes);
  // The second argument grows with the preview: 10 images give 128 + 640 = 768.
  co_return text_reply(wire::to_json_text(preview, 128 + 64 * preview.images.size()));
}

runtime::Task<shell::IpcReply> get_import_thumbnail(Call& call) {
  const std::uint32_t index = LURAFE_ARG(call.arg<std::uint32_t>("index"));
  auto pending = LURAFE_ARG(call.state<PendingImport>("pending"));
  // An index with no page in the pending volume gives no bytes and is refused.
  std::optional<Bytes> bytes = pending->page_bytes(index);
  if (!bytes) co_return error_reply(Error("that page is not in the chosen volume"));
  auto job = output::spawn_thumbnail_job(std::move(*bytes), kThumbnailBox);
  auto thumbnail = co_await std::move(job);
  if (!thumbnail) co_return error_reply(thumbnail.error());
  co_return bytes_reply(Bytes::from_vector(std::move(thumbnail).value()));
}

runtime::Task<shell::IpcReply> remove_import_images(Call& call) {
  std::vector<std::uint32_t> indices = LURAFE_ARG(call.arg<std::vector<std::uint32_t>>("indices"));
  auto pending = LURAFE_ARG(call.state<PendingImport>("pending"));
  // No preview comes back when no volume has been chosen; otherwise the answer is the preview of
  // the remaining images.
  auto preview = pending->remove_images(std::move(indices));
  if (!preview) co_return error_reply(Error("choose a volume first"));
  co_return text_reply(wire::to_json_text(*preview, 128 + 64 * preview->images.size()));
}

using SettingWrite = std::function<scene::SceneResult<void>(scene::SceneEdit&)>;

// One settings commit of the new project: an edit of its current scene, the write, the check, the commit.
runtime::Task<Result<void, Error>> commit_setting(OpenProject& project,
                                                  const SettingWrite& write) {
  // Each commit starts from the session's current snapshot, so it builds on the setting committed
  // before it.
  scene::SceneEdit edit = project.session.current_snapshot()->edit();
  if (auto written = write(edit); !written) co_return unexpected(written.error().to_error());
  auto patch = scene::SceneEdit::finish(std::move(edit));
  if (!patch) co_return unexpected(patch.error().to_error());
  auto committed = co_await project.commit_patch(std::move(patch).value());
  if (!committed) co_return unexpected(std::move(committed).error());
  co_return Result<void, Error>{};
}

// The defaults describe a left-to-right, in-order project without a webtoon layout; webtoon is
// filled only for a cut strip.
struct NewProjectSettings {
  std::string source_language;
  std::string target_language;
  bool right_to_left = false;
  bool in_order = true;
  std::optional<scene::Webtoon> webtoon;
};

// The settings of a new project, one commit each: languages, reading direction, translation order
// (only when not in order), webtoon (only for a cut strip).
runtime::Task<Result<void, Error>> write_settings(OpenProject& project, const NewProjectSettings& settings) {
  // Both tags are parsed before any commit, so a bad tag leaves the new project without any
  // settings.
  auto source = scene::parse_language_tag(settings.source_language);
  if (!source) co_return unexpected(source.error().to_error());
  auto target = scene::parse_language_tag(settings.target_language);
  if (!target) co_return unexpected(target.error().to_error());
  const scene::Project record{*source, {*target}};
  const scene::ReadingDirection direction{settings.right_to_left};
  // Always false: it is written only when the reader asked for a project that is not in order.
  const scene::TranslationOrder order{false};
  // Named writes and tasks: g++ 12 destroys a temporary made inside a co_await expression twice.
  SettingWrite language =
      [&](scene::SceneEdit& e) { return scene::app::write_project(e, record); };
  SettingWrite reading =
      [&](scene::SceneEdit& e) { return scene::app::write_project_reading_direction(e, direction); };
  SettingWrite ordering =
      [&](scene::SceneEdit& e) { return scene::app::write_project_translation_order(e, order); };
  SettingWrite strip =
      [&](scene::SceneEdit& e) { return scene::app::write_project_webtoon(e, *settings.webtoon); };

  // Commit order is language, reading direction, then the optional translation order and webtoon;
  // the writes are named locals taken by address, so the list holds no temporary.
  std::vector<const SettingWrite*> writes{&language, &reading};
  if (!settings.in_order) writes.push_back(&ordering);
  if (settings.webtoon) writes.push_back(&strip);
  for (const auto* write : writes) {
    auto committing = commit_setting(project, *write);
    // The first failed commit ends the loop and is answered; the commits before it stay, and the
    // caller removes the project.
    if (auto committed = co_await std::move(committing); !committed) co_return committed;
    // The project's edition follows the target language only once the language commit has gone
    // through.
    if (write == &language) project.edition = *target;
  }
  co_return Result<void, Error>{};
}

// Checks the languages and name, copies the pending volume, creates the project session, commits
// its settings, switches to it and inserts the pages, then pushes the new project's info; a
// settings failure after creation removes the half-made folder.
runtime::Task<shell::IpcReply> create_project_from_import(Call& call) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  NewProjectSettings settings;
  settings.source_language = LURAFE_ARG(call.arg<std::string>("sourceLanguage"));
  settings.target_language = LURAFE_ARG(call.arg<std::string>("targetLanguage"));
  settings.right_to_left = LURAFE_ARG(call.arg<bool>("rightToLeft"));
  settings.in_order = LURAFE_ARG(call.arg<bool>("inOrder"));
  const bool webtoon = LURAFE_ARG(call.arg<bool>("webtoon"));
  AppHandle& app = call.handle();
  PendingImport& pending = app.state<PendingImport>();

  // The language pair and the name are checked before anything is written to disk.
  if (auto pair = project::check_language_pair(settings.source_language, settings.target_language); !pair)
    co_return error_reply(pair.error());
  const fs::path root = app.state<ProjectLibrary>().root;
  auto taken = project::name_taken(root, name);
  if (!taken) co_return error_reply(taken.error());
  if (*taken) co_return error_reply(Error(fmt::format("a project named {} already exists", name)));

  // One copy of the pages and their cut, so the two belong together.
  ImportVolume volume = pending.copy();
  if (volume.images.empty()) co_return error_reply(Error("choose a volume first"));
  std::vector<session::DecodedImage> pages;
  if (webtoon) {
    // The layout is computed from the uncut images and the cut, and the strip is prepared on the
    // compute pool; the prepared strip becomes the pages.
    if (!volume.cut) co_return error_reply(Error("cut the webtoon first"));
    settings.webtoon = webtoon::webtoon_layout(volume.images, *volume.cut);
    auto strip = [&volume] { return webtoon::prepare_strip(volume.images, *volume.cut); };
    auto made = co_await runtime::compute(std::move(strip));
    if (!made) co_return error_reply(made.error());
    pages = std::move(made).value();
  } else {
    pages = volume.images;
  }

  auto creating = project::create_session(root, name);  // a named task (see lifecycle)
  auto created = co_await std::move(creating);
  if (!created) co_return error_reply(created.error());
  // Held in an optional so the failure path can release its sessions before removing the folder.
  std::optional<OpenProject> project(std::move(created).value());
  // Folder and document are taken now because the project is moved into the switch later.
  const fs::path folder = project->folder();
  const record::DocumentId document = project->session.document();

  auto writing = write_settings(*project, settings);
  if (auto written = co_await std::move(writing); !written) {
    // The half-made project goes again (its sessions first, which hold the folder's lock), so the
    // reader can simply retry with the same name.
    project.reset();
    auto remove = [folder] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      return ec;
    };
    // A failed removal is only logged; the answer stays the settings error.
    if (const std::error_code ec = co_await runtime::blocking(std::move(remove)))
      log::warn(kTarget, fmt::format("could not remove the unfinished project {}: {}", folder.string(), ec.message()));
    co_return error_reply(written.error());
  }

  auto mark = [folder] { shelf::record_opened_in(folder); };
  // Recording the opening is best effort: an exception from the blocking job reaches here through
  // the co_await and is only logged.
  try {
    co_await runtime::blocking(std::move(mark));
  } catch (const std::exception& e) {
    log::warn(kTarget, fmt::format("could not record the opening: {}", e.what()));
  }

  {
    // No other switch comes between the new project's switch and its pages.
    auto switching = co_await app.state<CurrentProject>().switching.lock();
    auto switching_to = switch_project_locked(app, std::move(*project));
    auto switched = co_await std::move(switching_to);
    if (!switched) co_return error_reply(switched.error());
    auto inserting = insert_pages(app, std::move(pages), std::nullopt, document);
    if (auto inserted = co_await std::move(inserting); !inserted) co_return error_reply(inserted.error());
  }

  // A choice made meanwhile is the reader's new volume and stays.
  pending.clear_if_current(volume.generation);

  std::optional<std::string> info;
  {
    // The info is read under the slot lock, stays empty when no project is open, and is pushed
    // after the lock is released.
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (*guard) info = project_info(**guard);
  }
  push_project(app, info);
  co_return null_reply();
}

runtime::Task<shell::IpcReply> import_pages(Call& call) {
  const wire::PageImportSource source = LURAFE_ARG(call.arg<wire::PageImportSource>("source"));
  const std::optional<Uuid> after_id = LURAFE_ARG(call.optional_arg<Uuid>("after"));
  (void)LURAFE_ARG(call.state<Desktop>("desktop"));
  (void)LURAFE_ARG(call.state<CurrentProject>("project"));
  // Like the states around it, checked for presence so a missing one refuses the call; only
  // processing is used afterwards.
  auto processing = LURAFE_ARG(call.state<Processing>("processing"));
  (void)LURAFE_ARG(call.state<CanvasChannel>("canvasChannel"));
  AppHandle& app = call.handle();

  if (!processing->ensure_idle()) co_return error_reply(Error("pages cannot be imported while processing is running"));
  auto chosen = co_await chosen_paths(app, source);
  if (!chosen) co_return error_reply(chosen.error());
  if (!*chosen) co_return null_reply();
  auto sources = co_await volume_sources(std::move(**chosen));
  if (!sources) co_return error_reply(sources.error());
  // Unlike choose_import, no tracker is passed here and no stop flag.
  auto decoding = import::decode_volume(std::move(sources).value(), nullptr);
  auto images = co_await std::move(decoding);
  if (!images) co_return error_reply(images.error());

  std::optional<record::EntityId> after;
  // The optional Uuid is wrapped as an entity id; without one, insert_pages gets no position.
  if (after_id) after = record::EntityId(*after_id);
  auto inserting = insert_pages(app, std::move(images).value(), after);
  co_return reply_of(co_await std::move(inserting));
}

}  // namespace

import::ProgressTracker::Sink progress_sink(shell::Channel channel) {
  // The channel is moved into the sink and each report is sent as JSON; a failed send is ignored,
  // so the import goes on.
  return [channel = std::move(channel)](const wire::TaskProgress& progress) {
    (void)channel.send(wire::to_json_text(progress, 96 + progress.label.size()));
  };
}

void register_import_commands(CommandTable& table) {
  table.set("choose_import", &choose_import);
  table.set("get_import_thumbnail", &get_import_thumbnail);
  table.set("remove_import_images", &remove_import_images);
  table.set("create_project_from_import", &create_project_from_import);
  // The interface calls import_pages under the name import.
  table.set("import", &import_pages);
}

}  // namespace lurafe::app::commands
