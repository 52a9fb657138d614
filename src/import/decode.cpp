#include "import/decode.h"

#include <tbb/parallel_for.h>

#include <latch>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "import/archive.h"
#include "import/pdf.h"
#include "runtime/pool.h"

namespace lurafe::import {
namespace fs = std::filesystem;

static_assert(static_cast<int>(page::codec::Format::Png) == static_cast<int>(session::ImageFormat::Png));
static_assert(static_cast<int>(page::codec::Format::Jpeg) == static_cast<int>(session::ImageFormat::Jpeg));
static_assert(static_cast<int>(page::codec::Format::Gif) == static_cast<int>(session::ImageFormat::Gif));
static_assert(static_cast<int>(page::codec::Format::WebP) == static_cast<int>(session::ImageFormat::WebP));
static_assert(static_cast<int>(page::codec::Format::Tiff) == static_cast<int>(session::ImageFormat::Tiff));

session::ImageFormat to_image_format(page::codec::Format format) noexcept {
  return static_cast<session::ImageFormat>(static_cast<std::uint8_t>(format));
}

Result<PendingImage, Error> probe_image(const fs::path& source, ImportEntry entry) {
  const std::string where = utf8::lossy(source.native());
  const auto format = page::codec::sniff(entry.bytes);
  if (!format)
    return unexpected(Error(fmt::format("failed to identify imported image {} ({})", where, entry.name),
                            Error("the bytes match no known image format")));
  auto info = page::codec::probe(entry.bytes, *format);
  if (!info)
    return unexpected(std::move(info).error().context(
        fmt::format("failed to read dimensions of imported image {} ({})", where, entry.name)));
  return PendingImage{std::move(entry.name), std::move(entry.bytes), info->width, info->height,
                      to_image_format(*format)};
}

namespace {

// What the blocking stage leaves for the compute stage of one source.
struct ReadSource {
  std::vector<ImportEntry> entries;
  std::optional<Bytes> pdf;  // a PDF's bytes, rendered in the compute stage
};

Result<ReadSource, Error> read_source(const fs::path& source, ProgressTracker* tracker, ChoiceBudget* budget) {
  const std::string where = utf8::lossy(source.native());
  switch (kind_of(source)) {
    case ImportSourceKind::Image: {
      add_total(tracker, 1);
      auto data = read_regular_file(source);
      if (data && budget) {
        auto ok = budget->take(data->size());
        if (!ok) data = unexpected(std::move(ok).error());
      }
      if (!data) return unexpected(std::move(data).error().context(fmt::format("failed to read {}", where)));
      add_done(tracker, 1);
      std::string name = file_name_text(source);
      ReadSource out;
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
      auto data = pdf::read_pdf_file(source, budget);
      if (!data) return unexpected(std::move(data).error());
      return ReadSource{{}, std::move(*data)};
    }
    case ImportSourceKind::Unsupported: break;
  }
  return unexpected(Error(fmt::format("unsupported page import path {}", where)));
}

Result<std::vector<PendingImage>, Error> finish_source(const fs::path& source, ReadSource read,
                                                       ProgressTracker* tracker, ChoiceBudget* budget) {
  if (read.pdf) {
    auto entries = pdf::render_pdf(source, *read.pdf, tracker, budget);
    if (!entries) return unexpected(std::move(entries).error());
    read.entries = std::move(*entries);
    read.pdf.reset();
  }
  std::vector<PendingImage> images;
  images.reserve(read.entries.size());
  for (ImportEntry& entry : read.entries) {
    auto image = probe_image(source, std::move(entry));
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

runtime::Task<Result<std::vector<PendingImage>, Error>> decode_volume(std::vector<fs::path> sources,
                                                                     ProgressTracker* tracker) {
  sort_sources(sources);
  const std::size_t n = sources.size();
  ChoiceBudget budget;
  std::vector<std::optional<Result<ReadSource, Error>>> reads(n);
  // Each source is read by its own blocking-pool job; one more blocking job waits for all of them, so
  // no runtime or compute thread waits on a file.
  co_await runtime::blocking([&] {
    std::latch all(static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      runtime::BlockingPool::global().submit(runtime::detail::UniqueJob([&, i] {
        try {
          reads[i].emplace(read_source(sources[i], tracker, &budget));
        } catch (const std::bad_alloc&) {
          reads[i].emplace(unexpected(Error(fmt::format("failed to read {}", utf8::lossy(sources[i].native())),
                                            Error("out of memory"))));
        }
        all.count_down();
      }));
    }
    all.wait();
  });
  for (auto& r : reads)
    if (!*r) co_return unexpected(std::move(*r).error());

  std::vector<std::optional<Result<std::vector<PendingImage>, Error>>> done(n);
  co_await runtime::compute([&] {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
      done[i].emplace(finish_source(sources[i], std::move(**reads[i]), tracker, &budget));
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
