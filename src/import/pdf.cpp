/*
 * Turns a PDF file into numbered PNG pages. read_pdf_file loads the whole file and charges its
 * size to the choice's budget, and render_pdf opens it with poppler to count pages. render_pdf
 * then renders the pages in parallel, giving each worker thread its own document over the same
 * bytes. render_page sizes each page with render_size and draws it onto a cairo ARGB32 surface. It
 * converts the result with argb32_to_rgba, then trims, flattens and encodes it through
 * page::drawn. Results go into one slot per page, and a shared atomic lowest failing index keeps
 * the reported error the first in page order.
 */
#include "import/pdf.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "base/utf8.h"
#include "page/drawn.h"
#include "runtime/decode_budget.h"

namespace lurafe::import::pdf {
namespace fs = std::filesystem;

std::string page_stem(const fs::path& path) {
  std::string name = path.filename().native();
  // A path ending in "." or ".." names no file, so it falls through to the "page" stem like an
  // empty name.
  if (name == "." || name == "..") name.clear();
  // A name whose only dot is its first character is its own stem.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  // The dot is cut on the raw bytes before any invalid UTF-8 is replaced, so "vol.1.pdf" gives
  // "vol.1".
  return name.empty() ? std::string("page") : utf8::lossy(name);
}

// Counts decimal digits of the page count, never fewer than 3: 7 pages gives 3, 1234 gives 4.
unsigned number_width(std::uint64_t pages) {
  unsigned digits = 1;
  for (std::uint64_t n = pages; n >= 10; n /= 10) ++digits;
  return std::max(3u, digits);
}

// Pads the number with zeros to `width` without cutting a wider one: ("vol", 7, 3) gives
// "vol-007.png".
std::string page_name(std::string_view stem, std::uint64_t number, unsigned width) {
  return fmt::format("{}-{:0{}}.png", stem, number, width);
}

RenderSize render_size(double w, double h, std::uint64_t max_bytes) {
  // The lower bound of 4 leaves room for at least one RGBA pixel, and the upper bound keeps every
  // caller within kMaxPageBytes.
  max_bytes = std::clamp<std::uint64_t>(max_bytes, 4, kMaxPageBytes);
  auto side = [](double points, double scale) {
    const double px = std::round(points * scale);
    // Each side is rounded, then kept between 1 pixel and the largest 32-bit value before the
    // cast.
    return static_cast<std::uint32_t>(std::clamp(px, 1.0, 4294967295.0));
  };
  RenderSize r;
  r.scale = static_cast<double>(kScale);
  // A non-positive, NaN or infinite size (the negated comparisons catch NaN) renders as one pixel
  // at the default scale.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
    r.width = r.height = 1;
    return r;
  }
  auto fits = [max_bytes](std::uint32_t pw, std::uint32_t ph) {
    return pw <= kMaxPageSide && ph <= kMaxPageSide && std::uint64_t{pw} * ph * 4 <= max_bytes;
  };
  r.width = side(w, r.scale);
  r.height = side(h, r.scale);
  // An A4 page of 595 × 842 points gives 2479 × 3508 pixels, about 34.8 MB of RGBA, which fits
  // under kMaxPageBytes and keeps 300/72.
  if (fits(r.width, r.height)) return r;
  // The largest scale that fits, then nudged down until the rounded sides fit too.
  double s = std::min({static_cast<double>(kMaxPageSide) / w, static_cast<double>(kMaxPageSide) / h,
                       std::sqrt(static_cast<double>(max_bytes) / 4.0 / (w * h))});
  // The fitted scale is never taken above 300/72, so an oversize page is only ever drawn smaller.
  s = std::min(s, r.scale);
  // Rounding can push a side one pixel over, so up to 64 tries each shrink the scale by 0.1
  // percent until both sides and the byte count fit.
  for (int i = 0; i < 64; ++i) {
    r.width = side(w, s);
    r.height = side(h, s);
    if (fits(r.width, r.height)) break;
    s *= 0.999;
  }
  // The returned scale is the one the sides were computed from, so the cairo_scale applied to the
  // page matches the surface size.
  r.scale = s;
  return r;
}

