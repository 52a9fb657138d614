// Removing the reader's cleanup layers of a page, finishing a line edit with its undo step, and the page
// insertion patch.
#include "session/edit_helpers.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/stored/layers.h"
#include "storage/test_support.h"

namespace lurafe::session {
namespace {
namespace fs = std::filesystem;
using scene::SceneEdit;
using storage::testing::TempDir;

// One runtime for every test in the process, built on first use; each test drives the async
// helpers to completion with block_on on it.
runtime::Runtime& rt() {
  static runtime::Runtime r;
  return r;
}

// A generation whose producer is the inpainting stage, with its other two fields left empty; an
// edit made from it carries a producer origin, and that origin is what marks a layer as generated
// rather than the reader's.
scene::Generation inpainting() {
  return scene::Generation{scene::ProducerId::unchecked(std::string(scene::producers::kInpainting)), std::nullopt,
                           std::nullopt};
}

// Finishes the edit into a patch and commits it through the project, reporting each failure with
// its message without stopping the test.
CommitOutcome commit(OpenProject& p, SceneEdit edit) {
  auto patch = SceneEdit::finish(std::move(edit));
  EXPECT_TRUE(patch) << patch.error().to_error().to_string();
  auto outcome = rt().block_on(p.commit_patch(std::move(patch).value()));
  EXPECT_TRUE(outcome) << outcome.error().to_string();
  return std::move(outcome).value();
}

// A raster layer under `parent`, made by the reader or by the cleaning stage.
EntityId raster(OpenProject& p, const EntityId& parent, scene::RasterLayerKind kind, bool by_reader) {
  // The snapshot is read fresh on each call, so each layer is built on the revision the previous
  // helper call committed.
  const scene::SceneSnapshot& s = *p.session.current_snapshot();
  // The edit's origin decides who owns the layer: a plain edit gives the reader's origin,
  // edit_generated the inpainting producer's, and own_origin below writes that origin into the
  // layer.
  SceneEdit edit = by_reader ? s.edit() : s.edit_generated(inpainting());
  const EntityId id = *edit.create_entity(parent, scene::SiblingPosition::end());
  EXPECT_TRUE(scene::app::write_layer_raster(edit, id, scene::RasterLayer{edit.own_origin(), "layer", kind}));
  // Each layer is a commit of its own, so every call adds one revision before the code under test
  // runs.
  commit(p, std::move(edit));
  return id;
}

// Members are initialised in declaration order: dir exists before make() uses its path, and page
// reads p only after make() has returned.
struct Project {
  TempDir dir;
  OpenProject p = make();
  EntityId page = p.page_order.at(0);

