/*
 * Tests the page mark payloads in four ways: their exact encoded bytes, how malformed or older
 * inputs decode against expected error texts, which schema stored components accept and write, and
 * how mask signatures are built and kept current. The byte helpers build expected output from hex,
 * from floats encoded by the real writer, and from raw text. Rounding for the signature is checked
 * against a Python reference. `MaskedPage` and the `page_with` lambda build small scenes through
 * `SceneEdit`, commit them, and read the signature and segmentation state from the committed
 * snapshot.
 */
#include "scene/components/page_readers.h"
#include "scene/stored/page_components.h"

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "scene/state/edit.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"
#include "scene/stored/test_bytes.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using testing::decoded;
using testing::encoded;
using testing::hex;

// Reduces a result to "ok" or its error message, so the table cases can be compared as text.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error().message();
}

// Encodes through the real `RecordWriter`, so the expected bytes never depend on the float layout
// written out by hand.
std::vector<std::uint8_t> f64_bytes(double v) {
  std::vector<std::uint8_t> out;
  record::RecordWriter w(out);
  w.f64(v);
  return out;
}

// Concatenates the pieces in the order given.
std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint8_t> text_bytes(std::string_view t) { return {t.begin(), t.end()}; }

TEST(PageMarkRecords, Bytes) {
  // Revision 01, then 03 and the three bytes of "001", then the two f64 sizes.
  EXPECT_EQ(encoded(Page{"001", 1200, 1800}), join({hex("01 03 30 30 31"), f64_bytes(1200), f64_bytes(1800)}));
  EXPECT_EQ(encoded(NotPlaced{}), hex("01 00"));
  // Outer revision 01 and count 01, then the line's own revision 01, 03 "BAM", and 01 for `sfx`
  // true.
  EXPECT_EQ(encoded(NotPlaced{{{"BAM", true}}}), hex("01 01 01 03 42 41 4D 01"));
  // 0B is 11, the byte length of "translation", written before its text.
  EXPECT_EQ(encoded(OverAllowance{2.5, "translation"}),
            join({hex("01"), f64_bytes(2.5), hex("0B"), text_bytes("translation")}));
  // 12 and 10 are small enough to fit as single varint bytes, 0C and 0A.
  EXPECT_EQ(encoded(CheckOrder{12, 10}), hex("01 0C 0A"));
  EXPECT_EQ(encoded(FromScript{"s.txt", "d"}), join({hex("01 05"), text_bytes("s.txt"), hex("01 64")}));
  // Written at revision 2 always.
  EXPECT_EQ(encoded(ContentBlocked{"abc", true}), hex("02 03 61 62 63 01"));
  // The trailing byte carries `refunded`: 01 for true, 00 for false.
  EXPECT_EQ(encoded(ContentBlocked{"abc", false}), hex("02 03 61 62 63 00"));

  const Segmented seg{Origin::generated(Generation{producers::detection(), std::nullopt, std::nullopt}),
                      "1,2,3,4", ""};
  const auto seg_bytes = encoded(seg);
  EXPECT_EQ(seg_bytes.back(), 0u);  // the empty image hash
  // Round-trips the stamp and the empty hash unchanged.
  EXPECT_EQ(decoded<Segmented>(seg_bytes).value(), seg);

  // Each number of ToRetouch is a varint; 300 takes the two-byte form.
  EXPECT_EQ(encoded(ToRetouch{Origin::user(), {1, 2, 300, 4}}), hex("01 01 00 01 02 FB 2C 01 04"));
}

