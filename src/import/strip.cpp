/*
 * Treats a run of images of one width as a single tall strip, with starts_ holding each image's
 * first row. Images are decoded on demand into a small cache, each held with room in the process's
 * decode budget. cut_pages decodes every image in order to score each row, then lets plan_cuts ask
 * detect_text_rows for text boxes in candidate row ranges. prepare_strip copies each planned row
 * range out of the strip into its own PNG page. webtoon_layout records the slices and page heights
 * of a cut.
 */
#include "import/strip.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "codec/codec.h"
#include "runtime/decode_budget.h"

namespace lurafe::webtoon {

std::vector<double> page_ratios(const WebtoonCut& cut) {
  std::vector<double> out;
  // Each page's height over the strip width: rows 0 to 1500 of an 800-pixel strip give 1.875.
  for (const auto& [a, b] : cut.pages) out.push_back(static_cast<double>(b - a) / static_cast<double>(cut.width));
  return out;
}

Result<SourceStrip, Error> check_widths(std::span<const PendingImage> images) {
  if (images.empty()) return unexpected(Error("choose a volume first"));
  const std::uint32_t width = images.front().width;
  // starts_ ends up with one entry more than the images: heights 1000 and 1200 give 0, 1000, 2200,
  // the last being the strip's height.
  std::vector<std::uint64_t> starts{0};
  for (const PendingImage& image : images) {
    if (image.width != width) return unexpected(Error("the images are not one width"));
    starts.push_back(starts.back() + image.height);
  }
  return SourceStrip(images, std::move(starts), width);
}

Result<std::shared_ptr<const codec::Rgb8>, Error> SourceStrip::decoded_image(std::size_t i) {
  if (auto it = cache_.find(i); it != cache_.end()) return it->second.image;
  // At most three decoded images are kept; when full, the first entry in the cache's order is
  // dropped.
  if (cache_.size() >= 3) cache_.erase(cache_.begin());
  const PendingImage& image = images_[i];
  const std::string context = "failed to decode " + image.name;
  const auto format = static_cast<codec::Format>(static_cast<std::uint8_t>(image.format));
  // Room in the process's budget for the decoded image and its RGB copy, kept with the cached copy.
  // A strip that must wait lets its cached images go first, so that no two strips wait on each other.
  auto header = codec::read_header(image.bytes, format);
  // With an unreadable header only the RGB copy is counted; an 800 × 1000 image needs 2,400,000
  // bytes for it.
  const std::uint64_t need = (header ? std::min(header->decoded_bytes(), codec::kMaxDecodedBytes) : 0) +
                             std::uint64_t{image.width} * image.height * 3;
  auto& budget = runtime::DecodeBudget::global();
  std::optional<runtime::DecodeBudget::Permit> room = budget.try_acquire(need);
  if (!room) {
    cache_.clear();
    room = budget.acquire(need);
  }
  auto decoded = codec::decode(image.bytes, format);
  if (!decoded) return unexpected(std::move(decoded).error().context(context));
  const std::uint32_t w = codec::image_width(*decoded), h = codec::image_height(*decoded);
  // A size other than the recorded one fails, so the row copies in page_image stay within the
  // decoded image.
  if (w != image.width || h != image.height)
    return unexpected(Error(context, Error(fmt::format("the image decodes to {}x{} pixels, not the {}x{} recorded", w,
                                                       h, image.width, image.height))));
  auto rgb = std::make_shared<const codec::Rgb8>(codec::to_rgb8(*decoded));
  // The permit moves into the cache entry and is given back when that entry is dropped.
  cache_.emplace(i, CachedImage{rgb, std::move(*room)});
  return std::shared_ptr<const codec::Rgb8>(rgb);
}

Result<codec::Rgb8, Error> SourceStrip::page_image(std::uint64_t a, std::uint64_t b) {
  // Both bounds are clamped to the strip, so a range past its end or inverted yields fewer or zero
  // rows.
  b = std::min(b, height());
  a = std::min(a, b);
  codec::Rgb8 out(width_, static_cast<std::uint32_t>(b - a));
  std::uint64_t m = a;
  while (m < b) {
    // The last image whose start row is at most m.
    const auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, m);
    // Excluding the final start keeps every row inside the strip on a real image: with starts 0,
    // 1000, 2200, row 1000 maps to image 1.
    const std::size_t i = static_cast<std::size_t>(it - starts_.begin()) - 1;
    auto image = decoded_image(i);
    if (!image) return unexpected(std::move(image).error());
    // The copy runs to the end of this image or to `b`, whichever comes first, then moves on to
    // the next image.
    const std::uint64_t until = std::min(starts_[i + 1], b);
    const std::size_t stride = out.stride();
    // Rows are copied as one block, which relies on both images laying rows back to back at the
    // same stride, as their widths match.
    std::memcpy(out.row(static_cast<std::uint32_t>(m - a)), (*image)->row(static_cast<std::uint32_t>(m - starts_[i])),
                static_cast<std::size_t>(until - m) * stride);
    m = until;
  }
  return out;
}

