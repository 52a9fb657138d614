/*
 * Turns import sources into pending pages in two steps: a blocking read (an image file's bytes,
 * the page members of a ZIP or RAR, or a PDF's bytes), then a compute step that renders any PDF
 * and sniffs and probes every entry for its format and size. decode_source runs both steps inline
 * for one source. decode_volume sorts a volume's sources, reads them on the blocking pool through
 * a shared ReadJobs with one ChoiceBudget, waits for every read, then finishes all sources in
 * parallel on the compute pool. Pages are joined in sorted source order, and the first failure in
 * that order fails the volume.
 */
#include "import/decode.h"

#include <tbb/parallel_for.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "import/archive.h"
#include "import/pdf.h"
#include "runtime/pool.h"

namespace lurafe::import {
namespace fs = std::filesystem;

// Each codec format must share its value with the session format of the same name; to_image_format
// depends on this because it casts instead of mapping.
static_assert(static_cast<int>(codec::Format::Png) == static_cast<int>(session::ImageFormat::Png));
static_assert(static_cast<int>(codec::Format::Jpeg) == static_cast<int>(session::ImageFormat::Jpeg));
static_assert(static_cast<int>(codec::Format::Gif) == static_cast<int>(session::ImageFormat::Gif));
static_assert(static_cast<int>(codec::Format::WebP) == static_cast<int>(session::ImageFormat::WebP));
static_assert(static_cast<int>(codec::Format::Tiff) == static_cast<int>(session::ImageFormat::Tiff));
static_assert(static_cast<int>(codec::Format::Pnm) == static_cast<int>(session::ImageFormat::Pnm));
static_assert(static_cast<int>(codec::Format::Dds) == static_cast<int>(session::ImageFormat::Dds));
static_assert(static_cast<int>(codec::Format::Bmp) == static_cast<int>(session::ImageFormat::Bmp));
static_assert(static_cast<int>(codec::Format::Ico) == static_cast<int>(session::ImageFormat::Ico));
static_assert(static_cast<int>(codec::Format::Hdr) == static_cast<int>(session::ImageFormat::Hdr));
static_assert(static_cast<int>(codec::Format::OpenExr) == static_cast<int>(session::ImageFormat::OpenExr));
static_assert(static_cast<int>(codec::Format::Farbfeld) == static_cast<int>(session::ImageFormat::Farbfeld));
static_assert(static_cast<int>(codec::Format::Qoi) == static_cast<int>(session::ImageFormat::Qoi));

session::ImageFormat to_image_format(codec::Format format) noexcept {
  return static_cast<session::ImageFormat>(static_cast<std::uint8_t>(format));
}

// The archive readers use this too, so a member rejected by their early sniff fails with the same
// message as one rejected by probe_image.
Error unrecognised_image(const fs::path& source, std::string_view entry, Error cause) {
  return Error(fmt::format("failed to identify imported image {} ({})", utf8::lossy(source.native()), entry),
               std::move(cause));
}

Result<PendingImage, Error> probe_image(const fs::path& source, ImportEntry entry) {
  const std::string where = utf8::lossy(source.native());
  const auto format = codec::sniff(entry.bytes);
  // A failed sniff is reported as unrecognised; a failed probe keeps the probe's own error under a
  // context naming both the source and the entry.
  if (!format) return unexpected(unrecognised_image(source, entry.name, Error("the bytes match no known image format")));
  auto info = codec::probe(entry.bytes, *format);
  if (!info)
    return unexpected(std::move(info).error().context(
        fmt::format("failed to read dimensions of imported image {} ({})", where, entry.name)));
  // Name and bytes are moved out of the entry, leaving it empty.
  return PendingImage{std::move(entry.name), std::move(entry.bytes), info->width, info->height,
                      to_image_format(*format)};
}

namespace {

// What the blocking stage leaves for the compute stage of one source.
struct ReadSource {
  std::vector<ImportEntry> entries;
  std::optional<Bytes> pdf;  // a PDF's bytes, rendered in the compute stage
};

// The blocking step for one source: all file I/O happens here, and the bytes read are charged to
// the budget when one is given.
Result<ReadSource, Error> read_source(const fs::path& source, ProgressTracker* tracker, ChoiceBudget* budget) {
  const std::string where = utf8::lossy(source.native());
  switch (kind_of(source)) {
    case ImportSourceKind::Image: {
      add_total(tracker, 1);
      auto data = read_source_file(source);
      // The whole file is read before the budget is charged, so a file over the budget fails only
      // after it has been read, with the same context as an I/O error.
      if (data && budget) {
        auto ok = budget->take(data->size());
        if (!ok) data = unexpected(std::move(ok).error());
      }
      if (!data) return unexpected(std::move(data).error().context(fmt::format("failed to read {}", where)));
      // The total was raised before the read, so a failed read leaves one unit counted that is
      // never marked done.
      add_done(tracker, 1);
      std::string name = file_name_text(source);
      ReadSource out;
      // An empty file name text falls back to "page".
      out.entries.push_back(ImportEntry{name.empty() ? std::string("page") : std::move(name), std::move(*data)});
      return out;
    }
    case ImportSourceKind::Zip: {
      auto entries = read_zip(source, tracker, budget);
      if (!entries) return unexpected(std::move(entries).error());
      return ReadSource{std::move(*entries), std::nullopt};
    }
    case ImportSourceKind::Rar: {
      auto entries = read_rar(source, tracker, budget);
      if (!entries) return unexpected(std::move(entries).error());
      return ReadSource{std::move(*entries), std::nullopt};
    }
    case ImportSourceKind::Pdf: {
      // The PDF is only loaded here; rendering waits for finish_source so that it runs on the
      // compute pool.
      auto data = pdf::read_pdf_file(source, budget);
      if (!data) return unexpected(std::move(data).error());
      return ReadSource{{}, std::move(*data)};
    }
    case ImportSourceKind::Unsupported: break;
  }
  // Unsupported sources fall out of the switch to this error.
  return unexpected(Error(fmt::format("unsupported page import path {}", where)));
}

// stop reaches only render_pdf; once probing starts, it is not interrupted.
Result<std::vector<PendingImage>, Error> finish_source(const fs::path& source, ReadSource read,
                                                       ProgressTracker* tracker, ChoiceBudget* budget,
                                                       const std::atomic<bool>* stop = nullptr) {
  if (read.pdf) {
    auto entries = pdf::render_pdf(source, *read.pdf, tracker, budget, stop);
    if (!entries) return unexpected(std::move(entries).error());
    // Rendered pages replace the entries, and the PDF bytes are released before probing.
    read.entries = std::move(*entries);
    read.pdf.reset();
  }
  std::vector<PendingImage> images;
  images.reserve(read.entries.size());
  for (ImportEntry& entry : read.entries) {
    auto image = probe_image(source, std::move(entry));
    // The first entry that fails to probe fails the whole source, and the images already probed
    // are dropped.
    if (!image) return unexpected(std::move(image).error());
    images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace

Result<std::vector<PendingImage>, Error> decode_source(const fs::path& source, ProgressTracker* tracker,
                                                       ChoiceBudget* budget) {
  auto read = read_source(source, tracker, budget);
  if (!read) return unexpected(std::move(read).error());
  return finish_source(source, std::move(*read), tracker, budget);
}

namespace {

// The reads of one volume, shared by the job that waits for them and its helpers. The waiting job reads
// too, so the volume advances even when every other pool thread is busy; a helper that starts after
// the work is gone finds nothing to claim and leaves.
struct ReadJobs {
  std::vector<fs::path> sources;
  ProgressTracker* tracker = nullptr;  // alive while sources remain unclaimed
  const std::atomic<bool>* stop = nullptr;  // likewise; once set, no further source is read
  ChoiceBudget budget;
  // One slot per source, empty until the thread that claims that index fills it.
  std::vector<std::optional<Result<ReadSource, Error>>> reads;
  // fetch_add hands each index to exactly one thread, so no two threads ever write the same slot.
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu; wait returns once it equals the number of sources.
  std::size_t finished = 0;

  void work() {
    while (true) {
      const std::size_t i = next.fetch_add(1);
      if (i >= sources.size()) return;
      // Only bad_alloc is caught. It becomes the slot's error so that finished still counts this
      // source; otherwise wait would block forever.
      try {
        if (stop != nullptr && stop->load())
          reads[i].emplace(unexpected(Error(fmt::format("the import of {} was stopped", utf8::lossy(sources[i].native())))));
        else
          reads[i].emplace(read_source(sources[i], tracker, &budget));
      } catch (const std::bad_alloc&) {
        reads[i].emplace(unexpected(Error(fmt::format("failed to read {}", utf8::lossy(sources[i].native())),
                                          Error("out of memory"))));
      }
      // The count is raised under the lock so wait cannot check its predicate between the
      // increment and the notify.
      std::lock_guard lock(mu);
      if (++finished == sources.size()) cv.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return finished == sources.size(); });
  }
};

// Seven helpers plus the waiting job gives at most eight readers per volume.
constexpr std::size_t kReadHelpers = 7;

}  // namespace

runtime::Task<Result<std::vector<PendingImage>, Error>> decode_volume(std::vector<fs::path> sources,
                                                                     ProgressTracker* tracker,
                                                                     const std::atomic<bool>* stop) {
  // Sorting first makes slot i, and so the final page order, follow the sorted sources.
  sort_sources(sources);
  const std::size_t n = sources.size();
  // Helpers hold their own reference, so a helper that starts after the volume has moved on still
  // finds valid state, claims nothing and leaves.
  auto jobs = std::make_shared<ReadJobs>();
  jobs->sources = std::move(sources);
  jobs->tracker = tracker;
  jobs->stop = stop;
  jobs->reads.resize(n);
  // Files are read on the blocking pool (never mapped: they may change under us).
  co_await runtime::blocking([&] {
    // With n = 3, min(3, 8) = 3, so h runs over 0 and 1: two helpers plus this job. With n = 20,
    // seven helpers. With n = 0, there are no helpers and wait returns at once.
    for (std::size_t h = 0; h + 1 < std::min(n, kReadHelpers + 1); ++h)
      runtime::BlockingPool::global().submit(runtime::detail::UniqueJob([jobs] { jobs->work(); }));
    jobs->work();
    jobs->wait();
  });
  for (auto& r : jobs->reads)
    if (!*r) co_return unexpected(std::move(*r).error());
  const std::vector<fs::path>& ordered = jobs->sources;
  auto& reads = jobs->reads;
  ChoiceBudget& budget = jobs->budget;

  std::vector<std::optional<Result<std::vector<PendingImage>, Error>>> done(n);
  co_await runtime::compute([&] {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
      // Each task moves out only its own read, and all tasks charge the volume's single budget.
      done[i].emplace(finish_source(ordered[i], std::move(**reads[i]), tracker, &budget, stop));
    });
  });
  std::vector<PendingImage> pages;
  for (auto& d : done) {
    if (!*d) co_return unexpected(std::move(*d).error());
    for (auto& image : **d) pages.push_back(std::move(image));
  }
  co_return pages;
}

}  // namespace lurafe::import
