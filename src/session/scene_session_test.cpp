// The scene session against real project folders: open and create, commits alternating between the two
// state files, reopening, conflicts, failed saves, undo and redo by revision, and a child process killed
// while it commits.
#include "session/scene_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "scene/stored/stored_state.h"
#include "scene/test_support.h"
#include "storage/state_file.h"
#include "storage/test_support.h"

namespace lurafe::session {
namespace {
namespace fs = std::filesystem;
using record::RecordWriter;
using scene::Page;
using scene::SceneEdit;
using scene::ScenePatch;
using storage::testing::TempDir;

runtime::Runtime& rt() {
  static runtime::Runtime r;
  return r;
}

SceneSession open_ok(const fs::path& p) {
  auto s = rt().block_on(SceneSession::open(p));
  if (!s) ADD_FAILURE() << s.error().message();
  return std::move(s).value();
}
SceneSession create_ok(const fs::path& p) {
  auto s = rt().block_on(SceneSession::create(p));
  if (!s) ADD_FAILURE() << s.error().message();
  return std::move(s).value();
}

// A patch that adds one page labelled `label` at the end.
ScenePatch add_page(const SceneSession& s, std::string label) {
  SceneEdit edit = s.current_snapshot()->edit();
  auto page = edit.create_page(Page{std::move(label), 100, 200}, scene::SiblingPosition::end());
  EXPECT_TRUE(page.has_value());
  return *SceneEdit::finish(std::move(edit));
}
// A patch that relabels the page.
ScenePatch relabel(const SceneSession& s, const EntityId& page, std::string label) {
  SceneEdit edit = s.current_snapshot()->edit();
  EXPECT_TRUE(edit.set_page(page, Page{std::move(label), 100, 200}).has_value());
  return *SceneEdit::finish(std::move(edit));
}
std::string label_of(const SceneSession& s, const EntityId& page) { return s.current_snapshot()->page_ref(page)->page()->label; }

CommitOutcome commit_ok(SceneSession& s, ScenePatch p) {
  auto out = rt().block_on(s.commit(std::move(p)));
  if (!out) ADD_FAILURE() << out.error().message();
  return std::move(out).value();
}
std::string commit_error(SceneSession& s, ScenePatch p) {
  auto out = rt().block_on(s.commit(std::move(p)));
  return out ? std::string("<committed>") : out.error().message();
}

std::vector<std::uint8_t> encoded(const SceneSession& s) { return *scene::encode_scene_state(s.current_snapshot()->state()); }

TEST(SceneSession, CreateMakesAnEmptyProjectThatReopensTheSame) {
  TempDir dir;
  const fs::path p = dir.path() / "a" / "Tales.lurafe";
  DocumentId doc;
  {
    SceneSession s = create_ok(p);
    doc = s.document();
    EXPECT_EQ(s.revision(), Revision(0));
    EXPECT_EQ(s.current_snapshot()->state().page_count(), 0u);
    EXPECT_TRUE(s.undo_entries().empty());
    EXPECT_TRUE(fs::is_directory(p / "blobs"));
    EXPECT_TRUE(fs::is_empty(p / "blobs"));
    EXPECT_TRUE(fs::exists(p / "project.lock"));
    EXPECT_TRUE(fs::exists(p / "state-a.luf"));
    EXPECT_FALSE(fs::exists(p / "state-b.luf"));
  }
  SceneSession s = open_ok(p);
  EXPECT_EQ(s.document(), doc);
  EXPECT_EQ(s.revision(), Revision(0));
  EXPECT_EQ(s.current_snapshot()->state().page_count(), 0u);
  auto undo = rt().block_on(s.undo_many({Revision(0)}));
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().message(), "invalid project: revision 0 is not undoable in this session");
}

TEST(SceneSession, OpenAndCreateFailuresKeepTheFolderAsItWas) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  SceneSession held = create_ok(p);
  const auto before = storage::testing::read_all(p / "state-a.luf");

  auto second = rt().block_on(SceneSession::open(p));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), scene::SceneError::Kind::Storage);
  EXPECT_EQ(second.error().message(), "project is already open for writing");

  auto again = rt().block_on(SceneSession::create(p));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "invalid storage data: project already contains a state");
  EXPECT_EQ(storage::testing::read_all(p / "state-a.luf"), before);
  EXPECT_FALSE(fs::exists(p / "state-b.luf"));

  auto missing = rt().block_on(SceneSession::open(dir.path() / "nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not a Lurafe project");
  EXPECT_FALSE(fs::exists(dir.path() / "nothing"));
}

