// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class. It also takes the
// destruction of a pool job's inlined result for a free of a stack object.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include "app/commands/webtoon.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/call.h"
#include "app/commands/import.h"
#include "app/state.h"
#include "cloud/strip_detection.h"
#include "export/thumbnail.h"
#include "import/strip.h"
#include "codec/codec.h"
#include "runtime/pool.h"

namespace lurafe::app::commands {

namespace {

constexpr std::uint32_t kThumbnailBox = 360;

class StripTextDetector final : public webtoon::TextBoxDetector {
 public:
  explicit StripTextDetector(std::shared_ptr<const cloud::LurafeContext> context) : context_(std::move(context)) {}
  Result<std::vector<webtoon::TextBox>, Error> detect(const codec::Rgb8& image) override {
    auto boxes = cloud::detect_strip_text_boxes(*context_, image);
    if (!boxes) return unexpected(std::move(boxes).error());
    std::vector<webtoon::TextBox> out;
    out.reserve(boxes->size());
    for (const detector::Box& b : *boxes) out.push_back({b.x1, b.y1, b.x2, b.y2});
    return out;
  }

 private:
  std::shared_ptr<const cloud::LurafeContext> context_;
};

runtime::Task<shell::IpcReply> cut_import_webtoon(Call& call) {
  shell::Channel on_progress = LURAFE_ARG(call.channel("onProgress"));
  auto pending = LURAFE_ARG(call.state<PendingImport>("pending"));
  const ImportVolume volume = pending->copy();
  import::ProgressTracker tracker(volume.preview ? volume.preview->label : std::string(),
                                  progress_sink(std::move(on_progress)));
  tracker.report();
  // The text detector, once one is installed; until then a window that needs it fails the cut.
  std::shared_ptr<webtoon::TextBoxDetector> detector = call.handle().states().try_get<webtoon::TextBoxDetector>();
  auto job = [&] { return webtoon::cut_pages(volume.images, &tracker, detector.get()); };
  auto cut = co_await runtime::compute(std::move(job));
  if (!cut) co_return error_reply(cut.error());

  wire::WebtoonPreview preview{cut->pages.size(), webtoon::page_ratios(*cut), cut->gutter};
  // A cut of pages that were replaced or trimmed meanwhile describes nothing the reader has now.
  if (!pending->set_webtoon_cut(volume.generation, std::move(cut).value()))
    co_return error_reply(Error("the chosen images changed while they were cut; cut the webtoon again"));
  co_return text_reply(wire::to_json_text(preview, 64 + 24 * preview.ratios.size()));
}

runtime::Task<shell::IpcReply> get_webtoon_thumbnail(Call& call) {
  const std::uint32_t index = LURAFE_ARG(call.arg<std::uint32_t>("index"));
  auto pending = LURAFE_ARG(call.state<PendingImport>("pending"));
  const ImportVolume volume = pending->copy();  // the pages and the cut made of them, together
  if (!volume.cut) co_return error_reply(Error("cut the webtoon first"));
  if (index >= volume.cut->pages.size()) co_return error_reply(Error("that page is not in the webtoon"));
  const std::pair<std::uint64_t, std::uint64_t> rows = volume.cut->pages[index];
  auto job = [&]() -> Result<std::vector<std::uint8_t>, Error> {
    auto strip = webtoon::check_widths(volume.images);
    if (!strip) return unexpected(std::move(strip).error());
    auto image = strip->page_image(rows.first, rows.second);
    if (!image) return unexpected(std::move(image).error());
    return codec::encode_png(*image, {codec::PngCompression::Fast, codec::PngRowFilter::None});
  };
  auto png = co_await runtime::compute(std::move(job));
  if (!png) co_return error_reply(png.error());
  auto thumbnail_job = output::spawn_thumbnail_job(Bytes::from_vector(std::move(png).value()), kThumbnailBox);
  auto thumbnail = co_await std::move(thumbnail_job);
  if (!thumbnail) co_return error_reply(thumbnail.error());
  co_return bytes_reply(Bytes::from_vector(std::move(thumbnail).value()));
}

}  // namespace

std::shared_ptr<webtoon::TextBoxDetector> make_strip_text_detector(std::shared_ptr<const cloud::LurafeContext> context) {
  return std::make_shared<StripTextDetector>(std::move(context));
}

void register_webtoon_commands(CommandTable& table) {
  table.set("cut_import_webtoon", &cut_import_webtoon);
  table.set("get_webtoon_thumbnail", &get_webtoon_thumbnail);
}

}  // namespace lurafe::app::commands
