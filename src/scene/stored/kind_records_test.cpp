// Every one of the 31 component kinds: random valid values survive encode -> decode unchanged, the
// stored form has the kind's written schema, and only the accepted schemas read back.
#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "scene/stored/test_bytes.h"
#include "scene/test_support.h"
#include "scene/stored/typed_cache.h"

namespace lurafe::scene {
namespace {

using Rng = std::mt19937_64;

// Tag carries only a type, so gen can be overloaded per payload type and chosen as gen(rng,
// Tag<T>{}).
template <class T>
struct Tag {};

// Returns a value in [0, n). n must be positive.
int below(Rng& r, int n) { return static_cast<int>(r() % static_cast<std::uint64_t>(n)); }
bool coin(Rng& r) { return (r() & 1) != 0; }
// Values from 0 to 1 in steps of 0.001; for example, 437 gives 0.437f.
float unit(Rng& r) { return static_cast<float>(below(r, 1001)) / 1000.0f; }
double coord(Rng& r) { return static_cast<double>(static_cast<std::int64_t>(r() % 2000001) - 1000000) / 8.0; }
std::uint32_t u32(Rng& r) {
  // Mostly small numbers, sometimes near the top, so every varint width shows up.
  switch (below(r, 4)) {
    case 0: return static_cast<std::uint32_t>(below(r, 251));
    case 1: return static_cast<std::uint32_t>(below(r, 65536));
    // These are the three largest values, from 0xFFFFFFFF down to 0xFFFFFFFD.
    case 2: return 0xFFFFFFFFu - static_cast<std::uint32_t>(below(r, 3));
    default: return static_cast<std::uint32_t>(r());
  }
}

std::string text(Rng& r, int max_len = 12) {
  // max_len counts pieces, not bytes, and several pieces are multi-byte escapes, so byte lengths
  // vary well beyond the piece count.
  static const char* const kPieces[] = {"a", "Z", "7", " ", "-", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
  std::string s;
  const int n = below(r, max_len + 1);
  for (int i = 0; i < n; ++i) s += kPieces[below(r, 8)];
  return s;
}

std::string dotted(Rng& r) {
  static const char* const kIds[] = {"dev.lurafe.a", "x.y", "A-b.c_d", "dev.lurafe.region.text", "k.1.2"};
  return kIds[below(r, 5)];
}

LanguageTag tag(Rng& r) {
  static const char* const kTags[] = {"ja", "en", "zh-Hant", "pt-BR", "de"};
  return LanguageTag{kTags[below(r, 5)]};
}

Origin origin(Rng& r) {
  if (coin(r)) return Origin::user();
  // Producer ids go through unchecked, and metadata and confidence are each set on a coin toss.
  Generation g{ProducerId::unchecked(dotted(r)), std::nullopt, std::nullopt};
  if (coin(r)) g.metadata = text(r);
  if (coin(r)) g.confidence = unit(r);
  return Origin::generated(std::move(g));
}

Point point(Rng& r) { return Point{coord(r), coord(r)}; }

// --- one generator per payload type

Project gen(Rng& r, Tag<Project>) {
  Project p;
  if (coin(r)) p.source_language = tag(r);
  std::set<std::string> seen;
  for (int i = below(r, 4); i > 0; --i) {
    LanguageTag t = tag(r);
    // A tag drawn twice is dropped, so editions stay unique and number at most three.
    if (seen.insert(t.text).second) p.editions.push_back(std::move(t));
  }
  return p;
}
ProjectModel gen(Rng& r, Tag<ProjectModel>) { return {text(r)}; }
// The context is built as a JSON object string around the random text.
ProjectContext gen(Rng& r, Tag<ProjectContext>) { return {"{\"series\":\"" + text(r) + "\"}"}; }
TranslationOrder gen(Rng& r, Tag<TranslationOrder>) { return {coin(r)}; }
ReadingDirection gen(Rng& r, Tag<ReadingDirection>) { return {coin(r)}; }
TranslatorNotes gen(Rng& r, Tag<TranslatorNotes>) { return {text(r, 40)}; }
Webtoon gen(Rng& r, Tag<Webtoon>) {
  Webtoon w;
  w.width = u32(r);
  for (int i = below(r, 4); i > 0; --i) w.slices.push_back({text(r), u32(r)});
  for (int i = below(r, 6); i > 0; --i) w.page_heights.push_back(u32(r));
  return w;
}
// Both dimensions are 1 + below(5000) / 4.0, from 1 to 1250.75 in quarter steps.
Page gen(Rng& r, Tag<Page>) { return {text(r), 1 + below(r, 5000) / 4.0, 1 + below(r, 5000) / 4.0}; }
OverAllowance gen(Rng& r, Tag<OverAllowance>) {
  static const char* const kWhat[] = {"page", "read", "translation"};
  return {coord(r), kWhat[below(r, 3)]};
}
ContentBlocked gen(Rng& r, Tag<ContentBlocked>) { return {text(r), coin(r)}; }
NotPlaced gen(Rng& r, Tag<NotPlaced>) {
  NotPlaced n;
  for (int i = below(r, 4); i > 0; --i) n.lines.push_back({text(r), coin(r)});
  return n;
}
Segmented gen(Rng& r, Tag<Segmented>) { return {origin(r), "1,2,3,4;" + text(r), coin(r) ? std::string(64, 'a') : ""}; }
CheckOrder gen(Rng& r, Tag<CheckOrder>) { return {u32(r), u32(r)}; }
FromScript gen(Rng& r, Tag<FromScript>) { return {text(r), text(r)}; }
RasterLayer gen(Rng& r, Tag<RasterLayer>) {
  return {origin(r), "L" + text(r), coin(r) ? RasterLayerKind::Paint : RasterLayerKind::Cleanup};
}
Visibility gen(Rng& r, Tag<Visibility>) { return {origin(r), coin(r), unit(r)}; }
EntityOrigin gen(Rng& r, Tag<EntityOrigin>) { return {origin(r)}; }
Group gen(Rng& r, Tag<Group>) { return {origin(r), text(r)}; }
Assets gen(Rng& r, Tag<Assets>) {
  Assets a;
  for (int i = below(r, 4); i > 0; --i) {
    Digest32 d{};
    d[0] = static_cast<std::uint8_t>(below(r, 3));  // repeats make two roles share a blob
    AssetMetadata m;
    if (coin(r)) {
      // Width and height both stay between 1 and 10000.
      m.width = 1 + u32(r) % 10000;
      m.height = 1 + u32(r) % 10000;
    }
    if (coin(r)) m.properties["k" + std::to_string(below(r, 3))] = text(r);
    // Roles come from five names, and a repeated role overwrites the earlier entry, so there can
    // be fewer entries than draws.
    a.entries["role-" + std::to_string(below(r, 5))] = Asset{origin(r), BlobId(d), "image/png", std::move(m)};
  }
  return a;
}
TextRecord gen(Rng& r, Tag<TextRecord>) {
  TextRecord t{text(r, 30), origin(r), std::nullopt};
  if (coin(r)) t.language = tag(r);
  return t;
}
TextRole gen(Rng& r, Tag<TextRole>) { return {origin(r), "dev.lurafe.text." + std::string(coin(r) ? "dialogue" : "sfx")}; }
TextContent gen(Rng& r, Tag<TextContent>) { return {origin(r)}; }
TextGroup gen(Rng& r, Tag<TextGroup>) { return {tag(r)}; }
Typography gen(Rng& r, Tag<Typography>) {
  Typography t;
  t.origin = origin(r);
  if (coin(r)) t.preferred_font = text(r);
  if (coin(r)) t.font_weight = static_cast<std::uint16_t>(1 + below(r, 1000));
  if (coin(r)) t.font_style = static_cast<FontStyle>(below(r, 3));
  if (coin(r)) t.size = 0.5f + unit(r) * 100;
  // auto_fit is forced true when no size was chosen; when a size exists it is a coin toss.
  t.auto_fit = !t.size || coin(r);
  if (coin(r)) t.color = Color{1, 2, 3, static_cast<std::uint8_t>(below(r, 256))};
  if (coin(r)) t.stroke_color = Color{9, 8, 7, 6};
  if (coin(r)) t.stroke_width = unit(r) * 4;
  if (coin(r)) t.alignment = static_cast<TextAlignment>(below(r, 4));
  if (coin(r)) t.writing_mode = static_cast<WritingMode>(below(r, 2));
  for (int i = below(r, 3); i > 0; --i) t.extensions[dotted(r)] = text(r);
  // Line height falls in 0.001 to 19.001 and letter spacing in -1 to 10.
  if (coin(r)) t.line_height = 0.001f + unit(r) * 19;
  if (coin(r)) t.letter_spacing = -1.0f + unit(r) * 11;
  return t;
}
TextLayout gen(Rng& r, Tag<TextLayout>) {
  TextLayout l{origin(r), coin(r) ? TextLayoutKind::Paragraph : TextLayoutKind::Point, std::nullopt};
  if (coin(r)) l.angle = static_cast<float>(coord(r));
  return l;
}
Geometry gen(Rng& r, Tag<Geometry>) {
  Geometry g{origin(r), {}};
  // Each polygon has 3 to 8 points.
  for (int i = 3 + below(r, 6); i > 0; --i) g.polygon.push_back(point(r));
  return g;
}
Region gen(Rng& r, Tag<Region>) {
  Region g{origin(r), RegionKind::unchecked(dotted(r)), std::nullopt};
  if (coin(r)) g.label = text(r);
  return g;
}
OcrAnalysis gen(Rng& r, Tag<OcrAnalysis>) {
  OcrAnalysis o{origin(r), static_cast<TextDirection>(below(r, 3)), std::nullopt, {}};
  if (coin(r)) o.confidence = unit(r);
  for (int i = below(r, 3); i > 0; --i) o.quads.push_back({point(r), point(r), point(r), point(r)});
  return o;
}
DetectionAnalysis gen(Rng& r, Tag<DetectionAnalysis>) {
  DetectionAnalysis d{origin(r), {}};
  for (int i = below(r, 3); i > 0; --i) d.labels.push_back({RegionKind::unchecked(dotted(r)), unit(r)});
  return d;
}
ToRetouch gen(Rng& r, Tag<ToRetouch>) { return {origin(r), {u32(r), u32(r), u32(r), u32(r)}}; }

using AllKinds = std::tuple<
    kinds::Project, kinds::ProjectModel, kinds::ProjectContext, kinds::TranslationOrder, kinds::ReadingDirection,
    kinds::TranslatorNotes, kinds::Webtoon, kinds::Page, kinds::OverAllowance, kinds::ContentBlocked,
    kinds::NotPlaced, kinds::Segmented, kinds::CheckOrder, kinds::FromScript, kinds::RasterLayer, kinds::Visibility,
    kinds::EntityOrigin, kinds::Group, kinds::Assets, kinds::TextSource, kinds::TextTranslation, kinds::TextRole,
    kinds::TextContent, kinds::TextGroup, kinds::Typography, kinds::TextLayout, kinds::Geometry, kinds::Region,
    kinds::OcrAnalysis, kinds::DetectionAnalysis, kinds::ToRetouch>;

// For kind K, 60 random values go through the plain encoder and decoder. Each must come back equal
// and re-encode to identical bytes. It is then built into a stored component whose schema must
// equal K::kWritten, and finally read from a fresh component made from the same bytes.
template <class K>
void round_trip_kind(Rng& rng) {
  using T = typename K::Value;
  testing::AcceptAll ctx;
  SCOPED_TRACE(std::string(K::kKey));
  for (int i = 0; i < 60; ++i) {
    const T value = gen(rng, Tag<T>{});
    const std::vector<std::uint8_t> bytes = testing::encoded(value);
    auto back = testing::decoded<T>(bytes);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, value);
    ASSERT_EQ(testing::encoded(*back), bytes);

    // The stored form: the written schema, read back without the cell.
    auto built = build<K>(value, ctx);
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_EQ(built->schema(), K::kWritten);
    // The fresh component is created from raw bytes, so decoded<K> must decode them rather than
    // reuse a value held by the built one.
    auto fresh = StoredComponent::create(built->schema(), bytes, {}, K::blobs(value));
    ASSERT_TRUE(fresh);
    auto read = decoded<K>(*fresh, ctx);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(*read, value);
  }
  // Schemas: 1 up to the written one read; 0 and the next do not.
  const T value = gen(rng, Tag<T>{});
  // Schemas run from 0 through kWritten + 1. For kWritten 2 that is 0, 1, 2 and 3: 1 and 2 read,
  // while 0 and 3 are refused with the unsupported-schema message.
  for (std::uint32_t schema = 0; schema <= K::kWritten + 1; ++schema) {
    auto c = *StoredComponent::create(schema, testing::encoded(value), {}, K::blobs(value));
    auto read = decoded<K>(c, ctx);
    if (schema >= 1 && schema <= K::kWritten) {
      EXPECT_TRUE(read) << schema;
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(),
                fmt::format("component {} has unsupported schema {}", K::kKey, schema));
    }
  }
}

TEST(KindRecords, EveryKindRoundTrips) {
  Rng rng(20261215);
  // std::apply unpacks a default tuple of all kinds into a comma fold, so round_trip_kind runs
  // once per kind in tuple order, sharing one generator.
  std::apply([&](auto... k) { (round_trip_kind<decltype(k)>(rng), ...); }, AllKinds{});
}

TEST(KindRecords, TraitsCoverEveryKeyOnceWithTheirSchemas) {
  std::multiset<std::string_view> trait_keys;
  // A multiset is used so that a key listed twice appears twice, and the equality with keys::kAll
  // then fails.
  std::apply([&](auto... k) { (trait_keys.insert(decltype(k)::kKey), ...); }, AllKinds{});
  const std::multiset<std::string_view> all(std::begin(keys::kAll), std::end(keys::kAll));
  EXPECT_EQ(trait_keys, all);
  EXPECT_EQ(all.size(), 31u);

  // Schema 2 is written for exactly these three.
  std::set<std::string_view> two;
  // The fold adds a kind's key only when it writes schema 2. The ternary keeps both branches void.
  std::apply([&](auto... k) { ((decltype(k)::kWritten == 2 ? (void)two.insert(decltype(k)::kKey) : (void)0), ...); },
             AllKinds{});
  EXPECT_EQ(two, (std::set<std::string_view>{keys::kTextTypography, keys::kLayerText, keys::kPageBlocked}));

  std::set<std::uint32_t> flags;
  for (std::string_view k : keys::kAll) {
    const std::uint32_t f = component_kind_flag(k);
    EXPECT_NE(f, 0u) << k;
    flags.insert(f);
  }
  // Nonzero and 31 distinct means each known key has its own flag.
  EXPECT_EQ(flags.size(), 31u);
  EXPECT_EQ(component_kind_flag(keys::kEntityOrigin), 1u << 17);
  // A key outside keys::kAll gets flag 0.
  EXPECT_EQ(component_kind_flag("dev.lurafe.unknown"), 0u);
}

TEST(KindRecords, SourceAndTranslationAreDistinctCachedTypes) {
  testing::AcceptAll ctx;
  const TextRecord t{"hi", Origin::user(), LanguageTag{"en"}};
  auto c = *build<kinds::TextSource>(t, ctx);
  // The cell holds the record under one type; a read as the other kind decodes afresh.
  EXPECT_EQ(decoded<kinds::TextTranslation>(c, ctx).value(), t);
  // bad has both an embedded NUL in its text and an unreadable language tag. The string
  // constructor with count 3 keeps the NUL. Each kind reports a different one of the two.
  const TextRecord bad{std::string("a\0b", 3), Origin::user(), LanguageTag{"-x"}};
  auto raw = *StoredComponent::create(1, testing::encoded(bad));
  EXPECT_EQ(decoded<kinds::TextSource>(raw, ctx).error().message(), "invalid project: invalid language tag: -x");
  EXPECT_EQ(decoded<kinds::TextTranslation>(raw, ctx).error().message(),
            "invalid project: text is too large or contains NUL");
}

TEST(KindRecords, MarksWithReferencesAreRefused) {
  testing::AcceptAll ctx;
  Digest32 d{};
  // CheckOrder is given a blob reference its value does not hold, so the read refuses it with the
  // envelope message.
  auto c = *StoredComponent::create(1, testing::encoded(CheckOrder{1, 2}), {}, {BlobId(d)});
  EXPECT_EQ(decoded<kinds::CheckOrder>(c, ctx).error().message(),
            "component reference envelope does not match its decoded value: dev.lurafe.page.check-order");
  // An entity reference on a ProjectModel is refused the same way. Only the error kind is
  // compared.
  auto e = *StoredComponent::create(1, testing::encoded(ProjectModel{"m"}), {testing::eid(3)}, {});
  EXPECT_EQ(decoded<kinds::ProjectModel>(e, ctx).error().kind(), SceneError::Kind::ReferenceMismatch);
}

TEST(KindRecords, WholeStateCheckLeavesSettingsAndMarksUndecoded) {
  testing::AcceptAll ctx;
  ComponentList l;
  // Broken payloads under the settings, mark and retouch keys: decoded only when something reads them.
  for (std::string_view k : {keys::kProjectModel, keys::kPageBlocked, keys::kPageSegmented, keys::kLineToRetouch}) {
    // Each key gets schema 9 and a one-byte payload. The geometry case below shows that schema 9
    // is refused whenever it is read.
    l.put(keys::key(k), *StoredComponent::create(9, std::vector<std::uint8_t>{0xFF}));
  }
  // The whole-list check accepts the list because it does not decode these four keys.
  EXPECT_TRUE(validate_known_components(l, ctx));
  // Geometry is decoded by the whole-list check, so the same payload now fails with its schema
  // message.
  l.put(keys::key(keys::kGeometry), *StoredComponent::create(9, std::vector<std::uint8_t>{0xFF}));
  EXPECT_EQ(validate_known_components(l, ctx).error().message(),
            "component dev.lurafe.geometry has unsupported schema 9");
}

}  // namespace
}  // namespace lurafe::scene