std::vector<std::uint8_t> argb32_to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                                         std::size_t stride) {
  // Rows are packed tightly in the output, 4 bytes per pixel, whatever padding cairo's stride adds
  // to the input rows.
  std::vector<std::uint8_t> out(page::raster_sample_count(width, height, 4));
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each input row starts at its stride, and y is widened to size_t by the multiplication with
    // stride.
    const std::uint8_t* row = data + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, row + std::size_t{x} * 4, 4);  // one native-endian word: A in the top byte
      *o++ = static_cast<std::uint8_t>(px >> 16);
      *o++ = static_cast<std::uint8_t>(px >> 8);
      *o++ = static_cast<std::uint8_t>(px);
      *o++ = static_cast<std::uint8_t>(px >> 24);
    }
  }
  return out;
}

// The whole file's size is charged to the budget before parsing, and with no budget nothing is
// charged; both failures name the path.
Result<Bytes, Error> read_pdf_file(const fs::path& path, ChoiceBudget* budget) {
  auto data = read_source_file(path);
  if (!data) return unexpected(std::move(data).error().context(fmt::format("failed to read PDF {}", utf8::lossy(path.native()))));
  if (budget) {
    auto ok = budget->take(data->size());
    if (!ok) return unexpected(std::move(ok).error().context(fmt::format("failed to read PDF {}", utf8::lossy(path.native()))));
  }
  return data;
}

namespace {

// Deleters for unique_ptr, so every early return in render_page and render_pdf releases poppler
// and cairo objects.
struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

namespace {

using Document = std::unique_ptr<PopplerDocument, GObjectUnref>;

// A document over the caller's bytes (poppler keeps no copy), or poppler's reason.
Result<Document, std::string> open_document(const Bytes& data) {
  // The GBytes wraps the caller's buffer without copying, so `data` must outlive the document;
  // render_pdf's documents all end before its `data` does.
  GBytes* bytes = g_bytes_new_static(data.data(), data.size());
  GError* error = nullptr;
  Document doc(poppler_document_new_from_bytes(bytes, nullptr, &error));
  g_bytes_unref(bytes);
  if (doc) return doc;
  // A failed open with no message from poppler still gives a reason.
  std::string reason = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return unexpected(std::move(reason));
}

// Page `i` (from 0) of `doc` rendered, trimmed and encoded.
Result<Bytes, Error> render_page(PopplerDocument* doc, int i, const std::string& where) {
  // Messages use page numbers from 1, while poppler takes the index from 0.
  const int n = i + 1;
  std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(doc, i));
  if (!page) return unexpected(Error(fmt::format("failed to parse PDF {}: page {} cannot be loaded", where, n)));
  double wp = 0, hp = 0;
  poppler_page_get_size(page.get(), &wp, &hp);
  // The surface, its RGBA copy and the flattened page are held at once, in the process's decode
  // budget: other renders, thumbnails and page loads wait while a large page is made, and a page is
  // drawn no larger than a third of the budget so that all three fit in it.
  const RenderSize size = render_size(wp, hp, runtime::DecodeBudget::global().total() / 3);
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  // The permit is held until this function returns and covers 12 bytes per pixel: an A4 page at
  // 2479 × 3508 asks for about 104 MB.
  const runtime::DecodeBudget::Permit room = runtime::DecodeBudget::global().acquire(pixels * 4 * 3);
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height)));
  // cairo reports a failed creation through the surface's status rather than a null pointer, so
  // the status is what is checked.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return unexpected(Error(fmt::format("failed to encode PDF page {} of {} as PNG", n, where),
                            Error(cairo_status_to_string(cairo_surface_status(surface.get())))));
  {
    // The context is destroyed at the end of this block, so drawing is finished before the surface
    // is flushed and read.
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), size.scale, size.scale);
    poppler_page_render(page.get(), cr.get());
  }
  // Pending drawing must be flushed before the pixel data is read directly.
  cairo_surface_flush(surface.get());
  std::vector<std::uint8_t> rgba =
      argb32_to_rgba(cairo_image_surface_get_data(surface.get()), size.width, size.height,
                     static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())));
  // The surface is freed as soon as its pixels are copied, lowering the peak to two of the three
  // buffers the permit covers.
  surface.reset();
  auto encode_failed = [&](Error cause) {
    return unexpected(std::move(cause).context(fmt::format("failed to encode PDF page {} of {} as PNG", n, where)));
  };
  // Per the header, the page is trimmed to its non-transparent part and flattened onto white here.
  auto flat = page::drawn::opaque_bounds(size.width, size.height, rgba);
  if (!flat) return encode_failed(std::move(flat).error());
  // The unflattened copy is released before encoding.
  rgba = {};
  auto png = page::drawn::to_gray_if_monochrome(*flat);
  if (!png) return encode_failed(std::move(png).error());
  return Bytes::from_vector(std::move(*png));
}

}  // namespace