  OpenProject make() {
    // Creates a project named "P" inside the empty temporary folder, so no other folder can
    // already hold the name.
    auto created = rt().block_on(project::create_session(dir.path(), "P"));
    EXPECT_TRUE(created);
    SceneEdit edit = created->session.current_snapshot()->edit();
    EXPECT_TRUE(edit.create_page(scene::Page{"1", 100, 100}, scene::SiblingPosition::end()));
    auto patch = SceneEdit::finish(std::move(edit));
    EXPECT_TRUE(rt().block_on(created->commit_patch(std::move(patch).value())));
    // The OpenProject was built before the page existed, so its page order was empty and it had no
    // active page; this refresh fills both, and without it page_order.at(0) below would fail.
    created->repair_active_page();
    return std::move(created).value();
  }
  bool has(const EntityId& id) const { return p.session.current_snapshot()->state().contains_entity(id); }
  Revision revision() const { return p.session.revision(); }
  // A reader's edit that changes the page's label (a stand-in for a line edit).
  CommitOutcome line_edit(std::string label) {
    SceneEdit edit = p.session.current_snapshot()->edit();
    EXPECT_TRUE(edit.set_page(page, scene::Page{std::move(label), 100, 100}));
    return commit(p, std::move(edit));
  }
  std::string label() const { return p.session.current_snapshot()->page_ref(page)->page()->label; }
};

TEST(ReaderCleanupLayers, OnlyTheReadersDirectCleanupLayersGo) {
  Project t;
  // A cleanup layer made by a producer is not the reader's, so the first call finds nothing,
  // commits nothing and leaves the revision where it was.
  const EntityId generated = raster(t.p, t.page, scene::RasterLayerKind::Cleanup, false);
  const Revision before = t.revision();
  auto none = rt().block_on(remove_reader_cleanup_layers(t.p, t.page));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(*none);
  EXPECT_EQ(t.revision(), before);

  // The three cases that must survive or go: a reader cleanup layer (removed), a reader paint
  // layer (wrong kind, kept) and, below, a reader cleanup layer inside a group (not a direct
  // child, kept).
  const EntityId reader_cleanup = raster(t.p, t.page, scene::RasterLayerKind::Cleanup, true);
  const EntityId reader_paint = raster(t.p, t.page, scene::RasterLayerKind::Paint, true);
  SceneEdit edit = t.p.session.current_snapshot()->edit();
  const EntityId group = *edit.create_entity(t.page, scene::SiblingPosition::end());
  ASSERT_TRUE(edit.set_group(group, scene::Group{edit.own_origin(), "G"}));
  commit(t.p, std::move(edit));
  const EntityId nested = raster(t.p, group, scene::RasterLayerKind::Cleanup, true);

  const Revision start = t.revision();
  auto removed = rt().block_on(remove_reader_cleanup_layers(t.p, t.page));
  ASSERT_TRUE(removed) << removed.error().to_string();
  ASSERT_TRUE(*removed);
  // The outcome starts at the revision taken just before and adds exactly one, so every matching
  // layer went in a single commit.
  EXPECT_EQ((*removed)->before, start);
  EXPECT_EQ(t.revision().value(), start.value() + 1);
  EXPECT_FALSE(t.has(reader_cleanup));
  EXPECT_TRUE(t.has(generated));
  EXPECT_TRUE(t.has(reader_paint));
  EXPECT_TRUE(t.has(nested));
  EXPECT_TRUE(t.p.undo_steps.empty()) << "the caller records the step";

  // A freshly generated id names no entity, so the scene's error comes back; the test matches the
  // scene's wording.
  auto missing = rt().block_on(remove_reader_cleanup_layers(t.p, EntityId::generate()));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("is not part of the project hierarchy"), std::string::npos);
}

TEST(GeneratedRasters, EveryGeneratedRasterChildGoesInOneCommit) {
  Project t;
  const Revision start = t.revision();
  auto none = rt().block_on(remove_generated_rasters(t.p, t.page));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(*none) << "nothing to remove: no commit";
  EXPECT_EQ(t.revision(), start);

  // Two generated layers of different kinds, both removed since kind does not matter here, and a
  // reader cleanup layer that must stay.
  const EntityId cleanup = raster(t.p, t.page, scene::RasterLayerKind::Cleanup, false);
  const EntityId paint = raster(t.p, t.page, scene::RasterLayerKind::Paint, false);
  const EntityId reader_cleanup = raster(t.p, t.page, scene::RasterLayerKind::Cleanup, true);
  // A generated raster below a child of the page is not the page's own layer.
  SceneEdit edit = t.p.session.current_snapshot()->edit();
  const EntityId group = *edit.create_entity(t.page, scene::SiblingPosition::end());
  ASSERT_TRUE(edit.set_group(group, scene::Group{edit.own_origin(), "G"}));
  commit(t.p, std::move(edit));
  const EntityId nested = raster(t.p, group, scene::RasterLayerKind::Cleanup, false);

  // The listing keeps child order, cleanup before paint, and leaves out the nested layer.
  auto listed = generated_raster_layers(*t.p.session.current_snapshot(), t.page);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<EntityId>{cleanup, paint}));

  const Revision before = t.revision();
  auto removed = rt().block_on(remove_generated_rasters(t.p, t.page));
  ASSERT_TRUE(removed) << removed.error().to_string();
  ASSERT_TRUE(*removed);
  // One commit from the revision taken just before: both layers go together.
  EXPECT_EQ((*removed)->before, before);
  EXPECT_EQ(t.revision().value(), before.value() + 1);
  EXPECT_FALSE(t.has(cleanup));
  EXPECT_FALSE(t.has(paint));
  EXPECT_TRUE(t.has(reader_cleanup));
  EXPECT_TRUE(t.has(nested));
  EXPECT_TRUE(t.p.undo_steps.empty()) << "the caller records the step";

  auto missing = rt().block_on(remove_generated_rasters(t.p, EntityId::generate()));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("is not part of the project hierarchy"), std::string::npos);
}

