#include "storage/session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <random>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "storage/test_support.h"

namespace lurafe::storage {
namespace {

using testing::TempDir;

runtime::Runtime& rt() {
  static runtime::Runtime r(runtime::Runtime::Options{2, "storage-test"});
  return r;
}

const DocumentId kDoc = DocumentId(*parse_uuid("01890a5d-ac96-774b-bcce-b302099a8057"));

Bytes scene_bytes(std::string_view text) { return Bytes::copy_of(text); }

// The snapshot of the next revision with one new blob.
BlobSnapshot next_with_blob(const BlobSnapshot& prev, std::string_view blob_text) {
  const Bytes blob = Bytes::copy_of(blob_text);
  const BlobId id = BlobId::digest_of(blob.span());
  std::vector<BlobId> ids = prev.view->set().ids();
  ids.push_back(id);
  auto next = stage_blob_ids(prev, prev.revision.next(), scene_bytes(fmt::format("scene {}", prev.revision.value() + 1)),
                             ids, {{id, blob}});
  EXPECT_TRUE(next) << next.error().message();
  return *next;
}

TEST(StorageSession, CreateSaveAlternateAndReopen) {
  TempDir dir;
  const auto folder = dir.path() / "Tales.lurafe";
  auto session = rt().block_on(StorageSession::create_task(folder, kDoc, scene_bytes("scene 0")));
  ASSERT_TRUE(session) << session.error().message();
  auto snap = (*session)->load_blob_set();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->revision, Revision(0));
  std::vector<StateSlot> slots;
  for (int i = 1; i <= 3; ++i) {
    auto saved = rt().block_on((*session)->save(next_with_blob(*snap, fmt::format("blob {}", i))));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->view->pending().empty());
    snap = std::move(saved).value();
    slots.push_back((*session)->persisted_slot().first);
  }
  EXPECT_EQ(slots, (std::vector<StateSlot>{StateSlot::B, StateSlot::A, StateSlot::B}));
  // The lock is held while the session or any view lives.
  EXPECT_EQ(StorageSession::open(folder).error().message(), "project is already open for writing");
  session->reset();
  snap.value().view.reset();
  auto reopened = StorageSession::open(folder);
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto again = (*reopened)->load_blob_set();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, Revision(3));
  EXPECT_EQ(again->scene.as_string_view(), "scene 3");
  EXPECT_EQ(again->view->set().size(), 3u);
  EXPECT_FALSE(testing::has_temp_files(folder));
}

TEST(StorageSession, OpenChoosesTheNewestCompleteSlot) {
  TempDir dir;
  const auto folder = dir.path() / "p";
  {
    auto s = *StorageSession::create(folder, kDoc, scene_bytes("scene 0"));
    auto snap = *s->load_blob_set();
    snap = *rt().block_on(s->save(next_with_blob(snap, "one")));   // slot B, revision 1
    snap = *rt().block_on(s->save(next_with_blob(snap, "two")));   // slot A, revision 2
  }
  // Slot A (newest) lacks a blob: slot B is adopted without an error.
  std::filesystem::remove(blob_path(folder, BlobId::digest_of(Bytes::copy_of("two").span())));
  {
    auto s = StorageSession::open(folder);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->persisted_slot(), std::make_pair(StateSlot::B, Revision(1)));
    // The next save goes to the other slot, A.
    auto snap = *(*s)->load_blob_set();
    auto saved = rt().block_on((*s)->save(next_with_blob(snap, "three")));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*s)->persisted_slot(), std::make_pair(StateSlot::A, Revision(2)));
  }
  // Corrupt A with B absent: the read failure is reported.
  std::filesystem::remove(folder / "state-b.luf");
  auto file = testing::read_all(folder / "state-a.luf");
  file.back() ^= 1;
  testing::write_all(folder / "state-a.luf", file);
  auto s = StorageSession::open(folder);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "invalid storage data: state checksum mismatch");
}