// The first document, opened on the calling thread, checks that the bytes parse and gives the page
// count before any worker starts.
Result<std::vector<ImportEntry>, Error> render_pdf(const fs::path& path, const Bytes& data, ProgressTracker* tracker,
                                                   ChoiceBudget* budget, const std::atomic<bool>* stop) {
  const std::string where = utf8::lossy(path.native());
  auto first = open_document(data);
  if (!first) return unexpected(Error(fmt::format("failed to parse PDF {}: {}", where, first.error())));
  const int count = poppler_document_get_n_pages(first->get());
  if (count <= 0) return unexpected(Error(fmt::format("PDF {} contains no pages", where)));
  // The page total is added once, before rendering, so progress has its full count from the start.
  add_total(tracker, static_cast<std::uint64_t>(count));
  const std::string stem = page_stem(path);
  const unsigned width = number_width(static_cast<std::uint64_t>(count));

  // Pages render in parallel, each worker on a document of its own (a document is not safe to share
  // between threads); the calling thread keeps the one already open. Once a page fails, only the
  // pages before it go on, so the failure reported is the first in page order, as one by one.
  std::vector<std::optional<Result<Bytes, Error>>> pages(static_cast<std::size_t>(count));
  // `count` means no page has failed yet; the value only ever falls.
  std::atomic<int> first_failure{count};
  tbb::enumerable_thread_specific<Document> documents;
  documents.local() = std::move(*first);
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  // A grain of 1 lets each page be its own task.
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& range) {
    for (int i = range.begin(); i != range.end(); ++i) {
      // Once a page has failed, later pages are skipped, but earlier ones still render so a lower
      // failure can still be found; returning ends this whole range.
      if (stopped() || i > first_failure.load(std::memory_order_relaxed)) return;
      Document& doc = documents.local();
      // A placeholder, always replaced below before it is used.
      Result<Bytes, Error> page = unexpected(Error(""));
      // A thread whose own open failed gets an empty document back and tries again on its next
      // page.
      if (!doc) {
        auto opened = open_document(data);
        if (opened) doc = std::move(*opened);
        else page = unexpected(Error(fmt::format("failed to parse PDF {}: {}", where, opened.error())));
      }
      if (doc) {
        try {
          page = render_page(doc.get(), i, where);
        } catch (const std::bad_alloc&) {
          page = unexpected(Error(fmt::format("failed to encode PDF page {} of {} as PNG", i + 1, where),
                                  Error("out of memory")));
        }
      }
      // Only a page that rendered is charged, and only its encoded size.
      if (page && budget) {
        auto ok = budget->take(page->size());
        if (!ok)
          page = unexpected(std::move(ok).error().context(
              fmt::format("failed to encode PDF page {} of {} as PNG", i + 1, where)));
      }
      if (!page) {
        int seen = first_failure.load();
        // Lowers the shared index to i only when i is lower; a failed exchange reloads `seen`.
        // With failures at pages 9 and 4, it ends at 4 in either order.
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      } else {
        add_done(tracker, 1);
      }
      // Each slot is written by one task only, so the vector needs no lock.
      pages[static_cast<std::size_t>(i)].emplace(std::move(page));
    }
  });
  // A stop seen here fails the call even if every page was rendered.
  if (stopped()) return unexpected(Error(fmt::format("the import of PDF {} was stopped", where)));
  std::vector<ImportEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& page = pages[static_cast<std::size_t>(i)];
    // Every slot before the lowest failure is filled, because the failure index only falls, so the
    // first error in page order returns before any empty slot is reached.
    if (!*page) return unexpected(std::move(*page).error());
    entries.push_back(ImportEntry{page_name(stem, static_cast<std::uint64_t>(i + 1), width), std::move(**page)});
    // Drops the moved-from result so its slot holds nothing while the later pages are gathered.
    page.reset();
  }
  return entries;
}

Result<std::vector<ImportEntry>, Error> read_pdf(const fs::path& path, ProgressTracker* tracker, ChoiceBudget* budget,
                                                 const std::atomic<bool>* stop) {
  // The file's bytes stay alive in `data` through the whole render, as the documents read them in
  // place.
  auto data = read_pdf_file(path, budget);
  if (!data) return unexpected(std::move(data).error());
  return render_pdf(path, *data, tracker, budget, stop);
}

}  // namespace lurafe::import::pdf