TEST(PageMarkRecords, DecodeTable) {
  struct Case {
    int type;  // 0 ContentBlocked, 1 CheckOrder, 2 NotPlaced, 3 OverAllowance, 4 Segmented, 5 FromScript, 6 ToRetouch
    std::string bytes;
    std::string result;
  };
  // Varint prefixes used below: FC with four bytes gives 4294967295, which fits a u32; FD with
  // eight bytes spelling 2^32 does not. In the NotPlaced case, FD declares a count of 2^40 lines,
  // and the expected error is a short read, not an overflow.
  const Case cases[] = {
      {0, "01 03 61 62 63", "ok"},
      {0, "02 03 61 62 63 00", "ok"},
      {0, "02 03 61 62 63", "failed to fill whole buffer"},
      {0, "02 03 61 62 63 02", "invalid byte value"},
      {0, "03 03 61 62 63 00", "Invalid revision `3` for type `ContentBlocked`"},
      {0, "FD 00 00 01 00 00 00 00 00", "doesn't fit the target integer type"},  // revision 65536
      {1, "01 0C 0A", "ok"},
      {1, "01 FC FF FF FF FF 00", "ok"},
      {1, "01 FD 00 00 00 00 01 00 00 00 00", "doesn't fit the target integer type"},
      {1, "01 00 FD 00 00 00 00 01 00 00 00", "doesn't fit the target integer type"},
      {1, "02 00 00", "Invalid revision `2` for type `CheckOrder`"},
      {2, "01 00", "ok"},
      {2, "01 01 02 00 00", "Invalid revision `2` for type `NotPlacedLine`"},
      {2, "01 01 01 00 05", "invalid byte value"},
      {2, "02 00", "Invalid revision `2` for type `NotPlaced`"},
      {2, "01 FD 00 00 00 00 00 01 00 00 01 00 00", "failed to fill whole buffer"},
      {3, "02", "Invalid revision `2` for type `OverAllowance`"},
      {3, "01 00 00 00 00", "failed to fill whole buffer"},
      {4, "02 01 00 00 00", "Invalid revision `2` for type `Segmented`"},
      {4, "01 01 02 00 00", "Invalid discriminant `2` for enum `Origin` revision `1`"},
      {5, "02 00 00", "Invalid revision `2` for type `FromScript`"},
      {5, "01 00", "failed to fill whole buffer"},
      {6, "02 01 00 00 00 00 00", "Invalid revision `2` for type `ToRetouch`"},
      {6, "01 01 00 01 02 FD 00 00 00 00 01 00 00 00 04", "doesn't fit the target integer type"},
      {6, "01 01 00 01 02 03", "failed to fill whole buffer"},
  };
  // `type` selects the decoder; each outcome is folded to text by `outcome`.
  for (const Case& c : cases) {
    const auto bytes = hex(c.bytes);
    std::string got;
    switch (c.type) {
      case 0: got = outcome(decoded<ContentBlocked>(bytes)); break;
      case 1: got = outcome(decoded<CheckOrder>(bytes)); break;
      case 2: got = outcome(decoded<NotPlaced>(bytes)); break;
      case 3: got = outcome(decoded<OverAllowance>(bytes)); break;
      case 4: got = outcome(decoded<Segmented>(bytes)); break;
      case 5: got = outcome(decoded<FromScript>(bytes)); break;
      case 6: got = outcome(decoded<ToRetouch>(bytes)); break;
    }
    if (c.result == "ok") {
      EXPECT_EQ(got, "ok") << c.bytes;
    } else {
      // Failures match by substring, so the wording around the core message may vary.
      EXPECT_NE(got.find(c.result), std::string::npos) << c.bytes << " gave " << got;
    }
  }
  // A revision 1 record has no trailing byte, and it still reads as refunded.
  EXPECT_TRUE(decoded<ContentBlocked>(hex("01 03 61 62 63"))->refunded);
  EXPECT_EQ(decoded<ContentBlocked>(hex("02 03 61 62 63 00")).value(), (ContentBlocked{"abc", false}));
  EXPECT_EQ(decoded<CheckOrder>(hex("01 0C 0A")).value(), (CheckOrder{12, 10}));
  // The FC form reaches the largest u32 exactly.
  EXPECT_EQ(decoded<CheckOrder>(hex("01 FC FF FF FF FF 00")).value(), (CheckOrder{4294967295u, 0}));
}

// Under schemas 1 and 2, both record revisions decode to the same value. Schema 3 is refused with
// a fixed message. Building writes schema 2 for `ContentBlocked` and schema 1 for `CheckOrder`.
TEST(PageMarkRecords, BlockedReadsBothRevisionsUnderBothSchemas) {
  testing::AcceptAll ctx;
  for (std::uint32_t schema : {1u, 2u}) {
    for (const char* bytes : {"01 03 61 62 63", "02 03 61 62 63 01"}) {
      auto c = *StoredComponent::create(schema, hex(bytes));
      EXPECT_EQ(decoded<kinds::ContentBlocked>(c, ctx).value(), (ContentBlocked{"abc", true})) << schema << bytes;
    }
  }
  auto c3 = *StoredComponent::create(3, hex("01 03 61 62 63"));
  EXPECT_EQ(decoded<kinds::ContentBlocked>(c3, ctx).error().message(),
            "component dev.lurafe.page.blocked has unsupported schema 3");
  // Written with schema 2.
  EXPECT_EQ(build<kinds::ContentBlocked>(ContentBlocked{"x", false}, ctx)->schema(), 2u);
  EXPECT_EQ(build<kinds::CheckOrder>(CheckOrder{1, 2}, ctx)->schema(), 1u);
}

// Halves go to the even neighbour in both signs; 2.4999 still goes down; large values print in
// full, with no exponent.
TEST(MaskSignature, WholeNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {10.0, "10"}, {10.5, "10"}, {11.5, "12"}, {40.5, "40"}, {0.5, "0"},   {1.5, "2"},
      {2.4999, "2"}, {-2.5, "-2"}, {-3.5, "-4"}, {0.0, "0"}, {1e21, "1000000000000000000000"},
      {4294967296.0, "4294967296"},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_number(c.value), c.text) << c.value;
}

