#include "pipeline/stages/page_image.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "codec/codec.h"
#include "page/convert.h"
#include "pipeline/images.h"
#include "pipeline/stages/stage.h"

namespace lurafe::pipeline::stages {

runtime::Task<Result<std::optional<PageImage>, Error>> load_page_image(const StageContext& context,
                                                                      std::string_view role) {
  // Only a context the scheduler did not build lacks the page's cache; it then loads without sharing.
  page_images::SourceImageCachePtr cache = context.image_cache;
  if (!cache) cache = std::make_shared<page_images::SourceImageCache>();
  co_return co_await page_images::load_source(*cache, context.snapshot, std::string(role), context.page);
}

runtime::Task<Result<PageImage, Error>> load_source_image(const StageContext& context) {
  auto image = co_await load_page_image(context, "source");
  if (!image) co_return unexpected(std::move(image).error());
  if (!*image) co_return unexpected(no_source_image(context.page));
  co_return std::move(**image);
}

page::Gray8 to_gray8(const page::DecodedImage& image) {
  if (const auto* g = std::get_if<page::Gray8>(&image)) return *g;
  return page::to_gray(codec::to_rgb8(image));
}

}  // namespace lurafe::pipeline::stages