// Writes a state file holding `scene` bytes as revision 3.
void write_scene(const fs::path& p, std::vector<std::uint8_t> scene) {
  fs::create_directories(p / "blobs");
  storage::StoredState st;
  st.document = DocumentId::generate();
  st.revision = Revision(3);
  st.scene = Bytes::from_vector(std::move(scene));
  ASSERT_TRUE(storage::write_state_file(p, storage::StateSlot::A, st));
}

TEST(SceneSession, BadScenesFailTheOpenAndReleaseTheLock) {
  TempDir dir;
  const fs::path bad = dir.path() / "bad";
  write_scene(bad, {0x01, 0xff, 0xff});
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second attempt is not refused as locked
    auto s = rt().block_on(SceneSession::open(bad));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), scene::SceneError::Kind::Codec) << s.error().message();
  }

  // A page root without its page marker.
  scene::SceneState state = scene::SceneState::empty(DocumentId::generate());
  ASSERT_TRUE(state.insert_page(scene::testing::eid(1), 0, scene::testing::with_origin()));
  const fs::path unmarked = dir.path() / "unmarked";
  write_scene(unmarked, *scene::encode_scene_state(state));
  auto s = rt().block_on(SceneSession::open(unmarked));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), scene::SceneError::Kind::Invalid);
  EXPECT_EQ(s.error().text(), "page marker is missing");
}

TEST(SceneSession, CommitsAlternateSlotsAndReopenAtTheSameBytes) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  std::vector<std::uint8_t> last;
  DocumentId doc;
  {
    SceneSession s = create_ok(p);
    doc = s.document();
    const char* slots[] = {"state-b.luf", "state-a.luf", "state-b.luf", "state-a.luf"};
    for (int i = 1; i <= 4; ++i) {
      CommitOutcome out = commit_ok(s, add_page(s, "page " + std::to_string(i)));
      EXPECT_EQ(out.revision, Revision(i));
      EXPECT_EQ(out.before, Revision(i - 1));
      EXPECT_EQ(out.snapshot.get(), s.current_snapshot().get());
      EXPECT_EQ(out.changes.from_revision, Revision(i - 1));
      EXPECT_EQ(out.changes.to_revision, Revision(i));
      EXPECT_EQ(s.storage().persisted_slot().second, Revision(i));
      const auto slot = i % 2 == 1 ? storage::StateSlot::B : storage::StateSlot::A;
      auto stored = storage::read_state_file(p, slot);
      ASSERT_TRUE(stored && *stored) << slots[i - 1];
      EXPECT_EQ((*stored)->revision, Revision(i)) << slots[i - 1];
    }
    EXPECT_EQ(s.undo_entries().size(), 4u);
    last = encoded(s);
  }
  SceneSession s = open_ok(p);
  EXPECT_EQ(s.document(), doc);
  EXPECT_EQ(s.revision(), Revision(4));
  EXPECT_EQ(encoded(s), last);
  EXPECT_EQ(s.current_snapshot()->state().page_count(), 4u);
}

