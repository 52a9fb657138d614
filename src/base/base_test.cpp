/*
 * Tests the base library against fixed cases and external programs. It covers Bytes slicing and
 * mapping, hex coding, error chains and saturating casts. BLAKE3 and SHA-256 are checked against
 * b3sum and sha256sum, and UUIDs are checked by Python. Atomic file replacement is tested both on
 * success and on a failure forced by a file size limit in a forked child. Small helpers write raw
 * files, run shell commands and list folders.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test_support.h"

#include "base/atomic_file.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/hex.h"
#include "base/saturate.h"
#include "base/uuid.h"

namespace lurafe {
namespace {

namespace fs = std::filesystem;

using lurafe::test::TempDir;

using lurafe::test::read_text;

// Binary mode, so every byte lands unchanged; the hash tests write binary data through this.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Runs a shell command and returns its standard output with trailing newlines and spaces removed.
// The exit status is dropped, and a failed popen gives an empty string, which the callers' length
// or content checks then reject.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// File names only, in the folder's own order; callers compare only with one-entry vectors or a
// count.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

// --- Bytes ------------------------------------------------------------------------------------------

TEST(Bytes, SlicesShareStorageAndClamp) {
  const Bytes b = Bytes::copy_of(std::string_view("hello world"));
  // The length is clamped: offset 6 of 11 bytes leaves 5, so asking for 100 gives "world",
  // pointing into b's storage.
  const Bytes s = b.slice(6, 100);
  EXPECT_EQ(s.as_string_view(), "world");
  EXPECT_TRUE(s.shares_storage_with(b));
  EXPECT_EQ(s.data(), b.data() + 6);
  // An offset equal to the size and one beyond it both give empty slices rather than an error.
  EXPECT_TRUE(b.slice(11).empty());
  EXPECT_TRUE(b.slice(50, 2).empty());
  EXPECT_EQ(b.slice(0, 5), Bytes::copy_of(std::string_view("hello")));
  const Bytes copy = b;  // NOLINT: copy shares
  EXPECT_TRUE(copy.shares_storage_with(b));
  EXPECT_TRUE(Bytes().empty());
  EXPECT_EQ(Bytes(), Bytes::from_vector({}));
}

TEST(Bytes, MapsAndReadsFiles) {
  TempDir dir;
  write_text(dir.path() / "a", "mapped contents");
  // The empty file exercises map_file's zero-length case.
  write_text(dir.path() / "empty", "");
  auto mapped = Bytes::map_file(dir.path() / "a");
  ASSERT_TRUE(mapped) << mapped.error().to_string();
  EXPECT_EQ(mapped->as_string_view(), "mapped contents");
  const Bytes tail = mapped->slice(7);
  // The mapping outlives the handle it came from.
  mapped = Bytes();
  EXPECT_EQ(tail.as_string_view(), "contents");

  auto empty = Bytes::map_file(dir.path() / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto read = Bytes::read_file(dir.path() / "a");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->as_string_view(), "mapped contents");

  auto missing = Bytes::map_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), testing::HasSubstr("No such file"));
  // dir.path() is a folder, which read_file must refuse.
  EXPECT_FALSE(Bytes::read_file(dir.path()));  // a folder is not a file
}

// --- hex, errors, saturating casts ------------------------------------------------------------------

TEST(Hex, EncodesAndDecodes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string hex;
  };
  // Includes the empty case and both letter and digit nibbles; each case is checked in both
  // directions.
  const Case cases[] = {{{}, ""}, {{0x00}, "00"}, {{0xff, 0x0a}, "ff0a"}, {{0xde, 0xad, 0xbe, 0xef}, "deadbeef"}};
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(c.bytes), c.hex);
    EXPECT_EQ(from_hex(c.hex), c.bytes);
  }
  // Decoding accepts upper case; encoding, as the table shows, gives lower case.
  EXPECT_EQ(from_hex("DEADbeef"), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  // Rejected: odd lengths ("0", "abc"), non-hex characters ("zz", "0g") and a leading space, so
  // whitespace is never skipped.
  for (std::string_view bad : {"0", "abc", "zz", "0g", " 00"}) EXPECT_FALSE(from_hex(bad)) << bad;
  std::array<std::uint8_t, 2> out{};
  // from_hex_into needs exactly two digits per buffer byte: 4 digits fill 2 bytes, while 2 or 6
  // digits fail.
  EXPECT_TRUE(from_hex_into("a1b2", out));
  EXPECT_EQ(out[1], 0xb2);
  EXPECT_FALSE(from_hex_into("a1", out));
  EXPECT_FALSE(from_hex_into("a1b2c3", out));
}

TEST(Error, RendersTheCauseChain) {
  struct Case {
    Error error;
    std::string text;
  };
  // Each context call puts its text in front, so the last one added prints first; an empty chain
  // renders as an empty string.
  const Case cases[] = {
      {Error("alone"), "alone"},
      {Error("outer", Error("inner")), "outer: inner"},
      {Error::chain({"a", "b", "c"}), "a: b: c"},
      {Error("read failed").context("open project").context("start"), "start: open project: read failed"},
      {Error::chain({}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // fmt formatting must give the same text as to_string.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
  EXPECT_EQ(Error::chain({"a", "b", "c"}).messages(), (std::vector<std::string>{"a", "b", "c"}));
  // os_error appends the system's text for the errno.
  EXPECT_THAT(os_error("open x", ENOENT).to_string(), "open x: No such file or directory");
}

TEST(Saturate, ConvertsEveryFloatSafely) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // NaN becomes 0; the infinities go to the type's limits.
  EXPECT_EQ(saturating_cast<int>(kNan), 0);
  EXPECT_EQ(saturating_cast<int>(kInf), std::numeric_limits<int>::max());
  EXPECT_EQ(saturating_cast<int>(-kInf), std::numeric_limits<int>::min());
  // Conversion truncates toward zero: 3.99 gives 3, -3.99 gives -3.
  EXPECT_EQ(saturating_cast<int>(3.99), 3);
  EXPECT_EQ(saturating_cast<int>(-3.99), -3);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0f), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(1e30), std::numeric_limits<std::int64_t>::max());
  // 4294967295.0f is not representable as a float and rounds to 4294967296, one past the uint32
  // maximum, so the cast must saturate.
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0f), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(clamp_cast<std::uint8_t>(-5), 0);
  EXPECT_EQ(clamp_cast<std::uint8_t>(1000), 255);
  // 200 from an unsigned source clamps to int8's 127, covering mixed signedness.
  EXPECT_EQ(clamp_cast<std::int8_t>(std::uint64_t{200}), 127);
  EXPECT_EQ(clamp_cast<int>(42u), 42);
}

// --- hashes against the Debian tools ----------------------------------------------------------------

TEST(Blake3, MatchesB3sumOverTheSizeTable) {
  TempDir dir;
  std::mt19937 rng(7);
  // 64 is the BLAKE3 block size and 1024 its chunk size, so sizes sit on and beside those
  // boundaries and span many chunks; the last entry is a size drawn from the seeded rng.
  const std::size_t sizes[] = {0,    1,    63,   64,    65,      1023, 1024, 1025,
                               2048, 2049, 31744, 1 << 20, rng() % 200000};
  for (std::size_t size : sizes) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    // Only the last, random-size entry gets random bytes; the rest use the i mod 251 pattern.
    if (size == sizes[std::size(sizes) - 1]) {
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    }
    const fs::path file = dir.path() / fmt::format("in-{}", size);
    write_text(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    const std::string expected = run(fmt::format("b3sum --no-names '{}'", file.string()));
    // 64 hex digits is a 32-byte digest; any other length means b3sum produced no digest.
    ASSERT_EQ(expected.size(), 64u) << "b3sum missing?";
    EXPECT_EQ(to_hex(Blake3::digest(data)), expected) << size;

    // Incremental updates in uneven pieces give the same digest.
    Blake3 h;
    std::size_t pos = 0;
    // Piece sizes grow as 1, 4, 13, 40, 121, …, each capped by what remains, so pieces straddle
    // block and chunk boundaries at uneven offsets.
    for (std::size_t step = 1; pos < size; step = step * 3 + 1) {
      const std::size_t n = std::min(step, size - pos);
      h.update(std::span(data).subspan(pos, n));
      pos += n;
    }
    // The copy is taken before finalize and must reach the same digest on its own.
    const Blake3 copy = h;
    EXPECT_EQ(to_hex(h.finalize()), expected) << size;
    EXPECT_EQ(to_hex(copy.finalize()), expected) << size;
  }
}

TEST(Sha256, MatchesSha256sum) {
  TempDir dir;
  for (std::size_t size : {0u, 3u, 64u, 1000u, 100000u}) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const fs::path file = dir.path() / "in";
    write_text(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    const std::string out = run(fmt::format("sha256sum '{}'", file.string()));
    // sha256sum prints the digest and then the file name, so only the first 64 characters are
    // compared.
    EXPECT_EQ(to_hex(Sha256::digest(data)), out.substr(0, 64)) << size;
  }
}

// --- UUIDv7 -----------------------------------------------------------------------------------------

TEST(Uuid, ManyThreadsGiveUniqueOrderedIds) {
  // 8 threads × 1250 ids = 10000 in all.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1250;
  std::vector<std::vector<Uuid>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      // Each thread fills only its own vector, so no lock is needed.
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(new_uuid_v7());
    });
  }
  for (auto& th : threads) th.join();

  TempDir dir;
  const fs::path file = dir.path() / "ids";
  {
    std::ofstream out(file);
    for (int t = 0; t < kThreads; ++t) {
      // Each line carries the thread index beside the id, keeping each thread's ids in generation
      // order.
      for (const Uuid& id : ids[t]) out << t << ' ' << uuid_to_string(id) << '\n';
    }
  }
  const std::string script = std::string(LURAFE_SOURCE_DIR) + "/testdata/base/check_uuids.py";
  // The script's whole output must be the total count, 10000; with 2>&1, any error it prints fails
  // the comparison.
  EXPECT_EQ(run(fmt::format("/usr/bin/python3 '{}' '{}' 2>&1", script, file.string())),
            std::to_string(kThreads * kPerThread));
}

TEST(Uuid, TextFormRoundTrips) {
  const Uuid id = new_uuid_v7();
  const std::string text = uuid_to_string(id);
  EXPECT_EQ(text.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, the version digit.
  EXPECT_EQ(text[14], '7');
  EXPECT_EQ(parse_uuid(text), id);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_uuid(upper), id);
  // Rejected: empty, one digit short, no hyphens, a non-hex digit and a wrong separator.
  for (std::string_view bad : {"", "0190a6f0-0000-7000-8000-00000000000", "0190a6f000007000800000000000000000",
                               "0190a6f0-0000-7000-8000-00000000000g", "0190a6f0+0000-7000-8000-000000000000"}) {
    EXPECT_FALSE(parse_uuid(bad)) << bad;
  }
}

// --- UUIDv4 -----------------------------------------------------------------------------------------

// Python's uuid module reads the version and variant; every one of the 122 random bits must take both
// values over the sample, which a fixed or badly masked byte would not.
TEST(Uuid, VersionFourIdsAreRandomWithTheirFixedBits) {
  TempDir dir;
  const fs::path file = dir.path() / "ids";
  {
    std::ofstream out(file);
    for (int i = 0; i < 2000; ++i) out << uuid_to_string(new_uuid_v4()) << '\n';
  }
  // The script prints the count only if every assert passes; {{ }} are fmt escapes for literal
  // braces. Counting from the least significant bit of u.int, bits 76–79 hold the version and
  // 62–63 the variant.
  const std::string check = fmt::format(
      "/usr/bin/python3 -c \"import sys,uuid\n"
      "ids=[uuid.UUID(l.strip()) for l in open(sys.argv[1])]\n"
      "assert all(u.version==4 and u.variant==uuid.RFC_4122 for u in ids)\n"
      "assert len(set(ids))==len(ids)\n"
      "fixed={{76,77,78,79,62,63}}\n"
      "free=[b for b in range(128) if b not in fixed]\n"
      "assert all(any(u.int>>b&1 for u in ids) and not all(u.int>>b&1 for u in ids) for b in free)\n"
      "print(len(ids))\" '{}' 2>&1",
      file.string());
  EXPECT_EQ(run(check), "2000");
  const std::string text = uuid_to_string(new_uuid_v4());
  EXPECT_EQ(text[14], '4');
  // Only lower-case hex digits and hyphens.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

// --- atomic writes ----------------------------------------------------------------------------------

TEST(AtomicFile, ReplacesTheTargetWithTheGivenMode) {
  TempDir dir;
  const fs::path target = dir.path() / "state.json";
  write_text(target, "old");
  // An empty temp_pattern takes the default name; mode 0600 must reach the file, leaving only
  // owner read and write.
  ASSERT_TRUE(write_file_atomically(target, std::string_view("new contents"), {.temp_pattern = "", .mode = 0600}));
  EXPECT_EQ(read_text(target), "new contents");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Only the target remains, so the temporary was renamed onto it.
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"state.json"});

  // A fixed name pattern with the random part.
  ASSERT_TRUE(write_file_atomically(dir.path() / "b", std::string_view("x"), {.temp_pattern = ".b-{}.partial"}));
  EXPECT_EQ(read_text(dir.path() / "b"), "x");
  // state.json and b alone: no ".b-…partial" file is left behind.
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

TEST(AtomicFile, MissingFolderIsAnError) {
  TempDir dir;
  auto r = write_file_atomically(dir.path() / "no" / "file", std::string_view("x"));
  ASSERT_FALSE(r);
  // The temporary can't be created in a missing folder, and the error must say so.
  EXPECT_THAT(r.error().to_string(), testing::HasSubstr("cannot create"));
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "data.bin";
  write_text(target, "the old contents");

  // In a child limited to 4 KiB per file, a 64 KiB write fails with EFBIG.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Unless SIGXFSZ is ignored, passing the file size limit kills the child; ignored, the write
    // fails with EFBIG and the error path runs.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    // The limit applies only in the child, so the parent's later reads and listing are unaffected.
    setrlimit(RLIMIT_FSIZE, &lim);
    const std::string big(65536, 'x');
    auto r = write_file_atomically(target, std::string_view(big));
    const bool good_error = !r && r.error().to_string().find("cannot write") != std::string::npos;
    // Exit 0 only when the write failed with a "cannot write" error; 3 for success or any other
    // error.
    _exit(good_error ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A false WIFEXITED means a signal ended the child.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(target), "the old contents");
  // The failed write left no temporary beside the target.
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"data.bin"});
}

}  // namespace
}  // namespace lurafe
