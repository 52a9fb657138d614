#include "import/pdf.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/utf8.h"
#include "page/drawn.h"
#include "runtime/decode_budget.h"

namespace lurafe::import::pdf {
namespace fs = std::filesystem;

std::string page_stem(const fs::path& path) {
  std::string name = path.filename().native();
  if (name == "." || name == "..") name.clear();
  // A name whose only dot is its first character is its own stem.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name.empty() ? std::string("page") : utf8::lossy(name);
}

unsigned number_width(std::uint64_t pages) {
  unsigned digits = 1;
  for (std::uint64_t n = pages; n >= 10; n /= 10) ++digits;
  return std::max(3u, digits);
}

std::string page_name(std::string_view stem, std::uint64_t number, unsigned width) {
  return fmt::format("{}-{:0{}}.png", stem, number, width);
}

RenderSize render_size(double w, double h) {
  auto side = [](double points, double scale) {
    const double px = std::round(points * scale);
    return static_cast<std::uint32_t>(std::clamp(px, 1.0, 4294967295.0));
  };
  RenderSize r;
  r.scale = static_cast<double>(kScale);
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
    r.width = r.height = 1;
    return r;
  }
  auto fits = [](std::uint32_t pw, std::uint32_t ph) {
    return pw <= kMaxPageSide && ph <= kMaxPageSide && std::uint64_t{pw} * ph * 4 <= kMaxPageBytes;
  };
  r.width = side(w, r.scale);
  r.height = side(h, r.scale);
  if (fits(r.width, r.height)) return r;
  // The largest scale that fits, then nudged down until the rounded sides fit too.
  double s = std::min({static_cast<double>(kMaxPageSide) / w, static_cast<double>(kMaxPageSide) / h,
                       std::sqrt(static_cast<double>(kMaxPageBytes) / 4.0 / (w * h))});
  s = std::min(s, r.scale);
  for (int i = 0; i < 64; ++i) {
    r.width = side(w, s);
    r.height = side(h, s);
    if (fits(r.width, r.height)) break;
    s *= 0.999;
  }
  r.scale = s;
  return r;
}

std::vector<std::uint8_t> argb32_to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                                         std::size_t stride) {
  std::vector<std::uint8_t> out(page::raster_sample_count(width, height, 4));
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < height; ++y) {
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

Result<std::vector<ImportEntry>, Error> render_pdf(const fs::path& path, const Bytes& data, ProgressTracker* tracker,
                                                   ChoiceBudget* budget) {
  const std::string where = utf8::lossy(path.native());
  GBytes* bytes = g_bytes_new_static(data.data(), data.size());
  GError* error = nullptr;
  std::unique_ptr<PopplerDocument, GObjectUnref> doc(poppler_document_new_from_bytes(bytes, nullptr, &error));
  g_bytes_unref(bytes);
  if (!doc) {
    std::string reason = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return unexpected(Error(fmt::format("failed to parse PDF {}: {}", where, reason)));
  }
  const int count = poppler_document_get_n_pages(doc.get());
  if (count <= 0) return unexpected(Error(fmt::format("PDF {} contains no pages", where)));
  add_total(tracker, static_cast<std::uint64_t>(count));
  const std::string stem = page_stem(path);
  const unsigned width = number_width(static_cast<std::uint64_t>(count));
  std::vector<ImportEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int n = i + 1;
    std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(doc.get(), i));
    if (!page) return unexpected(Error(fmt::format("failed to parse PDF {}: page {} cannot be loaded", where, n)));
    double wp = 0, hp = 0;
    poppler_page_get_size(page.get(), &wp, &hp);
    const RenderSize size = render_size(wp, hp);
    // The surface, its RGBA copy and the flattened page are held at once, in the process's decode
    // budget: other renders, thumbnails and page loads wait while a large page is made.
    const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
    const runtime::DecodeBudget::Permit room = runtime::DecodeBudget::global().acquire(pixels * 4 * 3);
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
      return unexpected(Error(fmt::format("failed to encode PDF page {} of {} as PNG", n, where),
                              Error(cairo_status_to_string(cairo_surface_status(surface.get())))));
    {
      std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
      cairo_scale(cr.get(), size.scale, size.scale);
      poppler_page_render(page.get(), cr.get());
    }
    cairo_surface_flush(surface.get());
    std::vector<std::uint8_t> rgba =
        argb32_to_rgba(cairo_image_surface_get_data(surface.get()), size.width, size.height,
                       static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())));
    surface.reset();
    auto encode_failed = [&](Error cause) {
      return unexpected(std::move(cause).context(fmt::format("failed to encode PDF page {} of {} as PNG", n, where)));
    };
    auto flat = page::drawn::opaque_bounds(size.width, size.height, rgba);
    if (!flat) return encode_failed(std::move(flat).error());
    rgba = {};
    auto png = page::drawn::to_gray_if_monochrome(*flat);
    if (!png) return encode_failed(std::move(png).error());
    if (budget) {
      auto ok = budget->take(png->size());
      if (!ok) return encode_failed(std::move(ok).error());
    }
    add_done(tracker, 1);
    entries.push_back(ImportEntry{page_name(stem, static_cast<std::uint64_t>(n), width), Bytes::from_vector(std::move(*png))});
  }
  return entries;
}

Result<std::vector<ImportEntry>, Error> read_pdf(const fs::path& path, ProgressTracker* tracker, ChoiceBudget* budget) {
  auto data = read_pdf_file(path, budget);
  if (!data) return unexpected(std::move(data).error());
  return render_pdf(path, *data, tracker, budget);
}

}  // namespace lurafe::import::pdf
