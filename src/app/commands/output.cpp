// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/output.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands/common.h"
#include "app/commands/dialogs.h"
#include "app/commands/import.h"
#include "app/export_render.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "codec/codec.h"
#include "export/names.h"
#include "export/page_file_set.h"
#include "export/page_files.h"
#include "export/page_images.h"
#include "export/page_thumbnail.h"
#include "export/pdf.h"
#include "export/webtoon_output.h"
#include "library/summary.h"
#include "psd/export.h"
#include "runtime/join.h"
#include "runtime/pool.h"
#include "scene/components/page_readers.h"
#include "session/project_name.h"
#include "shell/opener.h"
#include "wire/records/editing.h"

namespace lurafe::app::commands {
namespace fs = std::filesystem;

namespace {

using record::EntityId;

// The box size handed to page_thumbnail for a page's thumbnail. Project covers use the larger
// kCoverBox.
constexpr std::uint32_t kThumbnailBox = 400;
constexpr std::uint32_t kCoverBox = 480;

// The cover command also sends this with empty bytes, for a project that has no pages.
shell::IpcReply webp_reply(std::vector<std::uint8_t> bytes) { return bytes_reply(Bytes::from_vector(std::move(bytes))); }

runtime::Task<shell::IpcReply> get_thumbnail(Call& call) {
  const EntityId page(LURAFE_ARG(call.arg<Uuid>("page")));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  session::SnapshotPtr snapshot;
  {
    // The guard's scope ends once the snapshot is copied, so the project lock is not held while
    // the thumbnail renders.
    auto guard = co_await current->slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    snapshot = (*guard)->session.current_snapshot();
  }
  auto making = output::page_thumbnail(std::move(snapshot), page, kThumbnailBox);  // a named task (g++ 12)
  auto thumbnail = co_await std::move(making);
  if (!thumbnail) co_return error_reply(thumbnail.error());
  co_return webp_reply(std::move(thumbnail).value());
}

// The cover a current summary leads to without opening the project: empty bytes for a project without
// pages, the cover file's bytes, or none when the project must be opened to find out.
std::optional<std::vector<std::uint8_t>> cover_from_summary(const fs::path& folder) {
  const std::optional<shelf::Stats> stats = shelf::cached_summary(folder);
  if (!stats) return std::nullopt;
  if (!stats->cover_page) return std::vector<std::uint8_t>();
  // When read_cover finds no stored file it gives none as well, so the caller falls back to
  // opening the project.
  return shelf::read_cover(folder, *stats->cover_page);
}

// Tries each source in turn: the open project's snapshot, then a current cached summary, then a
// short-lived session. After that it tries the cover stored for the first page, and only then
// renders a thumbnail and saves it for next time.
runtime::Task<shell::IpcReply> get_project_cover(Call& call) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  auto library = LURAFE_ARG(call.state<ProjectLibrary>("library"));
  // The name is validated before any lock or disk work, so a bad name fails at once.
  auto validated = project::validate_name(library->root, name);
  if (!validated) co_return error_reply(validated.error());

  // The open project is the one of that exact name; its folder is the one it was opened from.
  session::SnapshotPtr snapshot;
  fs::path folder;
  {
    auto guard = co_await current->slot.lock();
    // Only an exact name match reuses the open session. Any other name goes through the library
    // folder.
    if (*guard && (*guard)->name == name) {
      snapshot = (*guard)->session.current_snapshot();
      folder = (*guard)->folder();
    }
  }
  if (!snapshot) {
    // The folder and, when its summary is current, the cover: one trip to the blocking pool.
    struct Found {
      Result<project::ValidatedName, Error> located;
      std::optional<std::vector<std::uint8_t>> cover;
    };
    // The root and the name are captured by value because the lambda runs on the blocking pool,
    // not in this coroutine.
    auto find = [root = library->root, name] {
      Found f{project::find_folder(root, name), std::nullopt};
      if (f.located) f.cover = cover_from_summary(f.located->folder);
      return f;
    };
    Found found = co_await runtime::blocking(std::move(find));
    if (!found.located) co_return error_reply(found.located.error());
    // An empty vector, meaning a project without pages, is also replied here as is.
    if (found.cover) co_return webp_reply(std::move(*found.cover));

    // Opened only for its first page: the project (and its lock) goes as soon as its snapshot is taken.
    auto opening = project::open_session(library->root, name);
    {
      auto opened = co_await std::move(opening);
      if (!opened) co_return error_reply(opened.error());
      snapshot = opened->session.current_snapshot();
      folder = opened->folder();
    }
  }