TEST(SceneSession, EmptyPatchesConflictsAndForeignPatches) {
  TempDir dir;
  SceneSession s = create_ok(dir.path() / "p");
  for (int i = 0; i < 5; ++i) commit_ok(s, add_page(s, "p"));

  // No operations: nothing written, no undo entry.
  SceneEdit nothing = s.current_snapshot()->edit();
  const auto slot = s.storage().persisted_slot();
  CommitOutcome same = commit_ok(s, *SceneEdit::finish(std::move(nothing)));
  EXPECT_EQ(same.revision, Revision(5));
  EXPECT_EQ(same.before, Revision(5));
  EXPECT_EQ(same.snapshot.get(), s.current_snapshot().get());
  EXPECT_TRUE(same.changes.components.empty());
  EXPECT_EQ(s.storage().persisted_slot(), slot);
  EXPECT_EQ(s.undo_entries().size(), 5u);

  // Two patches made from revision 5.
  ScenePatch first = add_page(s, "x");
  ScenePatch second = add_page(s, "y");
  commit_ok(s, std::move(first));
  EXPECT_EQ(commit_error(s, std::move(second)), "state generation conflict: expected newer than 6, got 5");

  // Same revision number, another state.
  scene::SceneState lookalike = s.current_snapshot()->state();
  auto other_base = std::make_shared<const scene::SceneState>(lookalike);
  SceneEdit foreign_edit = scene::testing::snapshot_of(lookalike).edit();
  ASSERT_TRUE(foreign_edit.create_page(Page{"z", 1, 1}, scene::SiblingPosition::end()));
  EXPECT_EQ(commit_error(s, *SceneEdit::finish(std::move(foreign_edit))),
            "state generation conflict: expected newer than 6, got 6");

  // Another project's patch, even at the same revision.
  scene::SceneState stranger = scene::SceneState::empty(DocumentId::generate());
  stranger.set_revision(Revision(6));
  SceneEdit stranger_edit = scene::testing::snapshot_of(stranger).edit();
  ASSERT_TRUE(stranger_edit.create_page(Page{"z", 1, 1}, scene::SiblingPosition::end()));
  EXPECT_EQ(commit_error(s, *SceneEdit::finish(std::move(stranger_edit))),
            "invalid project: patch belongs to another project");
  EXPECT_EQ(s.revision(), Revision(6));
}

TEST(SceneSession, RevisionOverflowWritesNothing) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  scene::SceneState state = scene::SceneState::empty(DocumentId::generate());
  fs::create_directories(p / "blobs");
  storage::StoredState st;
  st.document = state.document();
  st.revision = Revision(~std::uint64_t{0});
  st.scene = Bytes::from_vector(*scene::encode_scene_state(state));
  ASSERT_TRUE(storage::write_state_file(p, storage::StateSlot::A, st));
  SceneSession s = open_ok(p);
  EXPECT_EQ(commit_error(s, add_page(s, "p")), "invalid project: project revision overflow");
  EXPECT_FALSE(fs::exists(p / "state-b.luf"));
}

TEST(SceneSession, BlobsAreStagedCheckedAndWritten) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  SceneSession s = create_ok(p);
  commit_ok(s, add_page(s, "p"));
  const EntityId page = s.current_snapshot()->state().page_order()[0];
  const Bytes png = Bytes::copy_of(std::string_view("not really a png"));
  const BlobId id = BlobId::digest_of(png.span());

  // A pending blob that the result does not reference.
  SceneEdit stray = s.current_snapshot()->edit();
  ASSERT_TRUE(stray.set_page(page, Page{"q", 100, 200}));
  ScenePatch plain = *SceneEdit::finish(std::move(stray));
  auto with_blob = *ScenePatch::create(plain.base(), *plain.result(),
                                       {plain.observations().begin(), plain.observations().end()},
                                       {plain.operations().begin(), plain.operations().end()}, {{id, png}});
  EXPECT_EQ(commit_error(s, std::move(with_blob)),
            "invalid storage data: available blob " + id.to_string() + " is not referenced by the state");
  EXPECT_EQ(s.revision(), Revision(1));

  SceneEdit edit = s.current_snapshot()->edit();
  ASSERT_TRUE(edit.add_asset(page, "dev.lurafe.asset.source", "image/png", {}, png));
  commit_ok(s, *SceneEdit::finish(std::move(edit)));
  const std::string hex = id.to_string();
  EXPECT_TRUE(fs::exists(p / "blobs" / hex.substr(0, 2) / hex));
  EXPECT_TRUE(s.current_snapshot()->references().has_blob(id));
  EXPECT_TRUE(storage_blobs(*s.current_snapshot()).view->pending().empty());
}

TEST(SceneSession, FailedSaveKeepsTheSessionAndTheRevisionNumber) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  SceneSession s = create_ok(p);
  // The save of revision 1 goes to slot B; a folder in its place makes the rename fail.
  fs::create_directory(p / "state-b.luf");
  const std::string err = commit_error(s, add_page(s, "p"));
  EXPECT_NE(err, "<committed>");
  EXPECT_EQ(s.revision(), Revision(0));
  EXPECT_TRUE(s.undo_entries().empty());
  EXPECT_FALSE(storage::testing::has_temp_files(p));
  fs::remove(p / "state-b.luf");
  EXPECT_EQ(commit_ok(s, add_page(s, "p")).revision, Revision(1));
}

