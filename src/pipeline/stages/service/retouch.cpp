// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/retouch.h"

#include <variant>

#include "cloud/pages.h"
#include "cloud/redraw.h"
#include "codec/codec.h"
#include "log/log.h"
#include "pipeline/stages/service/cleaning.h"
#include "pipeline/stages/service/redraw_crops.h"
#include "pipeline/stages/service/registration.h"
#include "runtime/pool.h"

namespace lurafe::pipeline::stages::service {

namespace {

using Kind = cloud::CloudError::Kind;

// Log message shared by both non-stopping failures: a cloud error of another kind, and a redraw
// the service reports as failed. The error text goes into the log fields, not into this message.
constexpr std::string_view kCropFailed = "a retouch's crop failed; its blocks stay as they were";

// The kinds that end the pass before the first block came back, and stop it after.
bool stops_the_pass(Kind kind) {
  // run_retouch treats these four kinds alike. Any other kind costs only the one block, which is
  // noted as refunded.
  return kind == Kind::Unauthorized || kind == Kind::InsufficientCredits || kind == Kind::PaidCreditsRequired ||
         kind == Kind::ContentBlocked;
}

// Per-run bookkeeping for the block loop. It holds references to the context and the order, so it
// must not outlive run_retouch's frame. done counts blocks handled, whatever their outcome; total
// is the chosen count.
struct Pass {
  cloud::LurafeContext& ctx;
  EntityId page;
  const RetouchOrder& order;
  std::uint64_t done = 0, total = 0;