  // Both paths meet here with a snapshot and a folder. The first page in project order is the
  // cover page.
  const auto order = snapshot->state().page_order();
  // A project without pages gets empty bytes, the same answer cover_from_summary gives.
  if (order.empty()) co_return webp_reply({});
  const EntityId first = *order.begin();
  auto stored = [folder, first] { return shelf::read_cover(folder, first); };
  if (auto cover = co_await runtime::blocking(std::move(stored))) co_return webp_reply(std::move(*cover));

  // Reached only when no stored cover exists for that first page.
  auto making = output::page_thumbnail(std::move(snapshot), first, kCoverBox);
  auto thumbnail = co_await std::move(making);
  if (!thumbnail) co_return error_reply(thumbnail.error());
  // A failed save is logged by the library; the reader still gets the cover.
  auto save = [folder, first, &thumbnail] { shelf::save_cover(folder, first, *thumbnail); };
  co_await runtime::blocking(std::move(save));
  co_return webp_reply(std::move(thumbnail).value());
}

// ---- export

using output::ExportFormat;
using Progress = std::shared_ptr<wire::ProgressTracker>;

// Translates the wire enum into the output enum one to one. A value outside the listed cases falls
// through to Png.
ExportFormat format_of(wire::ExportFormat f) {
  switch (f) {
    case wire::ExportFormat::Png:
      return ExportFormat::Png;
    case wire::ExportFormat::Psd:
      return ExportFormat::Psd;
    case wire::ExportFormat::Cbz:
      return ExportFormat::Cbz;
    case wire::ExportFormat::Pdf:
      return ExportFormat::Pdf;
    case wire::ExportFormat::LongImage:
      return ExportFormat::LongImage;
    case wire::ExportFormat::Slices:
      return ExportFormat::Slices;
  }
  return ExportFormat::Png;
}

// What an export copies out of the open project; it works on these alone afterwards.
struct ExportInput {
  std::string project_name;
  std::string language;
  session::SnapshotPtr snapshot;
};

// The chosen pages in project order, each once; ids that are not pages of the project are ignored.
std::vector<EntityId> export_page_list(const scene::SceneSnapshot& snapshot,
                                       const std::optional<std::vector<EntityId>>& chosen) {
  // Walking the page order, not the chosen list, fixes the order and drops duplicates and foreign
  // ids. With page order A, B, C and chosen C, A, A, X the result is A, C. A missing list selects
  // every page.
  std::vector<EntityId> out;
  for (const EntityId& page : snapshot.state().page_order()) {
    if (!chosen || std::find(chosen->begin(), chosen->end(), page) != chosen->end()) out.push_back(page);
  }
  return out;
}

// Two lookups, the page entity and then its page component, each turning a scene error into an
// Error.
Result<scene::Page, Error> page_component(const scene::SceneSnapshot& snapshot, const EntityId& page) {
  auto ref = snapshot.page_ref(page);
  if (!ref) return unexpected(ref.error().to_error());
  auto component = ref->page();
  if (!component) return unexpected(component.error().to_error());
  return std::move(component).value();
}

// Gives one stem per page in the same order as pages, taken from each page's label. The first page
// whose component cannot be read fails the whole call.
Result<std::vector<std::string>, Error> page_stems(const scene::SceneSnapshot& snapshot,
                                                   const std::vector<EntityId>& pages) {
  std::vector<std::string> stems;
  stems.reserve(pages.size());
  for (const EntityId& page : pages) {
    auto component = page_component(snapshot, page);
    if (!component) return unexpected(std::move(component).error());
    stems.push_back(output::page_file_stem(component->label));
  }
  return stems;
}

// Only Psd, Cbz and Pdf have their own extension. Png, LongImage and Slices all give png.
std::string_view extension_of(ExportFormat f) {
  switch (f) {
    case ExportFormat::Psd:
      return "psd";
    case ExportFormat::Cbz:
      return "cbz";
    case ExportFormat::Pdf:
      return "pdf";
    default:
      return "png";
  }
}

// The dialog's file-type name, with the same fallback to PNG as extension_of.
std::string_view filter_name_of(ExportFormat f) {
  switch (f) {
    case ExportFormat::Psd:
      return "Photoshop document";
    case ExportFormat::Cbz:
      return "Comic Book Archive";
    case ExportFormat::Pdf:
      return "PDF document";
    default:
      return "PNG image";
  }
}

// Reported once straight away, so the progress shows before any page has finished.
Progress start_progress(shell::Channel channel, const fs::path& chosen) {
  auto progress = std::make_shared<wire::ProgressTracker>(output::progress_label(chosen), progress_sink(std::move(channel)));
  progress->report();
  return progress;
}

// The path's native string converted to UTF-8 with lossy replacement.
std::string path_text(const fs::path& p) { return utf8::lossy(p.string()); }

shell::IpcReply path_reply(const fs::path& p) { return json_reply(nlohmann::json(path_text(p))); }

// The reply of a finished export, once the opener knows what was written: the reader chose where it
// went (often outside the library) and may ask to be shown it.
runtime::Task<shell::IpcReply> saved_reply(fs::path path) {
  // is_directory uses an error_code, so a path whose status cannot be read is recorded as a file
  // rather than throwing.
  auto remember = [path] {
    std::error_code ec;
    if (fs::is_directory(path, ec))
      shell::WrittenFiles::process().add_folder(path);
    else
      shell::WrittenFiles::process().add(path);
    return true;
  };
  // The filesystem check runs on the blocking pool, off the coroutine's thread.
  co_await runtime::blocking(std::move(remember));
  co_return path_reply(path);
}

// Every page rendered at once; the first failure ends the wait.
runtime::Task<Result<std::vector<output::RenderedPagePtr>, Error>> render_all(
    std::shared_ptr<output::PageRenderer> renderer, const ExportInput& input, const std::vector<EntityId>& pages) {
  // Every render task is created first and then joined together, so all pages render at the same
  // time.
  std::vector<runtime::Task<Result<output::RenderedPagePtr, Error>>> renders;
  renders.reserve(pages.size());
  for (const EntityId& page : pages) renders.push_back(renderer->render(input.snapshot, page, input.language));
  co_return co_await runtime::join_first_error(std::move(renders));
}

// One PSD page: built, encoded, its bytes put where they are going, then counted.
runtime::Task<Result<bool, Error>> export_psd_page(session::SnapshotPtr snapshot, output::RenderedPagePtr page,
                                                   std::shared_ptr<output::PageFileSet> files, std::size_t index,
                                                   Progress progress) {
  auto exporting = psd::export_page(std::move(snapshot), std::move(page), psd::PsdLayerOptions{});
  auto bytes = co_await std::move(exporting);
  if (!bytes) co_return unexpected(bytes.error().to_error());
  // Files and bytes are captured by reference. The put is awaited before this coroutine returns,
  // so both outlive it.
  auto put = [&files, index, &bytes] { return files->put(index, *bytes); };
  auto stored = co_await runtime::blocking(std::move(put));
  if (!stored) co_return unexpected(std::move(stored).error());
  // A page counts as done only after its bytes are stored, not when it has merely been encoded.
  progress->add_done(1);
  co_return true;
}

// PSD pages in flight at once: each holds its document's rasters until its file bytes exist.
std::size_t psd_pages_in_flight() { return std::max<std::size_t>(2, runtime::ComputePool::global().concurrency()); }

runtime::Task<Result<void, Error>> export_psd(const ExportInput& input, std::vector<output::RenderedPagePtr> frames,
                                              const fs::path& chosen, bool single, const std::vector<std::string>& stems,
                                              Progress progress) {
  std::vector<fs::path> targets;
  // A single page is written to the chosen file itself. Several pages go into the chosen folder,
  // each named by its 1-based number, the page count and its stem.
  if (single) {
    targets.push_back(chosen);
  } else {
    for (std::size_t i = 0; i < stems.size(); ++i)
      targets.push_back(chosen / output::numbered_page_file_name(i + 1, stems.size(), stems[i], "psd"));
  }
  // Shared by every page task. Each task puts its bytes at its own index, which matches its
  // target's position.
  auto files = std::make_shared<output::PageFileSet>(std::move(targets));
  std::vector<runtime::Task<Result<bool, Error>>> pages;
  pages.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    pages.push_back(export_psd_page(input.snapshot, std::move(frames[i]), files, i, progress));
  // Each frame was moved into its page task, so the vector now holds only emptied pointers.
  frames.clear();
  // At most psd_pages_in_flight pages run at once, which bounds how many documents' rasters are
  // held at the same time.
  auto done = co_await runtime::join_first_error(std::move(pages), psd_pages_in_flight());
  if (!done) co_return unexpected(std::move(done).error());
  progress->send(true);
  // The commit runs only after every page has been put, and its result is the export's result.
  auto commit = [&files] { return files->commit(); };
  co_return co_await runtime::blocking(std::move(commit));
}

// ---- webtoon formats

runtime::Task<shell::IpcReply> export_webtoon(AppHandle& app, const ExportInput& input, const std::string& export_name,
                                              const std::vector<EntityId>& pages, ExportFormat format,
                                              shell::Channel on_progress, Desktop& desktop) {
  // Both webtoon formats need the project's webtoon description. Other projects are refused before
  // any dialog opens.
  const std::optional<scene::Webtoon> webtoon = scene::webtoon_or_none(*input.snapshot);
  if (!webtoon) co_return error_reply(Error("the project is not a webtoon"));

  // Sizes in whole pixels, as the pages render.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (const EntityId& page : pages) {
    auto ref = input.snapshot->entity(page);
    if (!ref) co_return error_reply(ref.error().to_error());
    auto component = input.snapshot->read<scene::kinds::Page>(page);
    if (!component) co_return error_reply(component.error().to_error());
    if (!*component) co_return error_reply(Error("a page has no size"));
    // Fractional sizes round up and are clamped to the uint32 range: a width of 720.4 becomes 721.
    sizes.emplace_back(saturating_cast<std::uint32_t>(std::ceil((*component)->width)),
                       saturating_cast<std::uint32_t>(std::ceil((*component)->height)));
  }
  // The slice check runs before the dialog, so the reader is not asked for a folder when the
  // export would fail.
  if (format == ExportFormat::Slices && !webtoon->slices_fit(sizes))
    co_return error_reply(Error("the pages changed: they cannot go back into the slices"));
  // The strip is as wide as its widest page. The webtoon's own width is used only when there are
  // no pages.
  std::uint32_t width = 0;
  std::vector<std::uint32_t> heights;
  for (const auto& [w, h] : sizes) {
    width = std::max(width, w);
    heights.push_back(h);
  }
  if (sizes.empty()) width = webtoon->width;
  std::uint32_t height = 0;
  // Only the long image needs its total height up front, and strip_height reports an error instead
  // of returning a height.
  if (format == ExportFormat::LongImage) {
    auto summed = output::strip_height(heights);
    if (!summed) co_return error_reply(summed.error());
    height = *summed;
  }