TextRows detect_text_rows(CutContext& context, std::uint64_t start, std::uint64_t end) {
  // Every call is counted, including the ones that fail.
  ++context.calls;
  if (!context.detector) {
    // A failure is recorded in the context and an empty row list is returned, so planning goes on
    // and cut_pages reports the error afterwards.
    context.record(Error("Lurafe is not ready"));
    return {};
  }
  auto image = context.strip->page_image(start, end);
  if (!image) {
    context.record(std::move(image).error());
    return {};
  }
  auto boxes = context.detector->detect(*image);
  if (!boxes) {
    context.record(std::move(boxes).error());
    return {};
  }
  TextRows rows;
  for (const TextBox& box : *boxes)
    rows.emplace_back(start + whole(std::max(static_cast<double>(box.y1), 0.0)),
                      start + whole(std::max(static_cast<double>(box.y2), 0.0)));
  return rows;
}

Result<WebtoonCut, Error> cut_pages(std::span<const PendingImage> images, import::ProgressTracker* tracker,
                                    TextBoxDetector* detector, std::size_t* detector_calls) {
  auto strip = check_widths(images);
  if (!strip) return unexpected(std::move(strip).error());
  if (auto wide = check_cut_width(strip->width()); !wide) return unexpected(std::move(wide).error());
  import::add_total(tracker, images.size());
  std::vector<double> scores;
  // The reservation is capped at 2^24 entries; a taller strip grows the vector as rows are added.
  scores.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(strip->height(), 1u << 24)));
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto decoded = strip->decoded_image(i);
    if (!decoded) return unexpected(std::move(decoded).error());
    // The row scores of each image are appended in turn, so their index in `scores` matches the
    // strip row.
    const std::vector<double> rows = scan_rgb_rows(**decoded);
    scores.insert(scores.end(), rows.begin(), rows.end());
    import::add_done(tracker, 1);
  }
  CutContext context{detector, &*strip, std::nullopt, 0};
  const CutPlan plan =
      plan_cuts(strip->width(), scores, [&](std::uint64_t a, std::uint64_t b) { return detect_text_rows(context, a, b); });
  // The count is reported even when the cut fails.
  if (detector_calls) *detector_calls = context.calls;
  if (context.error) return unexpected(std::move(*context.error));
  return WebtoonCut{plan.pages, strip->width(), plan.gutter};
}

Result<std::vector<PendingImage>, Error> prepare_strip(std::span<const PendingImage> images, const WebtoonCut& cut) {
  auto strip = check_widths(images);
  if (!strip) return unexpected(std::move(strip).error());
  unsigned digits = 1;
  // Counts digits of the page count, never fewer than 3: 1200 pages give names such as "0001".
  for (std::size_t n = cut.pages.size(); n >= 10; n /= 10) ++digits;
  digits = std::max(3u, digits);
  if (auto wide = check_cut_width(strip->width()); !wide) return unexpected(std::move(wide).error());
  // Every page is checked before the first is built: nothing is made of a cut that could not be decoded.
  for (const auto& [a, b] : cut.pages) {
    // Only ranges with rows are measured, so an empty or inverted range is never rejected here.
    if (b > a && b - a > max_page_rows(strip->width()))
      return unexpected(Error(fmt::format("a page of the cut is {} rows tall: pages {} pixels wide can be at most {} rows "
                                          "tall to be decoded; cut the webtoon again",
                                          b - a, strip->width(), max_page_rows(strip->width()))));
  }
  std::vector<PendingImage> pages;
  pages.reserve(cut.pages.size());
  for (std::size_t k = 0; k < cut.pages.size(); ++k) {
    const auto [a, b] = cut.pages[k];
    auto image = strip->page_image(a, b);
    if (!image) return unexpected(std::move(image).error());
    auto png = codec::encode_png(*image, {codec::PngCompression::Fast, codec::PngRowFilter::Adaptive});
    if (!png) return unexpected(std::move(png).error());
    pages.push_back(PendingImage{fmt::format("{:0{}}", k + 1, digits), Bytes::from_vector(std::move(*png)),
                                 strip->width(), image->height(), session::ImageFormat::Png});
  }
  return pages;
}

scene::Webtoon webtoon_layout(std::span<const PendingImage> images, const WebtoonCut& cut) {
  scene::Webtoon w;
  // An empty list of images gives a width of 0.
  w.width = images.empty() ? 0 : images.front().width;
  for (const PendingImage& image : images) w.slices.push_back(scene::WebtoonSlice{image.name, image.height});
  for (const auto& [a, b] : cut.pages) w.page_heights.push_back(static_cast<std::uint32_t>(b - a));
  return w;
}

}  // namespace lurafe::webtoon
