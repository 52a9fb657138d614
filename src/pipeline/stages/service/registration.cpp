// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/registration.h"

#include <variant>

#include "cloud/models.h"
#include "cloud/pages.h"
#include "codec/codec.h"
#include "page/inputs.h"
#include "page/resample.h"
#include "pipeline/stages/service/masks.h"
#include "runtime/pool.h"
#include "session/open_project.h"

namespace lurafe::pipeline::stages::service {

namespace {

// 8-bit layouts convert to RGB before the downscale (the same pixels: the resampler works channel by
// channel and alpha is dropped either way), saving a channel's work; wider samples are resampled first,
// as they are, and brought to 8 bits after.
bool eight_bit(const page::DecodedImage& image) {
  // True only for the four 8-bit layouts listed; every other layout takes the last branch of
  // encode_page_jpeg and is resampled at its own depth before conversion.
  return std::holds_alternative<page::Gray8>(image) || std::holds_alternative<page::GrayAlpha8>(image) ||
         std::holds_alternative<page::Rgb8>(image) || std::holds_alternative<page::Rgba8>(image);
}

// Wraps the CloudError through to_error; the registration tests look it up again with
// find<cloud::CloudError>, so callers rely on it staying as the cause.
Error service_error(const cloud::CloudError& e) { return e.to_error(); }

}  // namespace

// detect_size gives the JPEG's size and the page-to-JPEG scale; then one of three routes yields
// 8-bit RGB: an Rgb8 that must shrink is resampled without a copy, other 8-bit layouts (and an
// Rgb8 already at size) are converted first and resampled only when resized, and wider layouts are
// resampled before conversion. For example 3200 × 1000 becomes 1600 × 500 at scale 0.5, while 1600
// × 1200 keeps its size and scale 1.
Result<PageJpeg, Error> encode_page_jpeg(const page::DecodedImage& image) {
  const auto [size, scale] = page::detect_size(page::image_width(image), page::image_height(image));
  page::Rgb8 rgb;
  const auto* as_rgb = std::get_if<page::Rgb8>(&image);
  const bool resized = size.width != page::image_width(image) || size.height != page::image_height(image);
  if (as_rgb != nullptr && resized) {
    // Resampled from the page itself: the same pixels as from a copy, without the copy.
    rgb = page::resample(*as_rgb, size.width, size.height, page::Filter::CatmullRom);
  } else if (eight_bit(image)) {
    rgb = codec::to_rgb8(image);
    if (resized) rgb = page::resample(rgb, size.width, size.height, page::Filter::CatmullRom);
  } else {
    rgb = codec::to_rgb8(page::resample(image, size.width, size.height, page::Filter::CatmullRom));
  }
  auto bytes = codec::encode_jpeg(rgb, kPageJpegQuality);
  if (!bytes) return unexpected(std::move(bytes).error().context("failed to encode the page as JPEG"));
  PageJpeg out;
  // The hash is taken over the exact JPEG bytes before they are moved into out.bytes; the reverse
  // order would hash a moved-from vector.
  out.image_hash = cloud::sha256_hex(*bytes);
  out.bytes = Bytes::from_vector(std::move(bytes).value());
  out.scale = scale;
  out.width = size.width;
  out.height = size.height;
  return out;
}

// page_masks yields an error, an empty optional when there is nothing to hide, or the painted
// image; the empty case returns the caller's shared pointer itself, which the tests check by
// address.
Result<Image, Error> shown_image(const scene::SceneSnapshot& snapshot, const EntityId& page, const Image& image) {
  auto masked = page_masks(snapshot, page, *image);
  if (!masked) return unexpected(std::move(masked).error());
  if (!*masked) return image;
  return Image(std::make_shared<const page::DecodedImage>(std::move(**masked)));
}

// The snapshot is read only before the first suspension, so the caller's snapshot needs to outlive
// just that first step.
runtime::Task<Result<Image, Error>> show_page(const scene::SceneSnapshot& snapshot, EntityId page, Image image) {
  auto masking = page_masking(snapshot, page);
  if (!masking) co_return unexpected(std::move(masking).error());
  if (!*masking) co_return image;
  // Named: g++ 12 destroys a temporary of a co_await expression twice.
  auto paint = [&masking, &image] { return apply_masking(**masking, *image); };
  // The lambda refers to masking and image, both held in this coroutine's frame, which stays alive
  // while the pool runs the painting.
  page::Rgba8 painted = co_await runtime::compute(std::move(paint));
  co_return Image(std::make_shared<const page::DecodedImage>(std::move(painted)));
}

runtime::Task<Result<PageJpeg, Error>> page_jpeg_of(Image image) {
  // Capturing by reference is enough: image is a parameter kept in the coroutine frame until the
  // awaited computation finishes.
  auto encode = [&image] { return encode_page_jpeg(*image); };
  co_return co_await runtime::compute(std::move(encode));
}

runtime::Task<std::optional<std::string>> segmentation_model(cloud::LurafeContext& context,
                                                             const scene::SceneSnapshot& snapshot) {
  // No explicit model is asked for; any failure to resolve becomes no model rather than an error,
  // so the segmentation still goes out.
  auto model = co_await cloud::resolve_model(context, std::nullopt, snapshot);
  if (!model) co_return std::nullopt;
  co_return std::move(*model);
}

runtime::Task<Result<std::string, Error>> register_by_segment(EntityId page,
                                                              std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                              Image image) {
  auto context = cloud::LurafeContext::require();
  if (!context) co_return unexpected(std::move(context).error());
  cloud::LurafeContext& ctx = **context;
  // Forgotten before any step that can fail, so a refused or failed segmentation never leaves the
  // old id remembered.
  ctx.forget_service_page_id(page);
  auto shown = co_await show_page(*snapshot, page, image);
  if (!shown) co_return unexpected(std::move(shown).error());
  auto jpeg = co_await page_jpeg_of(std::move(*shown));
  if (!jpeg) co_return unexpected(std::move(jpeg).error());
  const cloud::Gateway gateway = co_await ctx.share_gateway();
  std::string language = project::source_language(*snapshot);
  std::optional<std::string> model = co_await segmentation_model(ctx, *snapshot);
  // With no model the request carries only the image hash and source language.
  cloud::SegmentMode mode = cloud::SegmentModel{std::move(model)};
  auto result = co_await cloud::post_segment(gateway, jpeg->bytes, "image/jpeg", jpeg->image_hash,
                                             std::move(language), std::move(mode));
  if (!result) co_return unexpected(service_error(result.error()));
  // Remembering comes only after this check, so a segmentation outside the allowance fails with
  // its price and leaves no id.
  if (!result->polygons.within)
    co_return unexpected(service_error(cloud::CloudError::price(result->polygons.price, true)));
  ctx.remember_service_page_id(page, result->charge.page_id);
  co_return std::move(result->charge.page_id);
}

runtime::Task<Result<std::string, Error>> register_page(EntityId page, std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                        Image image) {
  auto context = cloud::LurafeContext::require();
  if (!context) co_return unexpected(std::move(context).error());
  cloud::LurafeContext& ctx = **context;
  // A remembered id returns before any masking, encoding or request.
  if (auto known = ctx.service_page_id(page)) co_return std::move(*known);
  // Only the hash leaves the block below, so the shown image and JPEG bytes are destroyed before
  // the page call is awaited.
  std::string hash;
  {
    auto shown = co_await show_page(*snapshot, page, image);
    if (!shown) co_return unexpected(std::move(shown).error());
    auto jpeg = co_await page_jpeg_of(std::move(*shown));
    if (!jpeg) co_return unexpected(std::move(jpeg).error());
    hash = std::move(jpeg->image_hash);
  }
  cloud::Gateway gateway = co_await ctx.share_gateway();
  auto found = co_await cloud::post_page(gateway, std::move(hash));
  if (!found) {
    // Only PageExpired falls back to segmentation; every other failure is returned as it is.
    if (found.error().kind() == cloud::CloudError::Kind::PageExpired) {
      // The segmentation makes its own JPEG and takes its own share of the gateway.
      co_return co_await register_by_segment(page, std::move(snapshot), std::move(image));
    }
    co_return unexpected(service_error(found.error()));
  }
  // The registration tests show only the exact status "over" refused here; "Over" and "over " are
  // remembered like any other status.
  if (found->is_over()) co_return unexpected(service_error(found->over_allowance_error()));
  ctx.remember_service_page_id(page, found->page_id);
  co_return std::move(found->page_id);
}

}  // namespace lurafe::pipeline::stages::service