TEST(SceneSession, UndoManyCombinesNewestFirst) {
  TempDir dir;
  SceneSession s = create_ok(dir.path() / "p");
  commit_ok(s, add_page(s, "start"));  // 1
  const EntityId a = s.current_snapshot()->state().page_order()[0];
  commit_ok(s, add_page(s, "other"));  // 2
  const EntityId b = s.current_snapshot()->state().page_order()[1];
  commit_ok(s, relabel(s, a, "a3"));   // 3
  commit_ok(s, relabel(s, b, "b4"));   // 4
  commit_ok(s, relabel(s, a, "a5"));   // 5
  commit_ok(s, relabel(s, b, "b6"));   // 6
  commit_ok(s, relabel(s, a, "a7"));   // 7

  // Undoing 5 alone conflicts: 7 changed the same component since.
  auto conflict = rt().block_on(s.undo_many({Revision(5)}));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind(), scene::SceneError::Kind::PatchConflict) << conflict.error().message();
  EXPECT_EQ(s.revision(), Revision(7));

  // 7, 5, 7: duplicates and order do not matter, 7's inverse comes first.
  auto patch = s.undo_patch({Revision(7), Revision(5), Revision(7)});
  ASSERT_TRUE(patch) << patch.error().message();
  EXPECT_EQ(patch->label(), "Undo 2 revisions");
  std::vector<std::uint8_t> expected_ops, got_ops;
  {
    RecordWriter expected(expected_ops), got(got_ops);
    for (const auto* entry : {&s.undo_entries().at(Revision(7)), &s.undo_entries().at(Revision(5))})
      for (const auto& o : *entry->inverse) scene::encode_operation(expected, o);
    for (const auto& o : patch->operations()) scene::encode_operation(got, o);
  }
  EXPECT_EQ(got_ops, expected_ops);
  EXPECT_EQ(s.undo_patch({Revision(6)})->label(), "Undo revision 6");

  auto out = rt().block_on(s.undo_many({Revision(7), Revision(5), Revision(7)}));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->revision, Revision(8));
  EXPECT_EQ(label_of(s, a), "a3");
  EXPECT_EQ(label_of(s, b), "b6");

  // Undoing the undo revision is redo.
  auto redo = rt().block_on(s.undo_many({Revision(8)}));
  ASSERT_TRUE(redo) << redo.error().message();
  EXPECT_EQ(redo->revision, Revision(9));
  EXPECT_EQ(label_of(s, a), "a7");

  // Undoing 7 again after the redo works; undoing it a second time finds nothing to take back.
  ASSERT_TRUE(rt().block_on(s.undo_many({Revision(7)})));
  EXPECT_EQ(label_of(s, a), "a5");
  EXPECT_FALSE(rt().block_on(s.undo_many({Revision(7)})));

  auto empty = rt().block_on(s.undo_many({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid project: undo requires at least one revision");
  auto unknown = rt().block_on(s.undo_many({Revision(3), Revision(99), Revision(42)}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "invalid project: revision 99 is not undoable in this session");
  EXPECT_EQ(s.revision(), Revision(10));
}

// The open times its own steps where they run: on a project of 1000 pages they add up to the open as its
// caller measures it (within a tenth; the best of a few opens, since a busy machine may stop a thread
// between two steps).
TEST(SceneSession, OpenStepsAddUpToTheWholeOpen) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  {
    SceneSession s = create_ok(p);
    SceneEdit edit = s.current_snapshot()->edit();
    for (int i = 0; i < 1000; ++i) {
      auto page = edit.create_page(Page{"page " + std::to_string(i), 100, 200}, scene::SiblingPosition::end());
      ASSERT_TRUE(page);
      for (int e = 0; e < 9; ++e) ASSERT_TRUE(edit.create_entity(*page, scene::SiblingPosition::end()));
    }
    commit_ok(s, *SceneEdit::finish(std::move(edit)));
  }
  double best = 1e9;
  for (int attempt = 0; attempt < 5 && best > 0.1; ++attempt) {
    OpenTimings t;
    const auto start = std::chrono::steady_clock::now();
    auto opened = rt().block_on(SceneSession::open(p, &t));
    const double whole = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->current_snapshot()->state().page_count(), 1000u);
    for (double step : {t.storage.queue_ms, t.storage.lock_ms, t.storage.leftovers_ms, t.storage.state_files_ms,
                        t.storage.blob_check_ms, t.storage.adopt_ms, t.storage.resume_ms, t.attach_ms, t.decode_ms,
                        t.rebuild_ms, t.validate_ms, t.snapshot_ms})
      EXPECT_GE(step, 0.0);
    EXPECT_GT(t.decode_ms, 0.0);
    EXPECT_GT(t.rebuild_ms, 0.0);
    EXPECT_GT(t.validate_ms, 0.0);
    EXPECT_LE(t.sum(), t.total_ms + 1e-6);
    EXPECT_LE(t.total_ms, whole + 1e-6);
    best = std::min(best, std::abs(whole - t.sum()) / whole);
  }
  EXPECT_LE(best, 0.1);
}

// The child side of the crash test: commits forever, reporting each committed revision on descriptor 3.
TEST(SceneSessionCrashChild, CommitForever) {
  const char* dir = std::getenv("LURAFE_CRASH_CHILD_PROJECT");
  if (!dir) GTEST_SKIP() << "only run by the crash test";
  auto s = rt().block_on(SceneSession::open(dir));
  if (!s) std::_Exit(3);
  if (::write(3, "open\n", 5) < 0) std::_Exit(5);
  for (;;) {
    auto out = rt().block_on(s->commit(add_page(*s, "page")));
    if (!out) std::_Exit(4);
    const std::string line = std::to_string(out->revision.value()) + "\n";
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(5);
  }
}

// A child of this test binary running one of the crash-child tests on a project, killed at a random
// moment (up to `max_delay`) once it reports the project open. A child killed before it reported anything
// more is given twice as long the next time (up to two seconds), so slow builds still reach commits.
// Everything it needs is prepared before forking: only async-signal-safe calls come after it.
class KilledChild {
 public:
  KilledChild(const fs::path& project, std::string_view test, std::chrono::microseconds max_delay)
      : self_(fs::read_symlink("/proc/self/exe").string()),
        filter_("--gtest_filter=" + std::string(test)),
        max_delay_(max_delay) {
    for (char** e = environ; *e; ++e) env_text_.emplace_back(*e);
    env_text_.push_back("LURAFE_CRASH_CHILD_PROJECT=" + project.string());
    for (std::string& e : env_text_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    argv_ = {self_.data(), filter_.data(), nullptr};
  }

  // Runs the child, kills it and gives what it reported on descriptor 3; none (with the failure
  // recorded) when it could not be run or ended by itself.
  std::optional<std::string> run(std::mt19937& rng) {
    int out[2];
    if (::pipe(out) != 0) return fail("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) return fail("fork failed");
    if (pid == 0) {
      ::close(out[0]);
      if (out[1] != 3) {
        ::dup2(out[1], 3);
        ::close(out[1]);
      }
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::execve(argv_[0], argv_.data(), envp_.data());
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string reported;
    char buf[4096];
    ssize_t n;
    while (reported.find("open\n") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0)
      reported.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, max_delay_.count())(rng)));
    ::kill(pid, SIGKILL);
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) reported.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) return fail("child ended by itself with " + std::to_string(WEXITSTATUS(status)));
    if (reported.ends_with("open\n")) max_delay_ = std::min(max_delay_ * 2, std::chrono::microseconds(2'000'000));
    return reported;
  }

 private:
  static std::optional<std::string> fail(const std::string& why) {
    ADD_FAILURE() << why;
    return std::nullopt;
  }

  std::string self_, filter_;
  std::chrono::microseconds max_delay_;
  std::vector<std::string> env_text_;
  std::vector<char*> envp_;
  std::vector<char*> argv_;
};

