/*
 * Tests state files end to end through temporary folders: a 114-byte file checked byte by byte and
 * against an external header script and b3sum, the order and texts of read errors, blob ordering,
 * a huge blob count, in-memory rewriting of legacy files, refusal of non-regular files, and byte
 * equality between StateFileBuilder and encode_state_file. The header helper builds files with any
 * magic, version and length but always the right digest, so each case reaches the check it
 * targets. Files are written with testing::write_all, then read back through read_state_file or
 * decode_state_file.
 */
#include "storage/state_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "storage/test_support.h"

namespace lurafe::storage {
namespace {

using testing::TempDir;

// Fixed document and revision 0; scene byte i is i * 7 modulo 256, so different scene sizes give
// different contents.
StoredState sample(std::size_t scene_size, std::vector<BlobId> blobs = {}) {
  StoredState s;
  s.document = DocumentId(*parse_uuid("01890a5d-ac96-774b-bcce-b302099a8057"));
  s.revision = Revision(0);
  s.blobs = std::move(blobs);
  std::vector<std::uint8_t> scene(scene_size);
  for (std::size_t i = 0; i < scene_size; ++i) scene[i] = static_cast<std::uint8_t>(i * 7);
  s.scene = Bytes::from_vector(std::move(scene));
  return s;
}

// Builds the path of a helper tool under the source tree's tests/tools folder.
std::string script(const char* name) { return std::string(LURAFE_SOURCE_DIR) + "/tests/tools/" + name; }

TEST(StateFile, NewProjectExampleIs114Bytes) {
  TempDir dir;
  const StoredState state = sample(40);
  ASSERT_TRUE(write_state_file(dir.path(), StateSlot::A, state));
  const auto path = dir.path() / "state-a.luf";
  const auto file = testing::read_all(path);
  // 52 header bytes plus a 62-byte payload: 1 + 1 + 16 + 2 + 1 + 1 + 40 = 62.
  ASSERT_EQ(file.size(), 114u);
  // Payload: 01, 01 + 16 document bytes, 01 00, 00 blobs, 28 = 40 scene bytes.
  const std::vector<std::uint8_t> head(file.begin() + 52, file.begin() + 74);
  std::vector<std::uint8_t> expect = {0x01, 0x01};
  expect.insert(expect.end(), state.document.bytes().begin(), state.document.bytes().end());
  expect.insert(expect.end(), {0x01, 0x00, 0x00, 0x28});
  EXPECT_EQ(head, expect);

  const auto fields = nlohmann::json::parse(testing::run("/usr/bin/python3 " + script("state_header.py") + " " + path.string()));
  EXPECT_EQ(fields["magic"], "LUFSTATE");
  EXPECT_EQ(fields["version"], 1);
  EXPECT_EQ(fields["length"], 62);
  EXPECT_EQ(fields["file_size"], 114);
  EXPECT_EQ(fields["document"], to_hex(state.document.bytes()));
  // b3sum hashes everything from byte 53 on (tail counts from 1), that is, the payload alone.
  const std::string b3 = testing::run("tail -c +53 " + path.string() + " | b3sum --no-names");
  EXPECT_EQ(b3.substr(0, 64), fields["digest"].get<std::string>());

  auto back = read_state_file(dir.path(), StateSlot::A);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, state);
  // Writing slot A never touches slot B.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state-b.luf"));
  auto absent = read_state_file(dir.path(), StateSlot::B);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

std::vector<std::uint8_t> header(std::string_view magic, std::uint32_t version, std::uint64_t length,
                                 std::span<const std::uint8_t> payload) {
  // Writes fields in host order like encode_state_file, with the digest computed over the given
  // payload whatever the length field says.
  std::vector<std::uint8_t> f(52);
  std::memcpy(f.data(), magic.data(), 8);
  std::memcpy(f.data() + 8, &version, 4);
  std::memcpy(f.data() + 12, &length, 8);
  const Digest32 d = Blake3::digest(payload);
  std::memcpy(f.data() + 20, d.data(), 32);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

TEST(StateFile, ReadChecksInTheirOrder) {
  const auto good = *encode_state_file(sample(40));
  std::vector<std::uint8_t> payload(good.begin() + 52, good.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  // Byte 60 lies in the payload's document ID, and byte 25 lies in the stored digest.
  std::vector<std::uint8_t> flipped_payload = good;
  flipped_payload[60] ^= 1;
  std::vector<std::uint8_t> flipped_digest = good;
  flipped_digest[25] ^= 0x80;
  // Version 2 with a wrong length must report the version, since the version is checked before the
  // length.
  std::vector<std::uint8_t> bad_length_v2 = header("LUFSTATE", 2, 999, payload);
  std::vector<std::uint8_t> extra = payload;
  extra.push_back(0xAB);
  // Traced through the reader: ten bytes are short of a header; a length one less than the payload
  // breaks the size match; 0x20000001 exceeds the cap; an empty payload passes the header and
  // digest checks, then fails in the record decoder with this text.
  const std::vector<Case> cases = {
      {"ten bytes", std::vector<std::uint8_t>(10, 'L'), "not a Lurafe project"},
      {"foreign magic", header("NOTSTATE", 1, payload.size(), payload), "not a Lurafe project"},
      {"version 2 with wrong length", bad_length_v2, "unsupported Lurafe project format 2"},
      {"length too small", header("LUFSTATE", 1, payload.size() - 1, payload), "invalid storage data: state length is invalid"},
      {"length over the cap", header("LUFSTATE", 1, 0x20000001, payload), "invalid storage data: state length is invalid"},
      {"flipped payload", flipped_payload, "invalid storage data: state checksum mismatch"},
      {"flipped digest", flipped_digest, "invalid storage data: state checksum mismatch"},
      {"empty payload", header("LUFSTATE", 1, 0, {}), "An IO error occured: failed to fill whole buffer"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::write_all(dir.path() / "state-b.luf", c.file);
    auto r = read_state_file(dir.path(), StateSlot::B);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // Bytes after the scene, covered by length and digest, are ignored.
  testing::write_all(dir.path() / "state-b.luf", header("LUFSTATE", 1, extra.size(), extra));
  auto r = read_state_file(dir.path(), StateSlot::B);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->scene.size(), 40u);
}

TEST(StateFile, BlobIdsMustBeSortedAndUnique) {
  const BlobId a = BlobId::digest_of(std::vector<std::uint8_t>{1});
  const BlobId b = BlobId::digest_of(std::vector<std::uint8_t>{2});
  // Whatever order the two digests have, lo and hi are ordered.
  const BlobId lo = std::min(a, b), hi = std::max(a, b);
  EXPECT_TRUE(validate_stored_state(sample(1, {})));
  EXPECT_TRUE(validate_stored_state(sample(1, {hi})));
  EXPECT_TRUE(validate_stored_state(sample(1, {lo, hi})));
  // A swapped pair and a duplicate pair, the two ways strict ordering fails.
  for (auto ids : {std::vector<BlobId>{hi, lo}, std::vector<BlobId>{lo, lo}}) {
    auto v = validate_stored_state(sample(1, ids));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "invalid storage data: state blob IDs are not sorted and unique");
    TempDir dir;
    EXPECT_FALSE(write_state_file(dir.path(), StateSlot::A, sample(1, ids)));
    // The writer refuses before publishing, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state-a.luf"));
    // The reader refuses them too, though the file is otherwise sound.
    StoredState s = sample(1, ids);
    auto payload = encode_stored_state(s);
    // encode_stored_state does not validate, so a file with bad blob order but valid header and
    // digest can be made.
    testing::write_all(dir.path() / "state-a.luf", header("LUFSTATE", 1, payload.size(), payload));
    auto r = read_state_file(dir.path(), StateSlot::A);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid storage data: state blob IDs are not sorted and unique");
  }
}

TEST(StateFile, HugeCountsFailWithoutAllocating) {
  // A blob count of 2^40 with a few bytes left.
  std::vector<std::uint8_t> payload = {0x01, 0x01};
  payload.insert(payload.end(), 16, 0x11);
  // After the prefix, a one-byte revision and two leftover bytes follow the huge count, far too
  // few for that many blobs.
  payload.insert(payload.end(), {0x01, 0x00, 0xFD, 0, 0, 0, 0, 0, 1, 0, 0, 0x01, 0x02});
  TempDir dir;
  testing::write_all(dir.path() / "state-a.luf", header("LUFSTATE", 1, payload.size(), payload));
  auto r = read_state_file(dir.path(), StateSlot::A);
  ASSERT_FALSE(r);
  // Only the error kind is checked: the record decoder must fail rather than try to allocate space
  // for the count.
  EXPECT_EQ(r.error().kind(), StorageError::Kind::Codec);
}

TEST(StateFile, LegacyFilesAreRewrittenInMemoryOnly) {
  // Three legacy prefixes, two of them adjacent, to show scanning resumes right after each
  // replacement.
  const std::string_view scene = "..dev.qovemi.text.source..dev.qovemi.dev.qovemi.";
  StoredState s = sample(0);
  s.scene = Bytes::copy_of(scene);
  auto payload = encode_stored_state(s);
  TempDir dir;
  testing::write_all(dir.path() / "state-a.luf", header("QVMSTATE", 1, payload.size(), payload));
  // Slot B holds the same payload under the current magic and must come back unchanged.
  testing::write_all(dir.path() / "state-b.luf", header("LUFSTATE", 1, payload.size(), payload));
  auto legacy = read_state_file(dir.path(), StateSlot::A);
  ASSERT_TRUE(legacy) << legacy.error().message();
  EXPECT_EQ((*legacy)->scene.as_string_view(), "..dev.lurafe.text.source..dev.lurafe.dev.lurafe.");
  auto current = read_state_file(dir.path(), StateSlot::B);
  ASSERT_TRUE(current);
  EXPECT_EQ((*current)->scene.as_string_view(), scene);
  // The file keeps its legacy magic until the next save writes the other slot.
  EXPECT_EQ(testing::read_all(dir.path() / "state-a.luf")[0], 'Q');

  std::vector<std::uint8_t> tiny = {'d', 'e', 'v'};
  // Three bytes are shorter than the prefix, so the function returns at once.
  rewrite_legacy_prefix(tiny);
  EXPECT_EQ(tiny, (std::vector<std::uint8_t>{'d', 'e', 'v'}));
}

// Anything but a regular file in place of a state file is refused at once, naming the file: a pipe
// without a writer would otherwise block the open forever, a device would be read without end.
TEST(StateFile, RefusesEverythingButARegularFile) {
  TempDir dir;
  namespace fs = std::filesystem;
  const fs::path fifo = dir.path() / "fifo";
  // The fifo is made once, outside the cases, so the "link to a pipe" case has a target.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to a pipe", [&](const fs::path& p) { fs::create_symlink(fifo, p); }},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir.path() / c.what;
    fs::create_directories(folder);
    // Each case gets its own folder, so the made object sits at that folder's state-a.luf.
    c.make(folder / "state-a.luf");
    auto r = read_state_file(folder, StateSlot::A);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(),
              "not a regular file at path \"" + (folder / "state-a.luf").string() + "\"")
        << c.what;
  }
}

// The builder's file against encode_state_file's, for scenes appended in pieces of every size (across
// the hashing blocks), with and without blobs; it refuses what the encoder refuses, with its texts.
TEST(StateFile, BuilderWritesTheEncodersBytes) {
  std::vector<BlobId> blobs;
  for (std::uint8_t i = 0; i < 40; ++i) blobs.push_back(BlobId::digest_of(std::vector<std::uint8_t>{i}));
  std::sort(blobs.begin(), blobs.end());
  // 65536 is exactly one hashing block and 300001 spans several; odd sizes also carry 40 sorted
  // blobs.
  for (std::size_t scene_size : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{65'536},
                                 std::size_t{300'001}}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{70'000}}) {
      // Skips one-byte pieces for large scenes, which would only add run time.
      if (scene_size > 5000 && piece == 1) continue;
      StoredState state = sample(scene_size, scene_size % 2 ? blobs : std::vector<BlobId>{});
      // A revision that varies with the scene size, so the revision's encoding varies too.
      state.revision = Revision(scene_size + 3);
      auto builder = StateFileBuilder::begin(state.document, state.revision, state.blobs, scene_size);
      ASSERT_TRUE(builder);
      // The last piece is cut short so exactly scene_size bytes are appended, as finish demands.
      for (std::size_t at = 0; at < scene_size; at += piece)
        builder->append(state.scene.span().subspan(at, std::min(piece, scene_size - at)));
      const StateFileImage image = std::move(*builder).finish();
      EXPECT_EQ(image.file.span().size(), encode_state_file(state)->size());
      ASSERT_TRUE(std::equal(image.file.begin(), image.file.end(), encode_state_file(state)->begin()))
          << scene_size << " in pieces of " << piece;
      EXPECT_EQ(image.state, state);
      // An empty scene is excluded, since a zero-length slice may not refer to the file's storage.
      EXPECT_TRUE(image.state.scene.empty() || image.state.scene.shares_storage_with(image.file));
      auto decoded = decode_state_file(image.file.span());
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, state);
    }
  }
  const BlobId a = BlobId::digest_of(std::vector<std::uint8_t>{1});
  auto unsorted = StateFileBuilder::begin(sample(0).document, Revision(1), {a, a}, 10);
  ASSERT_FALSE(unsorted);
  EXPECT_EQ(unsorted.error().message(), "invalid storage data: state blob IDs are not sorted and unique");
  // Sizes alone decide, before anything is allocated.
  auto huge = StateFileBuilder::begin(sample(0).document, Revision(1), {}, kMaxScenePayloadLen + 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "invalid storage data: scene payload exceeds the maximum size");
  // A scene exactly at the cap passes its own check, but the head bytes push the payload past the
  // equal payload cap.
  auto too_long = StateFileBuilder::begin(sample(0).document, Revision(1), {a}, kMaxScenePayloadLen);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "invalid storage data: state exceeds the maximum encoded size");
}

}  // namespace
}  // namespace lurafe::storage