TEST(StorageSession, OpenAndCreateRefusals) {
  TempDir dir;
  EXPECT_EQ(StorageSession::open(dir.path()).error().message(), "not a Lurafe project");
  testing::write_all(dir.path() / "file", {1});
  EXPECT_EQ(StorageSession::open(dir.path() / "file").error().message(), "not a Lurafe project");
  EXPECT_EQ(StorageSession::open(dir.path() / "missing").error().message(), "not a Lurafe project");
  const auto folder = dir.path() / "b-only";
  std::filesystem::create_directories(folder);
  testing::write_all(folder / "state-b.luf", {1, 2});
  auto created = StorageSession::create(folder, kDoc, scene_bytes(""));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "invalid storage data: project already contains a state");
  // The lock was not taken.
  EXPECT_TRUE(ProjectHandle::acquire(folder));
}

TEST(StorageSession, SaveRefusesStaleForeignAndOutOfOrder) {
  TempDir dir;
  auto s = *StorageSession::create(dir.path() / "p", kDoc, scene_bytes("scene 0"));
  auto base = *s->load_blob_set();
  auto five = base;
  for (int i = 0; i < 5; ++i) five = *rt().block_on(s->save(next_with_blob(five, fmt::format("b{}", i))));
  // Same revision again.
  BlobSnapshot same = five;
  auto r = rt().block_on(s->save(same));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "state generation conflict: expected newer than 5, got 5");
  // Another document.
  BlobSnapshot foreign = next_with_blob(five, "x");
  foreign.document = DocumentId(*parse_uuid("01890a5d-ac96-774b-bcce-b302099a8058"));
  r = rt().block_on(s->save(foreign));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("state belongs to document {}, not {}", foreign.document, kDoc));
  // A view staged on another session's handle.
  TempDir other;
  auto s2 = *StorageSession::create(other.path() / "q", kDoc, scene_bytes("scene 0"));
  auto theirs = next_with_blob(*s2->load_blob_set(), "y");
  theirs.revision = Revision(9);
  r = rt().block_on(s->save(theirs));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid storage data: state blobs belong to another session");
  // 7 saved first, then 6: conflict naming 7 and 6.
  auto six = next_with_blob(five, "six");
  auto seven = next_with_blob(six, "seven");
  ASSERT_TRUE(rt().block_on(s->save(seven)));
  r = rt().block_on(s->save(six));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "state generation conflict: expected newer than 7, got 6");
}

// Saves of 6 and 7 started together on a session at 5: 7 always lands; 6 lands before it or is refused
// after it, never published over it.
runtime::Task<void> save_into(StorageSessionPtr s, BlobSnapshot b, std::promise<StorageResult<BlobSnapshot>>* out) {
  auto saved = co_await s->save(b);
  s.reset();  // the frame's own references go before the waiter wakes up
  b = {};
  out->set_value(std::move(saved));
}

TEST(StorageSession, ConcurrentSavesPublishInOrder) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    {  // the session and every view of it are gone at the end: the lock is free
      auto s = *StorageSession::create(dir.path() / "p", kDoc, scene_bytes("scene 0"));
      auto five = *s->load_blob_set();
      for (int i = 0; i < 5; ++i) five = *rt().block_on(s->save(next_with_blob(five, fmt::format("b{}", i))));
      auto six = next_with_blob(five, "six");
      auto seven = next_with_blob(six, "seven");
      std::promise<StorageResult<BlobSnapshot>> p6, p7;
      auto f6 = p6.get_future();
      auto f7 = p7.get_future();
      if (round % 2) {
        rt().spawn(save_into(s, seven, &p7));
        rt().spawn(save_into(s, six, &p6));
      } else {
        rt().spawn(save_into(s, six, &p6));
        rt().spawn(save_into(s, seven, &p7));
      }
      auto r6 = f6.get();
      auto r7 = f7.get();
      ASSERT_TRUE(r7) << r7.error().message();
      if (!r6) {
        EXPECT_EQ(r6.error().message(), "state generation conflict: expected newer than 7, got 6");
      }
      EXPECT_EQ(s->persisted_slot().second, Revision(7));
    }
    auto reopened = StorageSession::open(dir.path() / "p");
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ((*reopened)->persisted_slot().second, Revision(7));
  }
}

