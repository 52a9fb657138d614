// Test support of the stages: cloud steps scripted by the test, recording what the stages asked.
#pragma once

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "page/convert.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"

namespace lurafe::pipeline::stages::testing {

// Each step runs its hook when the test set one; otherwise it answers as said beside it. Every call is
// logged by name ("detect_page_text", "read_crops", ...) with the page's id.
class FakeCloudSteps final : public CloudStageSteps {
 public:
  // One logged step call: the step's name and the page that the context or argument named.
  struct Call {
    std::string step;
    EntityId page;
  };
  // One record_left_as_it_was call; the defaulted equality lets a test compare the whole notes
  // list at once.
  struct Note {
    EntityId page;
    std::optional<EntityId> line;
    NoteReason reason;
    std::optional<std::string> detail;
    friend bool operator==(const Note&, const Note&) = default;
  };

  // Fails "no detection is scripted" without a hook.
  std::function<Result<PageDetection, Error>(const StageContext&, const PageImage&, bool script)> on_detect;
  // What image_hash answers for each page; a page with no entry gets nullopt.
  std::map<EntityId, std::string> image_hashes;
  // No entries (all empty) without a hook.
  std::function<Result<std::vector<std::optional<ReadEntry>>, Error>(const StageContext&,
                                                                      const std::vector<CropBox>&, bool narrowed)>
      on_read;
  // `requested`, else "fake-model", without a hook.
  std::function<Result<std::string, Error>(const StageContext&, const std::optional<std::string>&)> on_models;
  // Every line translated as "<text> (translated)" by `request.model`, without a hook.
  std::function<Result<PageTranslation, Error>(const StageContext&, const TranslateRequest&)> on_translate;
  // Amounts agreed_amount answers for each page; a call with take erases the entry, so a second
  // take for the same page returns 0.
  std::map<EntityId, std::uint32_t> agreed;
  // Places nothing without a hook.
  std::function<Result<PlacementSummary, Error>(scene::SceneEdit&, const StageContext&, const page::Gray8&, bool)>
      on_place;
  // None without a hook.
  std::function<Result<std::optional<RetouchedImage>, Error>(const StageContext&, const PageImage&)> on_retouch;
  // The page in grey, no blocks, without a hook.
  std::function<Result<CleaningInputs, Error>(const StageContext&, const PageImage&)> on_prepare;
  // None without a hook.
  std::function<Result<std::optional<RetouchedImage>, Error>(const StageContext&)> on_text_free;
  // An empty plan without a hook.
  std::function<Result<LetteringPlan, Error>(const StageContext&, const CleaningInputs&,
                                             const page::clean::CleanResult&, const ProducerStamp&)>
      on_plan;
  // Returned by keep_sound_effects and, when on_prepare is unset, inverted into
  // clean_sound_effects, so true means sound effects are left uncleaned.
  bool keep_sfx = false;

