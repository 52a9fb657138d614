// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/service_steps.h"

#include <fmt/format.h>

#include "cloud/models.h"
#include "pipeline/stages/service/detect.h"
#include "pipeline/stages/service/translate.h"

namespace lurafe::pipeline::stages::service {

namespace {

Error not_built(std::string_view stage) { return Error(fmt::format("the {} stage is not built yet", stage)); }

}  // namespace

class ServiceSteps final : public CloudStageSteps {
 public:
  runtime::Task<Result<PageDetection, Error>> detect_page_text(const StageContext& context, PageImage image,
                                                               bool script) override {
    co_return co_await service::detect_page_text(context.page, context.snapshot, std::move(image), script);
  }

  std::optional<std::string> image_hash(const EntityId& page) override {
    const auto context = cloud::LurafeContext::current();
    return context ? context->image_hash(page) : std::nullopt;
  }

  runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(const StageContext&, PageImage,
                                                                                 std::vector<CropBox>,
                                                                                 bool) override {
    co_return unexpected(not_built("ocr"));
  }

  runtime::Task<Result<std::string, Error>> fetch_models(const StageContext& context,
                                                         std::optional<std::string> requested) override {
    auto installed = cloud::LurafeContext::require();
    if (!installed) co_return unexpected(std::move(installed).error());
    co_return co_await cloud::resolve_model(**installed, std::move(requested), *context.snapshot);
  }

  runtime::Task<Result<PageTranslation, Error>> translate_page_lines(const StageContext& context,
                                                                     TranslateRequest request) override {
    PageTranslationRequest r;
    r.snapshot = context.snapshot;
    r.page = request.page;
    r.image = std::move(request.image);
    r.language = std::move(request.language);
    r.lines = std::move(request.lines);
    r.model = std::move(request.model);
    r.agree = request.agree;
    r.line_scope = request.line_scope;
    r.resume = request.resume;
    co_return co_await service::translate_page_lines(std::move(r));
  }

  std::uint32_t agreed_amount(const EntityId& page, bool take) override {
    const auto context = cloud::LurafeContext::current();
    if (!context) return 0;
    return take ? context->take_page_mark(page) : context->page_mark_of(page).value_or(0);
  }

  Result<PlacementSummary, Error> place_script(scene::SceneEdit&, const StageContext&, const page::Gray8&,
                                               bool) override {
    return unexpected(not_built("translation"));
  }

  runtime::Task<Result<std::optional<RetouchedImage>, Error>> retouch_blocks(const StageContext&,
                                                                             PageImage) override {
    co_return unexpected(not_built("inpainting"));
  }
  runtime::Task<Result<CleaningInputs, Error>> prepare_cleaning(const StageContext&, PageImage) override {
    co_return unexpected(not_built("inpainting"));
  }
  runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(const StageContext&) override {
    co_return unexpected(not_built("inpainting"));
  }
  Result<LetteringPlan, Error> plan_blocks(const StageContext&, const CleaningInputs&,
                                           const page::clean::CleanResult&, const ProducerStamp&,
                                           const page::Rgb8&, const RetouchedImage*) override {
    return unexpected(not_built("inpainting"));
  }

  void record_left_as_it_was(const EntityId& page, std::optional<EntityId> line, NoteReason reason,
                             std::optional<std::string> detail) override {
    if (const auto context = cloud::LurafeContext::current())
      context->record_left_as_it_was(cloud::StageNote{page, std::move(line), std::move(detail), reason});
  }

  runtime::Task<bool> keep_sound_effects() override {
    const auto context = cloud::LurafeContext::current();
    if (!context) co_return false;
    auto settings = co_await context->settings.read();
    co_return settings->keep_sound_effects;
  }
};

std::shared_ptr<CloudStageSteps> make_service_steps() { return std::make_shared<ServiceSteps>(); }

}  // namespace lurafe::pipeline::stages::service
