// The stage interface: the table's four stages and their name, the runner's wrapping of their failures,
// the producer stamp and the small shared helpers.
#include <gtest/gtest.h>

#include "pipeline/stages/stage.h"
#include "pipeline/stages/table.h"
#include "pipeline/stages/test_support.h"
#include "runtime/test_support.h"

namespace lurafe::pipeline::stages {
namespace {

using testing::SceneFixture;

// Walks the pipeline order and checks that each slot is filled and answers to the provider's name.
TEST(StageTable, FourStagesAllNamedAfterTheProvider) {
  const auto table = make_stage_table();
  for (Stage s : kPipelineOrder) {
    ASSERT_TRUE((*table)[stage_index(s)]);
    EXPECT_EQ(stage_name_by_index(*table, s), "lurafe");
  }
  // Each stage object exists once.
  EXPECT_EQ((*make_stage_table())[0].get(), (*table)[0].get());
}

TEST(StageTable, FailuresReadAsTheNameThenTheCauses) {
  runtime::Runtime rt{{.worker_threads = 2}};
  SceneFixture f;
  const auto table = make_stage_table();
  struct Case {
    Stage stage;
    std::string message;
  };
  // A page without its source image fails where a stage first reads it.
  for (const Case& c : std::vector<Case>{
           {Stage::Detection, "lurafe failed: page " + f.page.to_string() + " has no source image"},
           {Stage::Inpainting, "lurafe failed: page " + f.page.to_string() + " has no source image"},
       }) {
    StageContext ctx = f.context();
    ctx.stage = c.stage;
    // make_stage_resources(nullptr) installs the unbuilt steps, so the resources pass the
    // stage_resources check and the failure comes from the missing source image, which run_stage
    // reports under "lurafe failed: ".
    const StageRun run = runtime::testing::run(rt, run_stage(table, make_stage_resources(nullptr), ctx));
    const auto* failed = std::get_if<outcome::Failed>(&run.outcome);
    ASSERT_TRUE(failed) << c.message;
    EXPECT_EQ(failed->error.error.to_string(), c.message);
    EXPECT_EQ(run.name, "lurafe");
  }
  // Resources of another kind are a failure of the stage, not a crash.
  StageContext ctx = f.context();
  ctx.stage = Stage::Detection;
  // Here the resources pointer itself is null, unlike the cases above, so the cast in
  // stage_resources yields null and the stage fails with the missing-resources message.
  const StageRun foreign = runtime::testing::run(rt, run_stage(table, nullptr, ctx));
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(foreign.outcome));
  EXPECT_EQ(std::get<outcome::Failed>(foreign.outcome).error.error.to_string(), "lurafe failed: stage resources are missing");
}

TEST(ProducerStamp, ChecksTheProducerAndKeepsTheMetadata) {
  const auto stamp = ProducerStamp::create("dev.lurafe.pipeline.detection", "lurafe");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->producer().view(), "dev.lurafe.pipeline.detection");
  EXPECT_EQ(stamp->generation.metadata, std::optional<std::string>("lurafe"));
  EXPECT_FALSE(stamp->generation.confidence);
  EXPECT_EQ(ProducerStamp::ocr("model-7")->producer().view(), "dev.lurafe.pipeline.ocr");
  const auto bad = ProducerStamp::create("Not A Producer", "lurafe");
  ASSERT_FALSE(bad);
  // The "invalid project: " prefix comes from the parse error's conversion to Error, not from
  // create, which passes that error through unchanged.
  EXPECT_EQ(bad.error().to_string(), "invalid project: invalid producer: Not A Producer");
}

TEST(CloneNestedOptionalString, OnlyWhenStampAndMetadataArePresent) {
  EXPECT_EQ(clone_nested_optional_string(std::optional<ProducerStamp>()), std::nullopt);
  ProducerStamp bare = *ProducerStamp::create("dev.lurafe.pipeline.ocr", "");
  // Clearing the metadata after creation is the only way to get a stamp without it, because create
  // always stores a string, even an empty one.
  bare.generation.metadata.reset();
  EXPECT_EQ(clone_nested_optional_string(std::optional<ProducerStamp>(bare)), std::nullopt);
  EXPECT_EQ(clone_nested_optional_string(std::optional<ProducerStamp>(*ProducerStamp::ocr("m"))),
            std::optional<std::string>("m"));
  // The Generation overload treats an absent optional the same way as the stamp overload.
  EXPECT_EQ(clone_nested_optional_string(std::optional<scene::Generation>()), std::nullopt);
}

TEST(FinishStageEdit, AnEmptyEditGivesNoOperationsAndAnInvalidOneTheSceneError) {
  SceneFixture f;
  const ProducerStamp stamp = *ProducerStamp::create(scene::producers::kDetection, "lurafe");
  // A generated edit that touches nothing still finishes, and its patch has an empty operation
  // list.
  auto empty = finish_stage_edit(f.snapshot()->edit_generated(stamp.generation));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->patch.operations().empty());

  // A region entity without its geometry fails the schema check when the edit ends.
  scene::SceneEdit edit = f.snapshot()->edit_generated(stamp.generation);
  // Creating the entity and writing its region both succeed; the missing geometry is only rejected
  // when finish_stage_edit runs the check.
  const EntityId e = *edit.create_entity(f.page, scene::SiblingPosition::end());
  ASSERT_TRUE(scene::write_analysis_region(
      edit, e, scene::Region{scene::Origin::generated(stamp.generation), scene::region_kinds::text(), "text"}));
  auto invalid = finish_stage_edit(std::move(edit));
  ASSERT_FALSE(invalid);
  // Only a non-empty message is required, so any scene wording passes.
  EXPECT_FALSE(invalid.error().to_string().empty());
}

}  // namespace
}  // namespace lurafe::pipeline::stages