  // Copies the log under the lock, so the caller gets a stable list while other calls may still be
  // logging.
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Only the step names, in call order, for tests that check the sequence and not the pages.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.step);
    return out;
  }
  std::vector<Note> notes() const {
    std::lock_guard lock(mu_);
    return notes_;
  }

  runtime::Task<Result<PageDetection, Error>> detect_page_text(const StageContext& context, PageImage image,
                                                               bool script) override {
    // Each step logs before it looks at its hook, so a call shows in calls() even when it then
    // fails.
    log("detect_page_text", context.page);
    // There is no default detection, so a stage that reaches detection without a hook fails with
    // this error.
    if (!on_detect) co_return unexpected(Error("no detection is scripted"));
    co_return on_detect(context, image, script);
  }
  std::optional<std::string> image_hash(const EntityId& page) override {
    log("image_hash", page);
    // log has already released mu_ by this point, so this lock does not take the non-recursive
    // mutex a second time.
    std::lock_guard lock(mu_);
    auto it = image_hashes.find(page);
    if (it == image_hashes.end()) return std::nullopt;
    return it->second;
  }
  runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(const StageContext& context,
                                                                                 PageImage,
                                                                                 std::vector<CropBox> boxes,
                                                                                 bool narrowed) override {
    log("read_crops", context.page);
    // One empty entry per box, so the result lines up with the boxes one to one.
    if (!on_read) co_return std::vector<std::optional<ReadEntry>>(boxes.size());
    co_return on_read(context, boxes, narrowed);
  }
  runtime::Task<Result<std::string, Error>> fetch_models(const StageContext& context,
                                                         std::optional<std::string> requested) override {
    log("fetch_models", context.page);
    if (!on_models) co_return requested.value_or("fake-model");
    co_return on_models(context, requested);
  }
  runtime::Task<Result<PageTranslation, Error>> translate_page_lines(const StageContext& context,
                                                                     TranslateRequest request) override {
    log("translate_page_lines", context.page);
    if (on_translate) co_return on_translate(context, request);
    // For example, lines "Hi" and "Bye" with model m give "Hi (translated)" and "Bye (translated)"
    // under m, in request order.
    PageTranslation out{request.model, {}};
    for (const SourceLine& l : request.lines) out.translations.push_back(l.text + " (translated)");
    co_return out;
  }
  std::uint32_t agreed_amount(const EntityId& page, bool take) override {
    // The logged name separates a peek ("agreed") from a take ("take_agreed"), so a test can
    // assert which one a stage used.
    log(take ? "take_agreed" : "agreed", page);
    std::lock_guard lock(mu_);
    auto it = agreed.find(page);
    if (it == agreed.end()) return 0;
    const std::uint32_t v = it->second;
    if (take) agreed.erase(it);
    return v;
  }
  Result<PlacementSummary, Error> place_script(scene::SceneEdit& edit, const StageContext& context,
                                               const page::Gray8& gray, bool right_to_left) override {
    log("place_script", context.page);
    // A default summary, with nothing written to the edit.
    if (!on_place) return PlacementSummary{};
    return on_place(edit, context, gray, right_to_left);
  }
  runtime::Task<Result<std::optional<RetouchedImage>, Error>> retouch_blocks(const StageContext& context,
                                                                             PageImage image) override {
    log("retouch_blocks", context.page);
    // An empty optional stands for no retouched image.
    if (!on_retouch) co_return std::optional<RetouchedImage>();
    co_return on_retouch(context, image);
  }
  runtime::Task<Result<CleaningInputs, Error>> prepare_cleaning(const StageContext& context,
                                                                PageImage image) override {
    log("prepare_cleaning", context.page);
    if (on_prepare) co_return on_prepare(context, image);
    CleaningInputs in;
    // Apart from the sound-effect flag, which follows keep_sfx, the inputs are left at their
    // defaults.
    in.clean_sound_effects = !keep_sfx;
    co_return in;
  }
  runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(
      const StageContext& context, std::uint32_t, std::uint32_t) override {
    log("text_free_image", context.page);
    if (!on_text_free) co_return std::optional<RetouchedImage>();
    co_return on_text_free(context);
  }
  Result<LetteringPlan, Error> plan_blocks(const StageContext& context, const CleaningInputs& inputs,
                                           const page::clean::CleanResult& cleaned, const ProducerStamp& stamp,
                                           const page::Rgb8&, const RetouchedImage*) override {
    log("plan_blocks", context.page);
    if (!on_plan) return LetteringPlan{};
    return on_plan(context, inputs, cleaned, stamp);
  }
  void record_left_as_it_was(const EntityId& page, std::optional<EntityId> line, NoteReason reason,
                             std::optional<std::string> detail) override {
    // Logged like every other step, and also kept in notes_ with its line, reason and detail.
    log("record_left_as_it_was", page);
    std::lock_guard lock(mu_);
    notes_.push_back(Note{page, line, reason, std::move(detail)});
  }
  // Not logged, unlike the other steps, so it never appears in calls().
  runtime::Task<bool> keep_sound_effects() override { co_return keep_sfx; }

 private:
  // Takes mu_ itself, so a caller must not already hold that lock.
  void log(std::string step, const EntityId& page) {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{std::move(step), page});
  }
  // mutable so that the const readers calls() and notes() can lock it.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<Note> notes_;
};

}  // namespace lurafe::pipeline::stages::testing

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "pipeline/images.h"
#include "scene/components/component_ops.h"
#include "scene/components/semantics_fixture.h"
#include "storage/storage_error.h"
#include "scene/test_support.h"

