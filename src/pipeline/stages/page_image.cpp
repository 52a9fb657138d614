#include "pipeline/stages/page_image.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "page/codec.h"
#include "page/convert.h"
#include "pipeline/stages/stage.h"

namespace lurafe::pipeline::stages {

runtime::Task<Result<std::optional<PageImage>, Error>> load_page_image(const StageContext& context,
                                                                      std::string_view role) {
  // Every work item the scheduler builds carries its page's cache; a context without one is a caller's bug.
  if (!context.image_cache) co_return unexpected(Error("the stage context has no page image cache"));
  co_return co_await page_images::load_source(*context.image_cache, context.snapshot, std::string(role), context.page);
}

runtime::Task<Result<PageImage, Error>> load_source_image(const StageContext& context) {
  auto image = co_await load_page_image(context, "source");
  if (!image) co_return unexpected(std::move(image).error());
  if (!*image) co_return unexpected(no_source_image(context.page));
  co_return std::move(**image);
}

page::Gray8 to_gray8(const page::DecodedImage& image) {
  if (const auto* g = std::get_if<page::Gray8>(&image)) return *g;
  return page::to_gray(page::codec::to_rgb8(image));
}

}  // namespace lurafe::pipeline::stages