// Python's "%.0f" rounds the exact binary value to a whole number, halves to even: the independent
// reference for the signature's numbers.
TEST(MaskSignature, WholeNumbersMatchAnIndependentReference) {
  // A fixed seed keeps the value set the same on every run.
  std::mt19937_64 rng(11);
  // Edge values: the smallest subnormal, the largest double, and a sum that is not exactly 0.3.
  std::vector<double> values = {0.0, 0.5, 1.5, 2.5, -0.5, 1e21, 1e22, 5e-324, 1.7976931348623157e308, 0.1 + 0.2};
  std::uniform_real_distribution<double> coords(-20000.0, 20000.0);
  for (int i = 0; i < 300; ++i) values.push_back(coords(rng));
  // Exact halves, where the rounding rule shows.
  for (int i = 0; i < 100; ++i) values.push_back(std::floor(coords(rng)) + 0.5);
  // Random bit patterns reinterpreted as doubles; only finite ones are kept.
  for (int i = 0; i < 300; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // mkstemp replaces the trailing XXXXXX in place, so `path` then names the created file.
  char path[] = "/tmp/lurafe-whole-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* in = fdopen(fd, "w");
  // "%a" writes the exact binary value in hex, so `float.fromhex` on the Python side reads back
  // the same double.
  for (double v : values) std::fprintf(in, "%a\n", v);
  std::fclose(in);
  const std::string script =
      "import sys\n"
      "for line in open(sys.argv[1]):\n"
      "    print('%.0f' % float.fromhex(line.strip()))\n";
  // The script sits inside double quotes on the shell line, so it uses only single quotes; the
  // test needs /usr/bin/python3.
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + path;
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> expected;
  std::string t;
  // Splits stdout on newlines; Python's print ends every value with one.
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c == '\n') {
      expected.push_back(std::exchange(t, {}));
    } else {
      t.push_back(static_cast<char>(c));
    }
  }
  const int status = pclose(out);
  // The file is removed before the status assertion, so a failing script does not leave it behind.
  std::remove(path);
  ASSERT_EQ(status, 0);
  // Equal counts keep `expected[i]` paired with `values[i]`.
  ASSERT_EQ(expected.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(whole_number(values[i]), expected[i]) << values[i];
}

TEST(MaskSignature, SortsBoxesAsTexts) {
  const MaskBox a{10, 20, 110, 70};
  const MaskBox b{5, 5, 15, 15};
  // Box a's text "10,…" sorts before "5,…" because '1' is below '5' as a byte.
  EXPECT_EQ(mask_signature(std::vector<MaskBox>{b, a}), "10,20,110,70;5,5,15,15");
  EXPECT_EQ(mask_signature(std::vector<MaskBox>{}), "");
  // Halves go to the even neighbour; the texts sort by bytes, so "10,…" comes before "2,…".
  EXPECT_EQ(mask_signature(std::vector<MaskBox>{{2, 3, 4, 5}, {10.5, 20, 30, 40.5}}), "10,20,30,40;2,3,4,5");
  // 0.5 rounds to the even neighbour, 0.
  EXPECT_EQ(mask_signature(std::vector<MaskBox>{{0.5, 1, 2, 3}}), "0,1,2,3");
}

// A page with two mask regions, a text region and a segmentation mark of the current signature.
struct MaskedPage {
  std::optional<SceneSnapshot> snap;
  EntityId first, second;

  // Builds one page with two mask regions and one text region, stamps a Segmented mark whose
  // signature matches those masks, and commits the edit into `snap`.
  MaskedPage() {
    using namespace testing;
    SceneState s = SceneState::empty({});
    EXPECT_TRUE(s.insert_page(eid(1), 0, page_list()));
    SceneSnapshot base = snapshot_of(s);
    SceneEdit e = base.edit();
    auto region = [&](std::string_view kind, Geometry g) {
      EntityId id = *e.create_entity(eid(1), SiblingPosition::end());
      EXPECT_TRUE(e.write_stamped<kinds::Geometry>(id, std::move(g)));
      EXPECT_TRUE(e.write_stamped<kinds::Region>(
          id, Region{Origin::user(), RegionKind::unchecked(std::string(kind)), std::nullopt}));
      return id;
    };
    // A rectangle of 10,20 with size 100×50 gives the box 10,20,110,70.
    first = region(region_kinds::kMask, Geometry::rectangle(10, 20, 100, 50));
    // Corner order does not matter: the box is the extent of the points.
    second = region(region_kinds::kMask, Geometry{Origin::user(), {{15, 5}, {5, 15}, {15, 15}, {5, 5}}});
    // The text region does not enter the signature, which lists only the two mask boxes.
    region(region_kinds::kText, Geometry::rectangle(0, 0, 1, 1));
    EXPECT_TRUE(e.write_stamped<kinds::Segmented>(eid(1), Segmented{Origin::user(), "10,20,110,70;5,5,15,15", ""}));
    snap = snapshot_of(*committed(SceneEdit::finish(std::move(e))->result()));
  }
};