namespace lurafe::pipeline::stages::testing {

using scene::testing::eid;
using record::BlobId;

// Builds a region from float bounds [x0, y0, x1, y1], truncated to an integer rect; for example,
// bounds {10.7, 20.2, 50.9, 60.5} give x 10, y 20, width 40 (from 40.2) and height 40 (from 40.3).
inline DetectedRegion detected(std::string kind, std::array<float, 4> bounds,
                               std::optional<std::size_t> bubble = std::nullopt) {
  DetectedRegion r;
  r.kind = std::move(kind);
  r.bounds = bounds;
  r.rect = RegionRect{static_cast<std::uint32_t>(bounds[0]), static_cast<std::uint32_t>(bounds[1]),
                      static_cast<std::uint32_t>(bounds[2] - bounds[0]),
                      static_cast<std::uint32_t>(bounds[3] - bounds[1])};
  // The full mask (every pixel 255) is filled only when width times height is at most 2^24, and
  // larger regions keep an empty mask; the product is taken in 64 bits so it cannot wrap.
  if (std::uint64_t{r.rect.width} * r.rect.height <= 1u << 24) r.mask.assign(std::size_t{r.rect.width} * r.rect.height, 255);
  // Only bubbles get an outline: the four rect corners from the top left, across the top, then
  // down the right side and back along the bottom.
  if (r.kind == "bubble")
    r.outline = {{bounds[0], bounds[1]}, {bounds[2], bounds[1]}, {bounds[2], bounds[3]}, {bounds[0], bounds[3]}};
  r.bubble = bubble;
  return r;
}

// A scene of one page eid(1) (100 × 200) that edits are committed onto, revision by revision.
class SceneFixture {
 public:
  SceneFixture() {
    scene::SceneState s = scene::SceneState::empty(record::DocumentId(eid(999).bytes()));
    // The page is inserted straight into the state, not through an edit, so the fixture starts
    // with no committed edit and no blobs.
    EXPECT_TRUE(s.insert_page(eid(1), 0, scene::testing::page_list("1")));
    current_ = std::make_shared<const scene::SceneSnapshot>(scene::testing::snapshot_of(std::move(s), blobs_));
  }
  const EntityId page = eid(1);

  SnapshotPtr snapshot() const { return current_; }
  // Finishes the edit, keeps its blobs and replaces the snapshot with one built from the committed
  // result; if the finish fails, the test fails with the scene's message.
  void commit(scene::SceneEdit edit) {
    auto patch = scene::SceneEdit::finish(std::move(edit));
    ASSERT_TRUE(patch) << patch.error().to_error().to_string();
    // Blobs are kept before the snapshot is built, so the blob set it receives already holds them.
    keep_blobs(patch->blobs());
    current_ = std::make_shared<const scene::SceneSnapshot>(
        scene::testing::snapshot_of(*scene::testing::committed(patch->result()), blobs_));
  }
  // The new snapshot is the patch's own result state, so anything committed after the stage took
  // its snapshot does not survive.
  void commit(const StageOutput& output) {
    keep_blobs(output.patch.blobs());
    current_ = std::make_shared<const scene::SceneSnapshot>(
        scene::testing::snapshot_of(*scene::testing::committed(output.patch.result()), blobs_));
  }
  // A reader's edit, committed.
  template <class F>
  void user_edit(F f) {
    scene::SceneEdit e = current_->edit();
    f(e);
    commit(std::move(e));
  }

  // Each call makes a fresh page cache and image cache, so separate contexts share no decoded
  // images; the stage defaults to Detection and the caller sets any other.
  StageContext context(std::string language = "en") const {
    StageContext c;
    c.page = page;
    c.stage = Stage::Detection;
    c.snapshot = current_;
    c.edition_language = std::make_shared<const std::string>(std::move(language));
    c.page_cache = std::make_shared<PageCache>();
    c.image_cache = std::make_shared<page_images::SourceImageCache>(loader());
    return c;
  }