// The newest revision a killed child reported (its last complete line), else `before`.
std::uint64_t last_revision(const std::string& reported, std::uint64_t before) {
  const auto end = reported.rfind('\n');
  if (end == std::string::npos || reported.ends_with("open\n")) return before;
  const auto start = reported.rfind('\n', end - 1);
  return std::stoull(reported.substr(start == std::string::npos ? 0 : start + 1, end));
}

TEST(SceneSession, SurvivesKillsAtAnyMoment) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  { create_ok(p); }
  // Commits take about a millisecond.
  KilledChild child(p, "SceneSessionCrashChild.CommitForever", std::chrono::microseconds(20000));
  std::mt19937 rng(20261215);
  std::uint64_t last_reported = 0;
  for (int round = 0; round < 50; ++round) {
    auto reported = child.run(rng);
    ASSERT_TRUE(reported);
    last_reported = last_revision(*reported, last_reported);
    SceneSession reopened = open_ok(p);
    ASSERT_GE(reopened.revision().value(), last_reported) << "round " << round;
    EXPECT_EQ(reopened.current_snapshot()->state().page_count(), reopened.revision().value());
  }
  EXPECT_GT(last_reported, 0u);
}

// The child side of the cold-commit crash test: opens the project, commits once (the first commit after
// an open encodes every page, on the compute pool), reports the revision on descriptor 3, closes it, and
// again, forever.
TEST(SceneSessionCrashChild, OpenAndCommitOnceForever) {
  const char* dir = std::getenv("LURAFE_CRASH_CHILD_PROJECT");
  if (!dir) GTEST_SKIP() << "only run by the crash test";
  for (bool first_open = true;; first_open = false) {
    auto s = rt().block_on(SceneSession::open(dir));
    if (!s) std::_Exit(3);
    if (first_open && ::write(3, "open\n", 5) < 0) std::_Exit(5);
    const EntityId first = s->current_snapshot()->state().page_order()[0];
    const std::uint64_t next = s->revision().value() + 1;
    auto out = rt().block_on(s->commit(relabel(*s, first, "r" + std::to_string(next))));
    if (!out || out->revision.value() != next) std::_Exit(4);
    const std::string line = std::to_string(next) + "\n";
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(5);
  }
}

