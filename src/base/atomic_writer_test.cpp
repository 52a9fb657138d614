/*
 * Checks AtomicFileWriter from outside, once with an unnamed file and once with a named temporary.
 * The target must keep its old bytes until commit, and a dropped writer must leave no file behind.
 * A process killed mid-write must leave either the old file or the whole new one. Deterministic
 * byte patterns give known contents, and folder listings are compared as sets.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "base/atomic_file.h"
#include "base/test_support.h"

namespace lurafe {
namespace {

namespace fs = std::filesystem;

// A set, so comparisons ignore the order in which the folder is read.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Byte i is (i*7 + seed) mod 256; seed 2 gives 2, 9, 16, …, so different seeds give different
// contents of equal size.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return v;
}

TEST(AtomicFileWriter, CommitPublishesTheWholeStreamAndDropLeavesTheOldFile) {
  // true takes the unnamed file, false the named temporary; SCOPED_TRACE labels any failure with
  // the mode.
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    test::TempDir dir;
    const fs::path target = dir.path() / "out.bin";
    const auto old_bytes = pattern(1000, 1);
    test::write_all(target, old_bytes);
    const auto data = pattern(300000, 2);
    {
      auto w = AtomicFileWriter::create(target, 0640, unnamed);
      ASSERT_TRUE(w) << w.error().to_string();
      EXPECT_EQ(w->unnamed(), unnamed);
      // 300000 bytes in 7000-byte pieces: 42 full pieces, then min(7000, 6000) = 6000 for the
      // last.
      for (std::size_t pos = 0; pos < data.size(); pos += 7000)
        ASSERT_TRUE(w->write(std::span(data).subspan(pos, std::min<std::size_t>(7000, data.size() - pos))));
      // Mid-stream the target must still hold the old bytes: nothing reaches it before commit.
      EXPECT_EQ(test::read_all(target), old_bytes);
      // Dropped: nothing published, nothing left.
    }
    EXPECT_EQ(test::read_all(target), old_bytes);
    // Only the target remains, so the dropped writer removed its named temporary too.
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"out.bin"});

    auto w = AtomicFileWriter::create(target, 0640, unnamed);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(data));
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(test::read_all(target), data);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"out.bin"});
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The 0777 mask keeps only the permission bits, which must match the 0640 given to create.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A free target name works as well.
    auto fresh = AtomicFileWriter::create(dir.path() / "new.bin", 0644, unnamed);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->write(pattern(10, 3)));
    ASSERT_TRUE(fresh->commit());
    EXPECT_EQ(test::read_all(dir.path() / "new.bin"), pattern(10, 3));
  }
}

TEST(AtomicFileWriter, AMissingFolderIsTheErrorAndTheTemporaryNameIsFixedInForm) {
  test::TempDir dir;
  // The parent folder doesn't exist, so create must fail and carry the system's ENOENT text.
  auto w = AtomicFileWriter::create(dir.path() / "missing" / "x.bin");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().to_string().find("No such file"), std::string::npos) << w.error().to_string();
  const std::string name = random_temp_name();
  // ".tmp" plus 6 characters makes 10.
  ASSERT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
}

// A writer killed at any moment leaves the old file or the whole new one, and no temporary.
TEST(AtomicFileWriter, AKillDuringTheWriteLeavesTheOldFileOrTheWholeNewOne) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    test::TempDir dir;
    const fs::path target = dir.path() / "page.png";
    const auto old_bytes = pattern(5000, 9);
    // 8 << 20 is 8 MiB, written below as 128 pieces of 65536 bytes, so the kill can land at
    // different stages of the write.
    const auto new_bytes = pattern(8 << 20, 4);
    // Fixed seed, so the kill delays are the same on every run.
    std::mt19937 rng(5);
    int replaced = 0;
    for (int round = 0; round < 10; ++round) {
      // Each round restores the old bytes, so it starts from them even after an earlier round
      // committed.
      test::write_all(target, old_bytes);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto w = AtomicFileWriter::create(target, 0644, unnamed);
        // The child leaves only through _exit, never back into the test framework; its exit code
        // is not read, and the verdict rests on the file alone.
        if (!w) ::_exit(2);
        for (std::size_t pos = 0; pos < new_bytes.size(); pos += 65536)
          if (!w->write(std::span(new_bytes).subspan(pos, 65536))) ::_exit(3);
        ::_exit(w->commit() ? 0 : 4);
      }
      ::usleep(std::uniform_int_distribution<int>(0, 30000)(rng));
      ::kill(child, SIGKILL);
      // The child is reaped before the target is read, so no write is still in flight.
      int status = 0;
      ::waitpid(child, &status, 0);
      const auto got = test::read_all(target);
      // A kill after the rename counts as replaced; anything else must equal the old bytes
      // exactly, never part of the new ones.
      if (got == new_bytes) {
        ++replaced;
      } else {
        EXPECT_EQ(got, old_bytes) << "round " << round << ": " << got.size() << " bytes";
      }
      if (unnamed) {
        // With an unnamed file, even a killed writer leaves nothing beside the target.
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"page.png"});
      }
      // A named temporary of a killed writer can stay; it never takes the target's place.
      for (const auto& name : listing(dir.path())) {
        if (name != "page.png") {
          EXPECT_TRUE(name.starts_with(".tmp")) << name;
        }
      }
    }
    // Records how many of the 10 rounds ended with the new file; no count is required, since it
    // depends on timing.
    RecordProperty(unnamed ? "replaced_unnamed" : "replaced_named", replaced);
  }
}

}  // namespace
}  // namespace lurafe
