// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/read.h"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "codec/codec.h"
#include "codec/png.h"
#include "page/inputs.h"
#include "pipeline/stages/service/translate.h"
#include "runtime/pool.h"
#include "session/open_project.h"

namespace lurafe::pipeline::stages::service {

Result<ReadImages, Error> read_images(const page::DecodedImage& shown, std::span<const CropBox> boxes) {
  ReadImages out;
  // Failure to make the page picture ends the read before any crop is cut.
  out.page = LURAFE_TRY(page_picture(shown));
  // The crops are cut from the page itself when it is RGB already, else from a converted copy.
  std::optional<page::Rgb8> converted;
  const page::Rgb8* rgb = std::get_if<page::Rgb8>(&shown);
  // rgb points either into shown or into converted. Both stay alive until the function returns,
  // which covers every crop.
  if (rgb == nullptr) rgb = &converted.emplace(codec::to_rgb8(shown));
  out.crops.reserve(boxes.size());
  for (const CropBox& box : boxes) {
    const page::Rgb8 crop =
        page::inputs::crop_region(*rgb, page::inputs::CropRect{box.min_x, box.min_y, box.max_x, box.max_y});
    const page::DecodedImage fitted = page::fit_longer_side(page::DecodedImage(crop), kReadCropSide);
    auto png = codec::encode_png(codec::to_rgb8(fitted));
    if (!png) return unexpected(std::move(png).error().context("failed to encode a text crop as PNG"));
    // Crops are pushed in box order, so crop i answers to segment id i + 1 in match_segments.
    out.crops.push_back(cloud::Crop{Bytes::from_vector(std::move(png).value()), "image/png"});
  }
  return out;
}

std::vector<std::optional<ReadEntry>> match_segments(std::span<const cloud::ReadSegment> segments, std::size_t crops) {
  std::vector<std::optional<ReadEntry>> out(crops);
  for (const cloud::ReadSegment& s : segments) {
    // Ids are 1-based. 0 and ids past the crop count are dropped, and a repeated id overwrites the
    // earlier entry. For example, ids 0, 3, 1, 1, 9 with three crops fill slot 0 with the second
    // id-1 segment, slot 2 with id 3, and leave slot 1 empty.
    if (s.id == 0 || s.id > crops) continue;
    out[s.id - 1] = ReadEntry{s.source, s.kind};
  }
  return out;
}

runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(
    EntityId page, std::shared_ptr<const scene::SceneSnapshot> snapshot, Image image, std::vector<CropBox> boxes,
    bool line_scope) {
  using Entries = std::vector<std::optional<ReadEntry>>;
  // The shown image is needed even with no boxes, so an error from show_page is returned before
  // the empty check.
  auto shown = co_await show_page(*snapshot, page, image);
  if (!shown) co_return unexpected(std::move(shown).error());
  if (boxes.empty()) co_return Entries{};
  // The cap is checked before the context lookup and before any request, so a refused page sends
  // nothing.
  if (boxes.size() > cloud::kMaxReadCrops)
    co_return unexpected(Error(fmt::format("this page has {} text regions; Lurafe reads at most {} per page",
                                           boxes.size(), cloud::kMaxReadCrops)));
  auto context = cloud::LurafeContext::require();
  if (!context) co_return unexpected(std::move(context).error());
  cloud::LurafeContext& ctx = **context;
  const std::string source_lang = project::source_language(*snapshot);

  // Every picture is made before the first call, so a picture that cannot be made costs no call.
  Image working = std::move(*shown);
  // boxes is captured by reference. It lives in this coroutine frame, which stays suspended until
  // the compute task finishes.
  auto cut = [working, &boxes] { return read_images(*working, boxes); };
  auto images = co_await runtime::compute(std::move(cut));
  if (!images) co_return unexpected(std::move(images).error());
  // Only the encoded pictures are needed from here on, so the working image is released before the
  // network calls.
  working.reset();

  auto page_id = co_await register_page(page, snapshot, image);
  if (!page_id) co_return unexpected(std::move(page_id).error());
  // The agreed mark is looked up once and reused on a retry. A page without a mark sends 0.
  const std::uint32_t agree = ctx.page_mark_of(page).value_or(0);
  const cloud::Scope scope = line_scope ? cloud::Scope::Line : cloud::Scope::Page;

  // The loop calls cloud::read_crops at most twice. It returns on success and returns the error on
  // any failure other than page expiry, or on a second expiry. After a first expiry it drops the
  // stored service page id, registers the page again and repeats.
  for (bool expired_before = false;;) {
    // A gateway is fetched on every pass, including the retry.
    const cloud::Gateway gateway = co_await ctx.share_gateway();
    auto reply = co_await cloud::read_crops(gateway, *page_id, source_lang, images->page, images->crops, scope, agree);
    if (reply) co_return match_segments(reply->segments, boxes.size());
    if (reply.error().kind() != cloud::CloudError::Kind::PageExpired || expired_before)
      co_return unexpected(reply.error().to_error());
    expired_before = true;
    ctx.forget_service_page_id(page);
    page_id = co_await register_page(page, snapshot, image);
    if (!page_id) co_return unexpected(std::move(page_id).error());
  }
}

}  // namespace lurafe::pipeline::stages::service