  // Starts as a successful empty choice. Slices ask for a folder and the long image asks for a PNG
  // file.
  Result<std::optional<fs::path>, Error> chosen = std::optional<fs::path>();
  if (format == ExportFormat::Slices) {
    auto choosing = choose_folder(app);  // a named task (g++ 12)
    chosen = co_await std::move(choosing);
  } else {
    shell::SaveRequest request{"PNG image", "png", export_name + ".png"};
    auto choosing = choose_save_file(app, std::move(request));
    chosen = co_await std::move(choosing);
  }
  if (!chosen) co_return error_reply(chosen.error());
  // An empty choice means the reader cancelled, which gives a null reply rather than an error.
  if (!*chosen) co_return null_reply();
  const fs::path path = **chosen;
  Progress progress = start_progress(std::move(on_progress), path);
  progress->add_total(pages.size());

  // The renderer is prepared before the output is opened, so a preparation failure leaves nothing
  // on disk.
  std::shared_ptr<output::PageRenderer> renderer = page_renderer(desktop);
  auto preparing = renderer->prepare();
  if (auto ready = co_await std::move(preparing); !ready) co_return error_reply(ready.error());

  // Held in an optional because the two formats build their output through different factory
  // functions.
  std::optional<output::WebtoonOutput> out;
  if (format == ExportFormat::Slices) {
    std::vector<output::SliceSpec> slices;
    for (const scene::WebtoonSlice& s : webtoon->slices) slices.push_back({s.name, s.height});
    // Slices are cut at the heights stored in the webtoon, at the webtoon's width.
    out.emplace(output::WebtoonOutput::slices(path, std::move(slices), webtoon->width));
  } else {
    auto opened = output::WebtoonOutput::long_image(path, width, height);
    if (!opened) co_return error_reply(opened.error());
    out.emplace(std::move(opened).value());
  }
  // One page at a time: rendered, drawn and written before the next is rendered.
  for (const EntityId& page : pages) {
    auto rendering = renderer->render(input.snapshot, page, input.language);
    auto rendered = co_await std::move(rendering);
    if (!rendered) co_return error_reply(rendered.error());
    // Out and rendered are captured by reference. The task is awaited on the next line, so both
    // are still alive.
    auto write = [&out, &rendered, width]() -> Result<void, Error> {
      auto pixels = (*rendered)->rasterize();
      if (!pixels) return unexpected(std::move(pixels).error().error);
      return out->write_page(*pixels, width);
    };
    // Rasterizing and drawing run on the compute pool, while finishing the file runs on the
    // blocking pool.
    auto written = co_await runtime::compute(std::move(write));
    if (!written) co_return error_reply(written.error());
    progress->add_done(1);
  }
  progress->send(true);
  auto finish = [&out] { return out->finish(); };
  auto finished = co_await runtime::blocking(std::move(finish));
  if (!finished) co_return error_reply(finished.error());
  auto saved = saved_reply(path);  // a named task (g++ 12)
  co_return co_await std::move(saved);
}