TEST(StorageSession, BlobViewsAndReads) {
  TempDir dir;
  auto s = *StorageSession::create(dir.path() / "p", kDoc, scene_bytes("scene 0"));
  auto base = *s->load_blob_set();
  const Bytes a = Bytes::copy_of("alpha");
  const BlobId ia = BlobId::digest_of(a.span());
  const BlobId ib = BlobId::digest_of(Bytes::copy_of("beta").span());
  // Not referenced, then wrong bytes.
  auto r = stage_blob_ids(base, Revision(1), scene_bytes("s"), {}, {{ia, a}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("invalid storage data: available blob {} is not referenced by the state", ia));
  r = stage_blob_ids(base, Revision(1), scene_bytes("s"), {ib}, {{ib, a}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("invalid storage data: blob {} has mismatched bytes", ib));
  // Order and duplicates of the referenced ids do not matter.
  auto snap = stage_blob_ids(base, Revision(1), scene_bytes("s"), {ia, ia}, {{ia, a}});
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->view->set().ids(), std::vector<BlobId>{ia});
  // A pending blob reads without any blobs folder on disk; an unknown id is not found.
  std::filesystem::remove_all(dir.path() / "p" / "blobs");
  auto got = rt().block_on(read_blob(snap->view, ia));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->as_string_view(), "alpha");
  auto missing = rt().block_on(read_blob(base.view, ia));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), fmt::format("blob {} was not found", ia));
  // Saved blobs read from files; a file changed behind our back is refused, a deleted one is Io.
  auto saved = *rt().block_on(s->save(*snap));
  got = rt().block_on(read_blob(saved.view, ia));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->as_string_view(), "alpha");
  testing::write_all(blob_path(dir.path() / "p", ia), {'x'});
  got = rt().block_on(read_blob(saved.view, ia));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), fmt::format("invalid storage data: blob {} has mismatched bytes", ia));
  std::filesystem::remove(blob_path(dir.path() / "p", ia));
  got = rt().block_on(read_blob(saved.view, ia));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), StorageError::Kind::Io);
}

// A child saves revision after revision and reports each one; it is killed at a random moment. Every
// reopen must succeed at a revision at least as new as the last one reported.
TEST(StorageSession, SurvivesBeingKilledWhileSaving) {
  TempDir dir;
  const auto folder = dir.path() / "crash";
  { ASSERT_TRUE(StorageSession::create(folder, kDoc, scene_bytes("scene 0"))); }
  std::mt19937 gen(42);
  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto s = StorageSession::open(folder);
      if (!s) ::_exit(2);
      runtime::Runtime child_rt(runtime::Runtime::Options{1, "crash-child"});
      auto snap = *(*s)->load_blob_set();
      for (;;) {
        auto next = next_with_blob(snap, fmt::format("blob {}-{}", round, snap.revision.value()));
        auto saved = child_rt.block_on((*s)->save(next));
        if (!saved) ::_exit(3);
        snap = *saved;
        const std::uint64_t rev = snap.revision.value();
        if (::write(fds[1], &rev, sizeof rev) != sizeof rev) ::_exit(4);
      }
    }
    ::close(fds[1]);
    ::usleep(std::uniform_int_distribution<int>(1000, 30000)(gen));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::uint64_t last = 0, rev = 0;
    while (::read(fds[0], &rev, sizeof rev) == sizeof rev) last = rev;
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
    auto s = StorageSession::open(folder);
    ASSERT_TRUE(s) << "round " << round << ": " << s.error().message();
    EXPECT_GE((*s)->persisted_slot().second.value(), last) << "round " << round;
    // The temporaries of the killed writer are gone once the folder's lock is held again.
    EXPECT_FALSE(testing::has_temp_files(folder)) << "round " << round;
  }
}

// A pipe in place of one state file is skipped with the others still read; the open never waits on it.
TEST(StorageSession, OpenSkipsAStateFileThatIsNotARegularFile) {
  TempDir dir;
  const auto folder = dir.path() / "p";
  { ASSERT_TRUE(StorageSession::create(folder, kDoc, scene_bytes("scene 0"))); }
  std::filesystem::rename(folder / "state-a.luf", folder / "state-b.luf");
  ASSERT_EQ(::mkfifo((folder / "state-a.luf").c_str(), 0644), 0);
  auto s = StorageSession::open(folder);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->persisted_slot().first, StateSlot::B);
}

}  // namespace
}  // namespace lurafe::storage