TEST(RemoveGeneratedPatch, ListedSubtreesInOrderAndTheEmptyList) {
  Project t;
  // An empty list builds a patch with no operations rather than an error.
  auto empty = patch::remove_generated(*t.p.session.current_snapshot(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->operations().empty());

  SceneEdit edit = t.p.session.current_snapshot()->edit();
  const EntityId group = *edit.create_entity(t.page, scene::SiblingPosition::end());
  // A child below the group, to show that removing the group takes its subtree.
  const EntityId child = *edit.create_entity(group, scene::SiblingPosition::end());
  commit(t.p, std::move(edit));
  const std::vector<EntityId> ids = {group};
  auto patch = patch::remove_generated(*t.p.session.current_snapshot(), ids);
  ASSERT_TRUE(patch) << patch.error().to_error().to_string();
  ASSERT_TRUE(rt().block_on(t.p.commit_patch(std::move(patch).value())));
  EXPECT_FALSE(t.has(group));
  EXPECT_FALSE(t.has(child)) << "with its subtree";
  EXPECT_EQ(ids.size(), 1u) << "the list is only borrowed";

  // The first entity that cannot be removed ends the builder.
  const std::vector<EntityId> gone = {t.page, EntityId::generate()};
  EXPECT_FALSE(patch::remove_generated(*t.p.session.current_snapshot(), gone));
}

TEST(AddEditionPatch, WritesTheRecordItIsGiven) {
  Project t;
  scene::Project record;
  // A record with a source language and two distinct editions is written as given and reads back
  // equal.
  record.source_language = scene::LanguageTag{"ja"};
  record.editions = {scene::LanguageTag{"en"}, scene::LanguageTag{"fr"}};
  auto patch = patch::add_edition(*t.p.session.current_snapshot(), record);
  ASSERT_TRUE(patch) << patch.error().to_error().to_string();
  ASSERT_TRUE(rt().block_on(t.p.commit_patch(std::move(patch).value())));
  EXPECT_EQ(scene::read_project(*t.p.session.current_snapshot()).value(), record);

  // Appending "fr" a second time fails with the duplicate check's message, prefixed "invalid
  // project".
  record.editions.push_back(scene::LanguageTag{"fr"});
  auto twice = patch::add_edition(*t.p.session.current_snapshot(), record);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_error().message(), "invalid project: editions contain duplicates");
  // Replacing the duplicate with "x" still fails, now through the tag check instead of the
  // duplicate one.
  record.editions.back() = scene::LanguageTag{"x"};
  EXPECT_FALSE(patch::add_edition(*t.p.session.current_snapshot(), record)) << "a tag that breaks the rule";
}