// Reads every argument and copies the project under its lock. It then hands the webtoon formats to
// export_webtoon and handles PNG, CBZ, PDF and PSD itself: dialog, render, encode, write, reply.
runtime::Task<shell::IpcReply> export_pages(Call& call) {
  const ExportFormat format = format_of(LURAFE_ARG(call.arg<wire::ExportFormat>("format")));
  const std::optional<std::vector<EntityId>> chosen_pages =
      LURAFE_ARG(call.optional_arg<std::vector<EntityId>>("pages"));
  shell::Channel on_progress = LURAFE_ARG(call.channel("onProgress"));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  AppHandle& app = call.handle();

  // The lock is held for the copy only: edits and switches go on while the export runs.
  ExportInput input;
  {
    auto guard = co_await current->slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    input.project_name = (*guard)->name;
    input.language = (*guard)->edition.text;
    input.snapshot = (*guard)->session.current_snapshot();
  }
  // An empty selection, or ids that match no page, fails here before any dialog opens.
  const std::vector<EntityId> pages = export_page_list(*input.snapshot, chosen_pages);
  if (pages.empty()) co_return error_reply(Error("there are no pages to export"));
  const std::string export_name = output::export_name(input.project_name, input.language);
  // The webtoon formats take over from here with their own dialog, progress and rendering.
  if (format == ExportFormat::LongImage || format == ExportFormat::Slices) {
    auto webtoon = export_webtoon(app, input, export_name, pages, format, std::move(on_progress), *desktop);
    co_return co_await std::move(webtoon);
  }

  // Every check comes before the dialog.
  auto stems = page_stems(*input.snapshot, pages);
  if (!stems) co_return error_reply(stems.error());
  // With one page the export is one file named after that page's stem. Otherwise only the export
  // name is available for the suggested name.
  const bool single = pages.size() == 1;
  const std::optional<std::string> single_stem = single ? std::optional<std::string>(stems->front()) : std::nullopt;

  Result<std::optional<fs::path>, Error> chosen = std::optional<fs::path>();
  // Only several PNG or PSD pages need a folder. A single page, and any CBZ or PDF, becomes one
  // file: three pages as CBZ open a save-file dialog.
  if (!single && (format == ExportFormat::Png || format == ExportFormat::Psd)) {
    auto choosing = choose_folder(app);  // a named task (g++ 12)
    chosen = co_await std::move(choosing);
  } else {
    const std::string_view extension = extension_of(format);
    shell::SaveRequest request{std::string(filter_name_of(format)), std::string(extension),
                               output::suggested_file_name(single_stem, format, export_name, extension)};
    auto choosing = choose_save_file(app, std::move(request));
    chosen = co_await std::move(choosing);
  }
  if (!chosen) co_return error_reply(chosen.error());
  if (!*chosen) co_return null_reply();
  const fs::path path = **chosen;

  Progress progress = start_progress(std::move(on_progress), path);
  progress->add_total(pages.size());

  std::shared_ptr<output::PageRenderer> renderer = page_renderer(*desktop);
  auto preparing = renderer->prepare();
  if (auto ready = co_await std::move(preparing); !ready) co_return error_reply(ready.error());
  // Unlike the webtoon path, every page is rendered before any encoding starts.
  auto rendering = render_all(renderer, input, pages);
  auto frames = co_await std::move(rendering);
  if (!frames) co_return error_reply(frames.error());

  switch (format) {
    case ExportFormat::Png:
    // PNG and CBZ share the PNG encoding, and write_page_files decides from the format whether the
    // files are loose or archived. The current time is passed in with them.
    case ExportFormat::Cbz: {
      auto encoding = output::render_pages_png(std::move(frames).value(), progress);
      auto files = co_await std::move(encoding);
      if (!files) co_return error_reply(files.error());
      progress->send(true);
      output::PageFilesInput write_input{path, std::move(files).value(), std::move(stems).value(), single_stem, "png",
                                         format, std::time(nullptr)};
      auto write = [&write_input] { return output::write_page_files(write_input); };
      auto written = co_await runtime::compute(std::move(write));
      if (!written) co_return error_reply(written.error());
      break;
    }
    case ExportFormat::Pdf: {
      auto encoding = output::render_pages_jpeg(std::move(frames).value(), progress);
      auto jpegs = co_await std::move(encoding);
      if (!jpegs) co_return error_reply(jpegs.error());
      progress->send(true);
      // Path and jpegs are captured by reference and outlive the awaited compute task. The PDF is
      // built in memory and written whole.
      auto write = [&jpegs, &path] { return output::write_whole_file(path, output::write_pdf(*jpegs)); };
      auto written = co_await runtime::compute(std::move(write));
      if (!written) co_return error_reply(std::move(written).error().context("failed to write the PDF"));
      break;
    }
    case ExportFormat::Psd: {
      auto exporting = export_psd(input, std::move(frames).value(), path, single, *stems, progress);
      auto written = co_await std::move(exporting);
      if (!written) co_return error_reply(written.error());
      break;
    }
    // LongImage and Slices never get here, because they returned earlier through export_webtoon.
    default:
      break;
  }
  auto saved = saved_reply(path);  // a named task (g++ 12)
  co_return co_await std::move(saved);
}

}  // namespace

// Maps each command name the shell sends to its handler; "export" goes to export_pages.
void register_output_commands(CommandTable& table) {
  table.set("get_thumbnail", &get_thumbnail);
  table.set("get_project_cover", &get_project_cover);
  table.set("export", &export_pages);
}

}  // namespace lurafe::app::commands
