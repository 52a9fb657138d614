// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/service_steps.h"

#include <fmt/format.h>

#include "cloud/models.h"
#include "pipeline/script_placement.h"
#include "pipeline/stages/service/cleaning.h"
#include "pipeline/stages/service/detect.h"
#include "pipeline/stages/service/lettering.h"
#include "pipeline/stages/service/read.h"
#include "pipeline/stages/service/retouch.h"
#include "pipeline/stages/service/script.h"
#include "pipeline/stages/service/translate.h"

namespace lurafe::pipeline::stages::service {

namespace {

// The edition language of the stage, or an empty string when the context carries none;
// place_script passes it on as the language of the placement.
std::string language_of(const StageContext& context) {
  return context.edition_language ? *context.edition_language : std::string();
}

}  // namespace

// Implements the cloud stage steps by forwarding each one to the service functions, with the stage
// context's page and snapshot filled in. The facts about pages come from the installed service
// context through current(), which may be absent. When it is, each step falls back on its own:
// image_hash gives nullopt, agreed_amount gives 0, record_left_as_it_was does nothing and
// keep_sound_effects gives false. fetch_models instead uses require() and fails. The class keeps
// no state of its own, so one instance can serve every call.
class ServiceSteps final : public CloudStageSteps {
 public:
  runtime::Task<Result<PageDetection, Error>> detect_page_text(const StageContext& context, PageImage image,
                                                               bool script) override {
    // The page and snapshot come from the stage context; only the image and the script flag come
    // from the caller.
    co_return co_await service::detect_page_text(context.page, context.snapshot, std::move(image), script);
  }

  std::optional<std::string> image_hash(const EntityId& page) override {
    const auto context = cloud::LurafeContext::current();
    // With no installed context there is no hash, the same as a page the context has not hashed.
    return context ? context->image_hash(page) : std::nullopt;
  }

  runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(const StageContext& context,
                                                                                 PageImage image,
                                                                                 std::vector<CropBox> boxes,
                                                                                 bool narrowed) override {
    // The page and snapshot come from the stage context, as in detect_page_text.
    co_return co_await service::read_crops(context.page, context.snapshot, std::move(image), std::move(boxes),
                                           narrowed);
  }

  runtime::Task<Result<std::string, Error>> fetch_models(const StageContext& context,
                                                         std::optional<std::string> requested) override {
    // require() yields an error rather than an empty value when no context is installed, so a
    // model can't be resolved without one; that error is passed on as it is.
    auto installed = cloud::LurafeContext::require();
    if (!installed) co_return unexpected(std::move(installed).error());
    // The requested model may be nullopt and is resolved against the stage's snapshot.
    co_return co_await cloud::resolve_model(**installed, std::move(requested), *context.snapshot);
  }

  runtime::Task<Result<PageTranslation, Error>> translate_page_lines(const StageContext& context,
                                                                     TranslateRequest request) override {
    // The snapshot comes from the stage context, but the page comes from the translate request, so
    // the two must describe the same scene.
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
    // With take, the value comes from take_page_mark; otherwise it is the page's mark, or 0 when
    // the page has none. Without a context both give 0.
    return take ? context->take_page_mark(page) : context->page_mark_of(page).value_or(0);
  }

  Result<PlacementSummary, Error> place_script(scene::SceneEdit& edit, const StageContext& context,
                                               const page::Gray8& gray, bool right_to_left) override {
    // A missing settings object or a missing script is handled the same as a script without this
    // page.
    const ScriptPlacement* script = context.settings ? context.settings->script.get() : nullptr;
    if (script == nullptr || !script_has_page(*script, context.page))
      return unexpected(Error("the script has no lines for this page"));
    const auto& lines = script->pages->at(context.page);
    // LURAFE_TRY returns the placement's error from this method at once; nothing is counted in
    // that case.
    const ScriptPlacementResult placed = LURAFE_TRY(service::place_script(
        edit, *context.snapshot, context.page, language_of(context), lines, gray, right_to_left, *script));
    // The summary counts the lines placed and the lines left over, and notes whether the placement
    // produced a check.
    return PlacementSummary{static_cast<std::uint32_t>(placed.placed.size()),
                            static_cast<std::uint32_t>(placed.left.size()), placed.check.has_value()};
  }

  runtime::Task<Result<std::optional<RetouchedImage>, Error>> retouch_blocks(const StageContext& context,
                                                                             PageImage image) override {
    co_return co_await run_retouch(context, std::move(image));
  }
  runtime::Task<Result<CleaningInputs, Error>> prepare_cleaning(const StageContext& context, PageImage) override {
    co_return co_await service::prepare_cleaning(context);
  }
  runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(const StageContext& context,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) override {
    co_return co_await service::text_free_image(context, width, height);
  }
  Result<LetteringPlan, Error> plan_blocks(const StageContext& context, const CleaningInputs& inputs,
                                           const page::clean::CleanResult& cleaned, const ProducerStamp& stamp,
                                           const page::Rgb8& page, const RetouchedImage* text_free) override {
    return service::plan_blocks(context, inputs, cleaned, stamp, page, text_free);
  }

  void record_left_as_it_was(const EntityId& page, std::optional<EntityId> line, NoteReason reason,
                             std::optional<std::string> detail) override {
    // Without a context the note is dropped silently; otherwise it is recorded as a StageNote with
    // its page, line, detail and reason.
    if (const auto context = cloud::LurafeContext::current())
      context->record_left_as_it_was(cloud::StageNote{page, std::move(line), std::move(detail), reason});
  }

  runtime::Task<bool> keep_sound_effects() override {
    const auto context = cloud::LurafeContext::current();
    if (!context) co_return false;
    // The settings are read through an awaited read of the context's settings, so the coroutine
    // may suspend here.
    auto settings = co_await context->settings.read();
    co_return settings->keep_sound_effects;
  }
};

// Hands the steps out as the CloudStageSteps interface under shared ownership.
std::shared_ptr<CloudStageSteps> make_service_steps() { return std::make_shared<ServiceSteps>(); }

}  // namespace lurafe::pipeline::stages::service