TEST(CommitLineEdit, NothingChangedAndNothingToRemoveRecordsNoStep) {
  Project t;
  // A redo step with an arbitrary revision, kept to see whether the call clears the redo steps.
  t.p.redo_steps.push_back({Revision(99)});
  CommitOutcome unchanged = t.line_edit("1");  // the same label: no revision
  ASSERT_EQ(unchanged.before, unchanged.revision);
  // Neither the edit nor the removal made a revision, so the result is the line edit's outcome, no
  // undo step is recorded, and the redo step survives because an empty step is dropped before the
  // redo steps are touched.
  auto r = rt().block_on(commit_line_edit(t.p, unchanged, t.page));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->revision, unchanged.revision);
  EXPECT_EQ(r->snapshot, unchanged.snapshot);
  EXPECT_TRUE(t.p.undo_steps.empty());
  EXPECT_EQ(t.p.redo_steps.size(), 1u);
}

TEST(CommitLineEdit, OneStepUndoesTheEditAndTheRemoval) {
  Project t;
  const EntityId cleanup = raster(t.p, t.page, scene::RasterLayerKind::Cleanup, true);
  // A redo step that recording the new undo step must clear.
  t.p.redo_steps.push_back({Revision(99)});
  CommitOutcome edit = t.line_edit("renamed");
  auto r = rt().block_on(commit_line_edit(t.p, edit, t.page));
  ASSERT_TRUE(r) << r.error().to_string();
  // The result is the removal's outcome: it starts at the line edit's revision and adds one.
  EXPECT_EQ(r->before, edit.revision);
  EXPECT_EQ(r->revision.value(), edit.revision.value() + 1);
  ASSERT_EQ(t.p.undo_steps.size(), 1u);
  // The single step holds both revisions, the line edit's first.
  EXPECT_EQ(t.p.undo_steps[0], (UndoStep{edit.revision, r->revision}));
  EXPECT_TRUE(t.p.redo_steps.empty());
  EXPECT_FALSE(t.has(cleanup));

  // Undoing the one step reverts both commits: the cleanup layer returns and the label is "1"
  // again.
  ASSERT_TRUE(rt().block_on(t.p.session.undo_many(t.p.undo_steps.back())));
  EXPECT_TRUE(t.has(cleanup));
  EXPECT_EQ(t.label(), "1");
}

TEST(CommitLineEdit, AFailedRemovalLeavesTheLineEditUndoable) {
  Project t;
  CommitOutcome edit = t.line_edit("renamed");
  // An unknown page makes the removal fail after the line edit has already been committed.
  auto r = rt().block_on(commit_line_edit(t.p, edit, EntityId::generate()));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("is not part of the project hierarchy"), std::string::npos);
  // The step holds only the line edit's revision, so it can still be undone on its own.
  ASSERT_EQ(t.p.undo_steps.size(), 1u);
  EXPECT_EQ(t.p.undo_steps[0], (UndoStep{edit.revision}));
}

TEST(InsertPagesPatch, PagesInImageOrderWithTheirSourceAssets) {
  Project t;
  // The bytes need not be a whole image: the patch keeps them encoded and takes the size from the
  // given width and height.
  const Bytes jpeg = Bytes::copy_of(std::string_view("\xff\xd8\xff jpeg bytes"));
  std::vector<DecodedImage> images = {{"a.jpg", jpeg, 640, 480, ImageFormat::Jpeg},
                                      {"b.qoi", Bytes::copy_of(std::string_view("qoif")), 3, 4, ImageFormat::Qoi}};
  const scene::SceneSnapshot& s = *t.p.session.current_snapshot();
  // Both new pages go before the existing page in image order, so the page order becomes a.jpg,
  // b.qoi, then the existing page at index 2.
  auto patch = patch::insert_pages(s, images, scene::SiblingPosition::before(t.page));
  ASSERT_TRUE(patch) << patch.error().to_error().to_string();
  auto outcome = rt().block_on(t.p.commit_patch(std::move(patch).value()));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const scene::SceneSnapshot& after = *outcome->snapshot;
  const auto order = after.state().page_order();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], t.page);
  const char* labels[] = {"a.jpg", "b.qoi"};
  const char* types[] = {"image/jpeg", "image/x-qoi"};
  for (int i = 0; i < 2; ++i) {
    auto page = after.page_ref(order[i])->page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->label, labels[i]);
    EXPECT_EQ(page->width, images[i].width);
    EXPECT_EQ(page->height, images[i].height);
    auto assets = scene::read_assets(after, order[i]);
    ASSERT_TRUE(assets && *assets);
    const scene::Asset& source = (*assets)->entries.at("source");
    EXPECT_EQ(source.media_type, types[i]);
    EXPECT_EQ(source.metadata.width, images[i].width);
    EXPECT_EQ(source.metadata.height, images[i].height);
    EXPECT_TRUE(source.metadata.properties.empty());
    // The source asset refers to the image's encoded bytes by their digest.
    EXPECT_EQ(source.blob, record::BlobId::digest_of(images[i].bytes.span()));
  }
}

