// The cloud steps before the service-backed ones are installed: each call fails for the stage it serves.
#include <fmt/format.h>

#include "pipeline/stages/cloud_steps.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace lurafe::pipeline::stages {

namespace {

// The single error every failing call returns, naming the stage it serves, such as "the ocr stage
// is not built yet".
Error not_built(std::string_view stage) { return Error(fmt::format("the {} stage is not built yet", stage)); }

// Each task-returning call fails with not_built, except keep_sound_effects, which answers false.
// The members that cannot fail return neutral values: no image hash, an agreed amount of 0 and no
// recorded note. A translation run therefore stops at fetch_models before any request is built.
class UnbuiltSteps final : public CloudStageSteps {
 public:
  runtime::Task<Result<PageDetection, Error>> detect_page_text(const StageContext&, PageImage, bool) override {
    co_return unexpected(not_built("detection"));
  }
  // No hash is ever known for any entity.
  std::optional<std::string> image_hash(const EntityId&) override { return std::nullopt; }
  runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(const StageContext&, PageImage,
                                                                                 std::vector<CropBox>,
                                                                                 bool) override {
    co_return unexpected(not_built("ocr"));
  }
  runtime::Task<Result<std::string, Error>> fetch_models(const StageContext&, std::optional<std::string>) override {
    co_return unexpected(not_built("translation"));
  }
  runtime::Task<Result<PageTranslation, Error>> translate_page_lines(const StageContext&,
                                                                     TranslateRequest) override {
    co_return unexpected(not_built("translation"));
  }
  // Returns 0 whether the amount is only read or consumed, and keeps no count.
  std::uint32_t agreed_amount(const EntityId&, bool) override { return 0; }
  // place_script returns its Result directly rather than through a task, so it fails without a
  // co_return.
  Result<PlacementSummary, Error> place_script(scene::SceneEdit&, const StageContext&, const codec::Gray8&,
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
  runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(const StageContext&, std::uint32_t, std::uint32_t) override {
    co_return unexpected(not_built("inpainting"));
  }
  Result<LetteringPlan, Error> plan_blocks(const StageContext&, const CleaningInputs&,
                                           const page::clean::CleanResult&, const ProducerStamp&,
                                           const codec::Rgb8&, const RetouchedImage*) override {
    return unexpected(not_built("inpainting"));
  }
  void record_left_as_it_was(const EntityId&, std::optional<EntityId>, NoteReason,
                             std::optional<std::string>) override {}
  // Never keeps sound effects; the task completes with false rather than failing.
  runtime::Task<bool> keep_sound_effects() override { co_return false; }
};

}  // namespace

// Each call makes a new instance; the class has no fields, so any instance answers the same way.
std::shared_ptr<CloudStageSteps> make_unbuilt_cloud_steps() { return std::make_shared<UnbuiltSteps>(); }

}  // namespace lurafe::pipeline::stages