  // Adds a PNG of the raster as the page's asset of the role, by the reader (no stamp) or a producer.
  void add_image(const std::optional<ProducerStamp>& stamp, std::string_view role, const page::Gray8& raster) {
    // With a stamp, the asset is written as that producer's generation; without one, it is written
    // as the reader's.
    scene::SceneEdit e = stamp ? current_->edit_generated(stamp->generation) : current_->edit();
    auto png = codec::encode_png(raster, codec::PngOptions{});
    ASSERT_TRUE(png);
    scene::AssetMetadata meta;
    meta.width = raster.width();
    meta.height = raster.height();
    ASSERT_TRUE(e.add_asset(page, std::string(role), "image/png", meta, Bytes::from_vector(std::move(png).value())));
    commit(std::move(e));
  }
  // The bytes of a blob an edit added.
  Bytes blob(const BlobId& id) const {
    auto it = bytes_->find(id);
    return it == bytes_->end() ? Bytes() : it->second;
  }
  // Reads the blobs the edits added; the standard decoder.
  page_images::SourceLoader loader() const {
    page_images::SourceLoader l;
    auto bytes = bytes_;
    // The read gets its own copy of the shared map pointer, so the map stays alive as long as the
    // loader does.
    l.read = [bytes](session::SnapshotPtr, BlobId id) { return read_kept(bytes, id); };
    l.decode = [](const Bytes& b) { return codec::decode(b.span()); };
    return l;
  }

  // The page's entities below it, in subtree order.
  std::vector<EntityId> descendants() const {
    // A failed lookup fails the test and yields an empty list, so the helpers below see no
    // entities instead of stopping.
    auto d = current_->descendants(page);
    EXPECT_TRUE(d);
    return d ? *d : std::vector<EntityId>{};
  }
  bool has(const EntityId& e, std::string_view key) const {
    auto c = current_->state().entity_component(e, key);
    // True only when the lookup succeeds and the stored component pointer is not null.
    return c && *c != nullptr;
  }
  // Entities of the page (not the page itself) carrying an analysis region, with their kind text.
  std::vector<std::pair<EntityId, std::string>> regions() const {
    std::vector<std::pair<EntityId, std::string>> out;
    for (const EntityId& e : descendants()) {
      auto r = scene::read_analysis_region(*current_, e);
      EXPECT_TRUE(r);
      // Descendants without a region (a null read) are skipped, while a failed read fails the
      // test.
      if (r && *r) out.emplace_back(e, std::string((*r)->kind.view()));
    }
    return out;
  }
  std::size_t count_with(std::string_view key) const {
    std::size_t n = 0;
    for (const EntityId& e : descendants())
      if (has(e, key)) ++n;
    return n;
  }

 private:
  // A coroutine of its own (not a capturing lambda), so its frame owns what it reads.
  static runtime::Task<storage::StorageResult<Bytes>> read_kept(std::shared_ptr<std::map<BlobId, Bytes>> bytes,
                                                                BlobId id) {
    auto it = bytes->find(id);
    // A missing id is a blob_not_found storage error, not empty bytes.
    if (it == bytes->end()) co_return unexpected(storage::StorageError::blob_not_found(id));
    co_return it->second;
  }
  // Records each added blob twice: its id in the snapshots' blob set and its bytes in the map the
  // loader reads.
  void keep_blobs(std::span<const scene::PendingBlob> added) {
    for (const auto& b : added) {
      blobs_->insert(b.id);
      (*bytes_)[b.id] = b.bytes;
    }
  }
  // Shared by every snapshot built here, so ids added later also appear in earlier snapshots' blob
  // set.
  std::shared_ptr<scene::MemoryBlobSet> blobs_ = std::make_shared<scene::MemoryBlobSet>();
  std::shared_ptr<std::map<BlobId, Bytes>> bytes_ = std::make_shared<std::map<BlobId, Bytes>>();
  SnapshotPtr current_;
};

}  // namespace lurafe::pipeline::stages::testing