// Kills during the first commit after an open, whose pages are encoded in parallel: each reopen finds
// the newest revision the child reported (or the one it was writing), the first page labelled by that
// revision and every other page as it was made.
TEST(SceneSession, SurvivesKillsDuringTheFirstCommitAfterAnOpen) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  constexpr int kPages = 120;
  std::vector<std::vector<std::uint8_t>> pages_made;
  {
    SceneSession s = create_ok(p);
    SceneEdit edit = s.current_snapshot()->edit();
    for (int i = 0; i < kPages; ++i) {
      auto page = edit.create_page(Page{"page " + std::to_string(i), 100, 200}, scene::SiblingPosition::end());
      ASSERT_TRUE(page);
      for (int e = 0; e < 20; ++e) ASSERT_TRUE(edit.create_entity(*page, scene::SiblingPosition::end()));
    }
    commit_ok(s, *SceneEdit::finish(std::move(edit)));
    const scene::SceneState& st = s.current_snapshot()->state();
    for (const EntityId& page : st.page_order())
      pages_made.push_back(scene::encode_page_part(**st.page_record(page)).bytes);
  }
  // From its first open on, the child commits and opens again every few milliseconds: kills land in
  // the parallel encode, the write, the rename and the opens between them alike.
  KilledChild child(p, "SceneSessionCrashChild.OpenAndCommitOnceForever", std::chrono::microseconds(40000));
  std::mt19937 rng(20261217);
  std::uint64_t last_reported = 1;
  for (int round = 0; round < 30; ++round) {
    auto reported = child.run(rng);
    ASSERT_TRUE(reported);
    last_reported = last_revision(*reported, last_reported);
    SceneSession reopened = open_ok(p);
    const std::uint64_t revision = reopened.revision().value();
    ASSERT_GE(revision, last_reported) << "round " << round;
    ASSERT_LE(revision, last_reported + 1) << "round " << round;
    const scene::SceneState& st = reopened.current_snapshot()->state();
    ASSERT_EQ(st.page_count(), static_cast<std::size_t>(kPages));
    EXPECT_EQ(label_of(reopened, st.page_order()[0]), revision == 1 ? "page 0" : "r" + std::to_string(revision));
    for (std::size_t i = 1; i < st.page_count(); ++i)
      ASSERT_EQ(scene::encode_page_part(**st.page_record(st.page_order()[i])).bytes, pages_made[i]) << i;
    last_reported = revision;
  }
  EXPECT_GT(last_reported, 1u);
}