  void note(const EntityId& block, cloud::NoteReason reason, std::string detail) const {
    ctx.record_left_as_it_was(cloud::StageNote{page, block, std::move(detail), reason});
  }
  // Called once on every path that finishes a block, so the last report is (total, total) unless
  // the pass ends with an error.
  void step() {
    ++done;
    if (order.progress) order.progress(done, total);
  }
};

}  // namespace

runtime::Task<Result<std::optional<RetouchedImage>, Error>> run_retouch(const StageContext& context, PageImage image) {
  using Out = std::optional<RetouchedImage>;
  if (!context.retouch) co_return unexpected(Error("this run retouches nothing"));
  const RetouchOrder& order = *context.retouch;
  const std::uint32_t w = codec::image_width(*image), h = codec::image_height(*image);

  auto inputs = co_await prepare_cleaning(context);
  if (!inputs) co_return unexpected(std::move(inputs).error());
  auto stored = co_await text_free_image(context, w, h);
  if (!stored) co_return unexpected(std::move(stored).error());
  // The jobs are named: g++ 12 destroys a temporary of a co_await expression twice.
  auto convert = [image] { return codec::to_rgb8(*image); };
  page::Rgb8 converted = co_await runtime::compute(std::move(convert));
  auto rgb = std::make_shared<const page::Rgb8>(std::move(converted));
  // Points into the stored raster. It is read only by list_blocks, which has finished before the
  // raster is moved into working.
  const RetouchedImage* free = *stored ? &**stored : nullptr;
  // The job captures locals by reference. It is awaited at once, so they outlive it.
  auto list = [&context, &inputs, &rgb, free] { return list_blocks(*context.snapshot, *inputs, *rgb, free); };
  auto blocks = co_await runtime::compute(std::move(list));
  if (!blocks) co_return unexpected(std::move(blocks).error());
  auto chosen = find_chosen_blocks<PageBlock>(order.blocks, *blocks);
  if (!chosen) co_return unexpected(std::move(chosen).error());
  // An empty choice is an error, not an empty result. Like every check above, it comes before any
  // service request.
  if (chosen->empty()) co_return unexpected(Error("no block was chosen; there is nothing to retouch"));

  auto installed = cloud::LurafeContext::require();
  if (!installed) co_return unexpected(std::move(installed).error());
  cloud::LurafeContext& ctx = **installed;
  // The page is registered only after the request checks pass, and once per run, not once per
  // block.
  auto page_id = co_await register_page(context.page, context.snapshot, image);
  if (!page_id) co_return unexpected(std::move(page_id).error());

  // The working raster: the stored text-free raster with its areas, else the page with an empty list.
  RetouchedImage working;
  // Moving the stored raster keeps its areas as they were: a list stays a list, and none stays
  // none. A page copy starts with an empty list so that each returned area is appended.
  if (*stored) {
    working = std::move(**stored);
  } else {
    working.image = *rgb;
    working.areas.emplace();
  }
  auto test_grey = [rgb] { return is_grey_page(*rgb); };
  // Computed once per page and handed to every paste.
  const bool grey = co_await runtime::compute(std::move(test_grey));

  Pass pass{ctx, context.page, order, 0, chosen->size()};
  if (order.progress) order.progress(0, pass.total);
  const cloud::Gateway gateway = co_await ctx.share_gateway();
  bool retouched = false;
  std::optional<std::string> stop;

  for (const PageBlock& block : *chosen) {
    // After a stop, each remaining block is noted with the stop message and stepped, with no crop
    // and no service call.
    if (stop) {
      pass.note(block.region, cloud::NoteReason::BlockRefunded, *stop);
      pass.step();
      continue;
    }
    // A block off the page has nothing to cut (and its crop size would divide by zero).
    if (block.area.empty()) {
      pass.note(block.region, cloud::NoteReason::BlockRefunded, "the retouch failed: the block has no area");
      pass.step();
      continue;
    }
    // The crop is clamped to the page. For example, area {100,200,300,260} on a 400x360 page gives
    // {0,100,400,360}.
    const page::PixelRect rect = retouch_crop(block.area, w, h);
    auto cut = [rgb, rect] { return crop_for_redraw(*rgb, rect); };
    auto crop = co_await runtime::compute(std::move(cut));
    if (!crop) co_return unexpected(std::move(crop).error());

    // The initial value only gives the variable a value; each branch below overwrites it.
    Result<cloud::RedrawPoll, cloud::CloudError> outcome = cloud::RedrawPoll(cloud::RedrawRunning{});
    {
      // One slot from the start to the end of the polling.
      cloud::Permit permit = co_await cloud::limiter_acquire(gateway.limiter());
      auto started = co_await cloud::post_redraw(gateway, permit, *page_id, crop->png, crop->width, crop->height);
      if (!started)
        outcome = unexpected(std::move(started).error());
      else
        outcome = co_await cloud::poll_redraw(gateway, started->id);
    }

    if (!outcome) {
      const cloud::CloudError& e = outcome.error();
      if (stops_the_pass(e.kind())) {
        // With nothing retouched yet, the run fails as a whole and this block gets no note.
        // Otherwise this block and all later ones are noted with the same message.
        if (!retouched) co_return unexpected(e.to_error());
        stop = e.message();
        pass.note(block.region, cloud::NoteReason::BlockRefunded, *stop);
      } else {
        log::warn(kCleanTarget, kCropFailed, {{"error", e.message()}});
        pass.note(block.region, cloud::NoteReason::BlockRefunded, "the retouch failed: " + e.message());
      }
    } else if (const auto* failed = std::get_if<cloud::RedrawFailed>(&*outcome)) {
      log::warn(kCleanTarget, kCropFailed, {{"error", failed->reason}, {"refunded", failed->refunded}});
      // Refunded decides the note's reason: BlockRefunded when it is set, BlockUsed otherwise.
      if (failed->refunded)
        pass.note(block.region, cloud::NoteReason::BlockRefunded, "the retouch failed: " + failed->reason);
      else
        pass.note(block.region, cloud::NoteReason::BlockUsed, "the retouch took too long: " + failed->reason);
    } else if (auto* drawn = std::get_if<cloud::RedrawDone>(&*outcome)) {
      auto bytes = std::make_shared<const std::string>(std::move(drawn->image));
      const std::vector<page::PixelRect> areas{block.area};
      // The working raster is moved into the job. If the paste fails, the run returns an error, so
      // the emptied raster is never used.
      auto job = [rgb, raster = std::move(working.image), rect, areas, bytes, grey]() mutable {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        return paste_redrawn_bytes(*rgb, std::move(raster), rect, areas, std::span(data, bytes->size()), grey);
      };
      auto pasted = co_await runtime::compute(std::move(job));
      if (!pasted) co_return unexpected(std::move(pasted).error());
      working.image = std::move(*pasted);
      // A stored raster without an area list stays without one.
      if (working.areas) working.areas->push_back(block.area);
      retouched = true;
    }
    pass.step();
  }
  // When no block came back, the result is an empty optional, not an error, even though notes were
  // recorded.
  if (!retouched) co_return Out();
  co_return Out(std::move(working));
}

}  // namespace lurafe::pipeline::stages::service