// Farbfeld has no entry and falls back to application/octet-stream, as does 16, one past Pcx, the
// last enumerator.
TEST(InsertPagesPatch, MediaTypes) {
  EXPECT_EQ(media_type(ImageFormat::Png), "image/png");
  EXPECT_EQ(media_type(ImageFormat::Pnm), "image/x-portable-anymap");
  EXPECT_EQ(media_type(ImageFormat::Dds), "image/vnd-ms.dds");
  EXPECT_EQ(media_type(ImageFormat::Farbfeld), "application/octet-stream");
  EXPECT_EQ(media_type(ImageFormat::Pcx), "image/vnd.zbrush.pcx");
  EXPECT_EQ(media_type(static_cast<ImageFormat>(16)), "application/octet-stream");
}

TEST(ClearOverAllowance, RemovesTheObservedMarkOrNothing) {
  Project t;
  auto none = patch::clear_over_allowance(*t.p.session.current_snapshot(), t.page);
  ASSERT_TRUE(none) << none.error().to_error().to_string();
  EXPECT_TRUE(none->operations().empty());

  SceneEdit mark = t.p.session.current_snapshot()->edit();
  ASSERT_TRUE(scene::app::write_page_over(mark, t.page, scene::OverAllowance{2.5, "read"}));
  commit(t.p, std::move(mark));
  // A copy of the marked snapshot, so the patch stays built against this revision while the
  // session moves on.
  const scene::SceneSnapshot marked = *t.p.session.current_snapshot();
  auto clear = patch::clear_over_allowance(marked, t.page);
  ASSERT_TRUE(clear);
  // The one operation removes the mark after observing its value.
  EXPECT_EQ(clear->operations().size(), 1u);

  // The mark changed after the patch was made: the observation makes the rebase conflict.
  SceneEdit change = marked.edit();
  ASSERT_TRUE(scene::app::write_page_over(change, t.page, scene::OverAllowance{4, "page"}));
  commit(t.p, std::move(change));
  // Rebasing onto the newer state conflicts because the observed mark is no longer the one the
  // patch saw.
  auto stale = scene::ScenePatch::rebase(*clear, t.p.session.current_snapshot()->shared_state());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), scene::SceneError::Kind::PatchConflict);

  auto fresh = patch::clear_over_allowance(*t.p.session.current_snapshot(), t.page);
  ASSERT_TRUE(fresh);
  // An empty commit between building and committing the patch: the commit still succeeds because
  // the mark it observed has not changed.
  commit(t.p, scene::SceneEdit(*t.p.session.current_snapshot(), std::nullopt));  // an empty commit in between
  auto done = rt().block_on(t.p.commit_patch(std::move(fresh).value()));
  ASSERT_TRUE(done) << done.error().to_string();
  auto after = scene::read_page_over(*t.p.session.current_snapshot(), t.page);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  // An id that names no entity gives EntityNotFound rather than an empty patch.
  auto missing = patch::clear_over_allowance(*t.p.session.current_snapshot(), EntityId(Uuid{1}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), scene::SceneError::Kind::EntityNotFound);
}

}  // namespace
}  // namespace lurafe::session