// Random edits committed one after another, with reopens in between: after every commit the state file
// holds what the plain encoder (the whole stored form, encoded) gives for the session's state and the
// blobs a walk of every component finds; each reopened project encodes to the bytes it was opened from.
TEST(SceneSession, RandomCommitsWriteTheStoredFormAndReopenTheSame) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  std::mt19937 rng(20251216);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto check_file = [&](const SceneSession& s) {
    const scene::SceneState& state = s.current_snapshot()->state();
    auto stored = storage::read_state_file(p, s.storage().persisted_slot().first);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->revision, s.revision());
    const std::vector<std::uint8_t> expected = state.to_stored().encode_to_bytes();
    ASSERT_EQ((*stored)->scene.size(), expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), (*stored)->scene.begin()));
    ASSERT_EQ((*stored)->blobs, state.referenced_blobs());
  };
  const auto any_entity = [&](const scene::SceneState& st) -> std::optional<EntityId> {
    if (st.page_count() == 0) return std::nullopt;
    const EntityId page = st.page_order()[pick(st.page_count())];
    const std::vector<EntityId> ids = (*st.page_record(page))->entity_ids();
    return ids[pick(ids.size())];
  };

  int commits = 0, refused = 0, with_blobs = 0;
  std::optional<SceneSession> session(create_ok(p));
  for (int step = 0; step < 160; ++step) {
    if (step % 40 == 39) {
      // Save, reopen, and the same bytes again from the reopened state.
      const std::vector<std::uint8_t> before = encoded(*session);
      session.reset();
      session.emplace(open_ok(p));
      ASSERT_EQ(encoded(*session), before);
      check_file(*session);
    }
    SceneSession& s = *session;
    SceneEdit edit = s.current_snapshot()->edit();
    bool ok = true;
    const std::size_t actions = 1 + pick(3);
    for (std::size_t a = 0; a < actions && ok; ++a) {
      const scene::SceneState& w = edit.working();
      const std::optional<EntityId> e = any_entity(w);
      switch (e ? pick(9) : 0) {
        case 0:
          ok = edit.create_page(Page{"page " + std::to_string(step), 100, 200},
                                w.page_count() && pick(2) ? scene::SiblingPosition::start()
                                                          : scene::SiblingPosition::end())
                   .has_value();
          break;
        case 1:
          ok = edit.create_entity(*e, scene::SiblingPosition::end()).has_value();
          break;
        case 2:
          // Groups carry no assets (the open refuses them); the edit does not check that for assets.
          if (w.is_page(*e) || *w.entity_component(*e, scene::keys::kAssets)) break;
          ok = edit.set_group(*e, scene::Group{scene::Origin::user(), "g" + std::to_string(pick(100))}).has_value();
          break;
        case 3:
        case 4: {
          // A small pool of images, so that several entities share a blob.
          if (*w.entity_component(*e, scene::keys::kGroup)) break;
          const std::string bytes = "image " + std::to_string(pick(6));
          ok = edit.add_asset(*e, pick(2) ? "dev.lurafe.asset.source" : "dev.lurafe.asset.mask", "image/png", {},
                              Bytes::copy_of(std::string_view(bytes)))
                   .has_value();
          break;
        }
        case 5:
          ok = edit.remove_asset(*e, pick(2) ? "dev.lurafe.asset.source" : "dev.lurafe.asset.mask").has_value();
          break;
        case 6: {
          const std::optional<EntityId> to = any_entity(w);
          const bool page = w.is_page(*e);
          ok = edit.move_entity(*e, page ? std::nullopt : to, scene::SiblingPosition::start()).has_value();
          break;
        }
        case 7:
          ok = edit.remove_entity(*e, pick(2) ? scene::RemovalMode::Subtree : scene::RemovalMode::PromoteChildren)
                   .has_value();
          break;
        case 8:
          ok = edit.set_page(w.page_order()[pick(w.page_count())], Page{"re " + std::to_string(step), 100, 200})
                   .has_value();
          break;
      }
    }
    if (!ok) continue;
    auto patch = SceneEdit::finish(std::move(edit));
    if (!patch) continue;
    const Revision before = s.revision();
    const bool blobs = !patch->blobs().empty();
    auto out = rt().block_on(s.commit(std::move(*patch)));
    if (!out) {
      // A refused commit (an asset added and dropped again leaves a stray blob) changes nothing.
      ++refused;
      EXPECT_EQ(s.revision(), before);
      continue;
    }
    ++commits;
    with_blobs += blobs ? 1 : 0;
    check_file(s);
  }
  EXPECT_GT(commits, 80);
  EXPECT_GT(with_blobs, 10);
  const std::vector<std::uint8_t> last = encoded(*session);
  session.reset();
  EXPECT_EQ(encoded(open_ok(p)), last);
  (void)refused;
}

}  // namespace
}  // namespace lurafe::session
