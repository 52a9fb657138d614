/*
 * Exercises the blob layer against the real filesystem. Published blobs are read back on both
 * sides of the mapping threshold, and their names are checked against an external BLAKE3 tool.
 * publish_file is checked for replacement, for a path without a parent, and for a write cut short
 * by a file size limit. Further tests cover which leftover temporaries are recognised and removed,
 * the refusal of non-regular files, lock exclusion within this process and against the flock tool,
 * and the point where write_missing_blobs stops. Each test uses its own TempDir.
 */
#include "storage/blobs.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include <gtest/gtest.h>

#include "storage/blob_view.h"
#include "storage/test_support.h"

namespace lurafe::storage {
namespace {

using testing::TempDir;

// The same size and seed always give the same bytes, so a failure at one size reproduces; each
// byte is the low eight bits of one 32-bit Mersenne Twister draw.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

TEST(StorageBlobs, ReadBackAcrossTheMappingThreshold) {
  TempDir dir;
  // 0 and 1 take the empty and heap reads, kMmapThreshold - 1 the largest heap read, and
  // kMmapThreshold and kMmapThreshold + 7 the mapped read; seeding with the size makes each case's
  // bytes differ.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kMmapThreshold - 1, kMmapThreshold, kMmapThreshold + 7}) {
    const auto data = random_bytes(size, static_cast<unsigned>(size));
    const BlobId id = BlobId::digest_of(data);
    const auto path = blob_path(dir.path(), id);
    // The two-digit subfolder does not exist yet in a fresh TempDir, so publish_file has to create
    // it.
    ASSERT_TRUE(publish_file(path, data)) << size;
    // The file name is what an independent BLAKE3 tool says about the bytes.
    const std::string b3 = testing::run("b3sum --no-names " + path.string());
    // With --no-names b3sum prints the 64 hex digits and a line end; substr keeps only the digits.
    EXPECT_EQ(b3.substr(0, 64), id.to_string()) << size;
    EXPECT_EQ(path.filename().string(), id.to_string());
    // The parent folder is named by the id's first two hex digits, matching the <2 hex>/<64 hex>
    // layout.
    EXPECT_EQ(path.parent_path().filename().string(), id.to_string().substr(0, 2));
    auto read = read_blob_file(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->size(), size);
    // The size is checked first, so std::equal over data's range never runs past the end of read;
    // for size 0 it compares nothing.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read->begin()));
  }
  EXPECT_FALSE(testing::has_temp_files(dir.path()));
}

// Pins the digest of zero bytes, the name under which an empty blob would be stored.
TEST(StorageBlobs, EmptyBlobIsTheDigestOfNothing) {
  EXPECT_EQ(BlobId::digest_of({}).to_string(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(StorageBlobs, PublishReplacesAndLeavesNoTemporary) {
  TempDir dir;
  // Neither "deep" nor "er" exists, so this also checks that missing parent folders are created.
  const auto target = dir.path() / "deep" / "er" / "file";
  ASSERT_TRUE(publish_file(target, std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(publish_file(target, std::vector<std::uint8_t>{9}));
  // Replacing three bytes with one leaves exactly one byte: nothing of the old content survives
  // past the new length.
  EXPECT_EQ(testing::read_all(target), std::vector<std::uint8_t>{9});
  EXPECT_FALSE(testing::has_temp_files(dir.path()));
  // A bare relative name has an empty parent_path, so there is no folder for the temporary; it is
  // refused as invalid data.
  auto bad = publish_file("no-parent", std::vector<std::uint8_t>{1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid storage data: published path has no parent");
}

// A write that fails half way (file size limit in a child) keeps the old file and leaves no temporary.
TEST(StorageBlobs, FailedPublishKeepsTheOldFile) {
  TempDir dir;
  const auto target = dir.path() / "state";
  const std::vector<std::uint8_t> old(1000, 7);
  ASSERT_TRUE(publish_file(target, old));
  // The size limit is set only in a child, so the test process itself keeps writing normally.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 100,000-byte temporary runs past 4096 bytes; the 1000-byte original was already written
    // by the parent.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = publish_file(target, std::vector<std::uint8_t>(100'000, 1));
    // Exit codes: 0 means the publish wrongly succeeded, 4 a wrong error kind, 5 a message without
    // the target path, 3 the expected failure.
    if (r) ::_exit(0);
    if (r.error().kind() != StorageError::Kind::Io) ::_exit(4);
    // The error names the file being replaced, not only the temporary beside it.
    const std::string m = r.error().message();
    ::_exit(m.find("File too large at path \"" + target.string() + "\"") != std::string::npos ? 3 : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The old 1000 bytes of 7 are intact and the failed temporary was removed.
  EXPECT_EQ(testing::read_all(target), old);
  EXPECT_FALSE(testing::has_temp_files(dir.path()));
}

// Temporaries of every writer into a project folder, and nothing else.
TEST(StorageBlobs, LeftoverTemporaryNames) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {".tmpAb3xYz", true},
      {".tmp000000", true},
      {"summary.0123456789ab.tmp", true},
      {"cover-0190a3f0-0000-7000-8000-000000000001.0123456789ab.tmp", true},
      {".tmpAb3xY", false},                   // too short
      {".tmpAb3xYz1", false},                 // too long
      {".tmpAb-xYz", false},                  // not of the alphabet
      {"summary.0123456789AB.tmp", false},    // upper-case hex is not written
      {"summary.0123456789a.tmp", false},     // 11 digits
      {"summary.json", false},
      {"summary.json.0123456789ab.tmp", false},
      {"notes.0123456789ab.tmp", false},
      {"cover-.0123456789ab.tmp", false},
      {"cover-x.webp", false},
      {"state-a.luf", false},
      {"project.lock", false},
      {"mine.tmp", false},
  };
  // The name is streamed on failure, so the failing case is identified.
  for (const Case& c : cases) EXPECT_EQ(is_leftover_temporary(c.name), c.ours) << c.name;
}

TEST(StorageBlobs, RemovesOnlyOurLeftovers) {
  TempDir dir;
  const auto folder = dir.path() / "p.lurafe";
  const auto blobs = folder / "blobs" / "ab";
  std::filesystem::create_directories(blobs);
  std::filesystem::create_directories(folder / "other");
  // Four matching regular files, three in the project folder and one in a blob subfolder.
  for (const auto& p : {folder / ".tmpAAAAAA", folder / "summary.00112233aabb.tmp",
                        folder / "cover-01.00112233aabb.tmp", blobs / ".tmpBBBBBB"})
    testing::write_all(p, std::vector<std::uint8_t>{1});
  // Near misses, a matching name inside a folder that is not a blob folder, and a real blob file,
  // all of which must survive.
  const std::vector<std::filesystem::path> kept = {
      folder / "state-a.luf", folder / "summary.json", folder / "keep.tmp", folder / "other" / ".tmpCCCCCC",
      blobs / ("ab" + std::string(62, '0'))};
  for (const auto& p : kept) testing::write_all(p, std::vector<std::uint8_t>{2});
  std::filesystem::create_directories(folder / ".tmpDDDDDD");  // a folder of that name is not ours
  // Exactly the four written above; neither the ".tmpDDDDDD" folder nor other/.tmpCCCCCC is
  // counted.
  EXPECT_EQ(remove_leftover_temporaries(folder), 4u);
  EXPECT_FALSE(testing::has_temp_files(folder / "blobs"));
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".tmpDDDDDD"));
  // A folder that does not exist gives zero rather than a failure.
  EXPECT_EQ(remove_leftover_temporaries(dir.path() / "missing"), 0u);
}

// A pipe in place of a blob is refused at once instead of waiting for a writer.
TEST(StorageBlobs, ReadsOnlyRegularBlobFiles) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto r = read_blob_file(fifo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not a regular file at path \"" + fifo.string() + "\"");
  // A folder is refused as well; only the wording is checked here.
  auto d = read_blob_file(dir.path());
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("not a regular file"), std::string::npos);
}

TEST(StorageBlobs, LockExcludesSecondOpenerAndOtherProcesses) {
  TempDir dir;
  {
    auto first = ProjectHandle::acquire(dir.path());
    ASSERT_TRUE(first);
    // The first handle is still alive, so a second acquire in the same process fails at once.
    auto second = ProjectHandle::acquire(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "project is already open for writing");
    int status = 0;
    // flock -n exits non-zero when it cannot take the lock immediately, which shows another
    // process is excluded too.
    testing::run("flock -n " + (dir.path() / "project.lock").string() + " true", &status);
    EXPECT_NE(status, 0);
  }
  int status = 0;
  // At the end of the scope above, first is destroyed and the lock is released.
  testing::run("flock -n " + (dir.path() / "project.lock").string() + " true", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ProjectHandle::acquire(dir.path()));
  // project.lock stays empty: acquiring never writes into it.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "project.lock"), 0u);
}

TEST(StorageBlobs, WriteMissingBlobsStopsAtTheLowestMissingId) {
  TempDir dir;
  std::vector<std::pair<BlobId, Bytes>> blobs;
  for (unsigned i = 0; i < 6; ++i) {
    auto data = random_bytes(10 + i, i);
    blobs.emplace_back(BlobId::digest_of(data), Bytes::from_vector(data));
  }
  // Sorting makes index order equal to id order, so blobs[2] is the lowest id that has neither
  // pending bytes nor a file.
  std::sort(blobs.begin(), blobs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<BlobId> ids;
  PendingBlobs pending;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    ids.push_back(blobs[i].first);
    if (i != 2 && i != 4) pending.emplace(blobs[i].first, blobs[i].second);
  }
  // Ids 0 and 1 are written and 2 fails. Ids 3 and 5 are pending but are never written, because
  // the writing stops at 2.
  auto r = write_missing_blobs(dir.path(), BlobSet::from_ids(ids), pending);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("blob {} was not found", blobs[2].first));
  for (std::size_t i = 0; i < blobs.size(); ++i)
    EXPECT_EQ(std::filesystem::exists(blob_path(dir.path(), blobs[i].first)), i < 2) << i;
  // All present: nothing to write, even without pending bytes.
  ASSERT_TRUE(write_missing_blobs(dir.path(), BlobSet::from_ids({ids[0], ids[1]}), {}));
  // Blobs vouched for as present are not tested again; the others still are, in order.
  const std::vector<BlobId> vouched = {ids[2], ids[4]};
  // The vouched ids 2 and 4 are skipped, so 3 and 5 get written and the call succeeds even though
  // neither vouched blob exists.
  ASSERT_TRUE(write_missing_blobs(dir.path(), BlobSet::from_ids(ids), pending, vouched));
  for (std::size_t i = 0; i < blobs.size(); ++i)
    EXPECT_EQ(std::filesystem::exists(blob_path(dir.path(), blobs[i].first)), i != 2 && i != 4) << i;
  const std::vector<BlobId> only_four = {ids[4]};
  // Vouching for 4 alone leaves 2 to be tested, and the call fails there again.
  r = write_missing_blobs(dir.path(), BlobSet::from_ids(ids), pending, only_four);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("blob {} was not found", blobs[2].first));
}

}  // namespace
}  // namespace lurafe::storage