// Removing either mask leaves only the other's box in the signature, and the stored mark is then
// no longer current.
TEST(MaskSignature, PageSignatureAndRemovingARegion) {
  MaskedPage p;
  EXPECT_EQ(page_mask_signature(*p.snap, testing::eid(1)).value(), "10,20,110,70;5,5,15,15");
  EXPECT_TRUE(page_is_segmented(*p.snap, testing::eid(1)).value());

  for (const EntityId& gone : {p.first, p.second}) {
    SceneEdit e = p.snap->edit();
    // Subtree removal takes the region entity together with its components.
    ASSERT_TRUE(e.remove_entity(gone, RemovalMode::Subtree));
    SceneSnapshot after = testing::snapshot_of(*testing::committed(SceneEdit::finish(std::move(e))->result()));
    const std::string sig = page_mask_signature(after, testing::eid(1)).value();
    EXPECT_NE(sig, "10,20,110,70;5,5,15,15");
    EXPECT_EQ(sig, gone == p.first ? "5,5,15,15" : "10,20,110,70");
    EXPECT_FALSE(page_is_segmented(after, testing::eid(1)).value());
  }
}

// Whether a mark is current: the stored text against the signature now, with unreadable masks false.
TEST(MaskSignature, SegmentationCurrency) {
  using namespace testing;
  // `stored` is the mark's text, or no mark at all; `mask` adds one mask region; `broken_geometry`
  // corrupts that mask after commit.
  auto page_with = [](std::optional<std::string> stored, bool mask, bool broken_geometry) {
    SceneState s = SceneState::empty({});
    EXPECT_TRUE(s.insert_page(eid(1), 0, page_list()));
    SceneEdit e = snapshot_of(s).edit();
    const EntityId text = *e.create_entity(eid(1), SiblingPosition::end());
    EXPECT_TRUE(e.write_stamped<kinds::Geometry>(text, Geometry::rectangle(0, 0, 4, 4)));
    EXPECT_TRUE(e.write_stamped<kinds::Region>(
        text, Region{Origin::user(), RegionKind::unchecked(std::string(region_kinds::kText)), std::nullopt}));
    std::optional<EntityId> masked;
    if (mask) {
      masked = *e.create_entity(eid(1), SiblingPosition::end());
      // Rounded, 1.5 gives 2, 2.5 gives 2, 11.5 gives 12 and 12.5 gives 12, so the signature is
      // "2,2,12,12".
      EXPECT_TRUE(e.write_stamped<kinds::Geometry>(*masked, Geometry::rectangle(1.5, 2.5, 10, 10)));
      EXPECT_TRUE(e.write_stamped<kinds::Region>(
          *masked, Region{Origin::user(), RegionKind::unchecked(std::string(region_kinds::kMask)), std::nullopt}));
    }
    if (stored) {
      EXPECT_TRUE(e.write_stamped<kinds::Segmented>(eid(1), Segmented{Origin::user(), *stored, ""}));
    }
    SceneState after = *committed(SceneEdit::finish(std::move(e))->result());
    if (broken_geometry) {
      // Writes the state directly, bypassing the edit, and replaces the mask's geometry with a
      // payload that does not decode.
      EXPECT_TRUE(after.insert_entity_component(*masked, keys::key(keys::kGeometry), comp("\xff")));
    }
    return snapshot_of(std::move(after));
  };
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool mask, broken;
    bool current;
  };
  const Case cases[] = {
      {"no mark", std::nullopt, false, false, false},
      {"empty signature, no mask region", "", false, false, true},
      {"empty signature, a mask region since", "", true, false, false},
      {"the signature now", "2,2,12,12", true, false, true},
      {"an older signature", "2,2,12,13", true, false, false},
      {"masks that cannot be read", "2,2,12,12", true, true, false},
  };
  for (const Case& c : cases) {
    const SceneSnapshot snap = page_with(c.stored, c.mask, c.broken);
    const auto current = page_is_segmented(snap, eid(1));
    // Currency never errors here; a reading failure would fail with the case name.
    ASSERT_TRUE(current) << c.name << ": " << current.error().message();
    EXPECT_EQ(*current, c.current) << c.name;
  }
  // Unreadable masks make currency false, while the signature call returns the error.
  EXPECT_FALSE(page_mask_signature(page_with("", true, true), eid(1))) << "the signature itself passes the error on";
}

}  // namespace
}  // namespace lurafe::scene
