/*
 * Tests the font system against the program's built-in font set and the face files under
 * LURAFE_FONT_FACES. It checks that the stored set text parses, round-trips and matches its files
 * by size and SHA-256, and that names leading out of the fonts folder are refused. It checks that
 * a registry takes carried faces always but folder or downloaded faces only at the set's size, and
 * how resolution orders, synthesizes and caches. It also checks that prepared-resource slots are
 * shared per file, and that load_once builds one registry per set across concurrent, cancelled and
 * install-crossing callers.
 */
#include "fonts/system.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "base/hash.h"
#include "base/hex.h"
#include "fonts/carried.h"
#include "fonts/names.h"
#include "runtime/pool.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::fonts {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the command through popen and gives its standard output; the exit status is ignored, and a
// failed popen gives an empty string.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Answers the registry's computer-font questions from two maps: families give the faces of a
// family name, files give the bytes of a face path.
class FakeSource final : public SystemFontSource {
 public:
  std::map<std::string, std::vector<SystemFace>, std::less<>> families;
  std::map<std::string, FileBytes> files;
  // Counts every open_file call, including calls for unknown paths, so a test can check how often
  // a file was read.
  std::atomic<int> opened{0};

  std::vector<std::string> family_names() override {
    Strings out;
    for (const auto& [name, faces] : families) out.push_back(name);
    return out;
  }
  // Linear search with family_names_equal, so a query in other case still finds its family, as the
  // resolution tests rely on.
  std::optional<std::vector<SystemFace>> find_family(std::string_view name) override {
    for (const auto& [n, faces] : families) {
      if (family_names_equal(n, name)) return faces;
    }
    return std::nullopt;
  }
  FileBytes open_file(const std::string& path) override {
    ++opened;
    const auto it = files.find(path);
    // An unknown path gives nullptr rather than an error.
    return it == files.end() ? nullptr : it->second;
  }
};

// One family whose two faces name the same path "dejavu", which lets a test check that the file is
// read once. The bytes come from the system's DejaVu directory; when that file is absent the bytes
// are empty.
std::shared_ptr<FakeSource> dejavu_computer() {
  auto src = std::make_shared<FakeSource>();
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  src->files["dejavu"] = std::make_shared<const std::vector<std::uint8_t>>(read_all(dejavu));
  src->families["DejaVu Sans"] = {SystemFace{"dejavu", 0, 400, InstalledStyle::Normal},
                                  SystemFace{"dejavu", 0, 400, InstalledStyle::Normal}};
  return src;
}

TEST(BuiltInSet, PassesItsChecksRoundTripsAndMatchesTheFetchedFiles) {
  const std::string_view text = built_in_font_set_text();
  ASSERT_GE(text.size(), 4u);
  // The stored text ends with "}\r\n" and begins with a brace, CRLF, one space and a quote, so its
  // line ends and indent are part of what the build writes.
  EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");
  EXPECT_EQ(text.substr(0, 5), "{\r\n \"");
  auto parsed = FontSet::parse(text, is_carried_face);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, *built_in_font_set());
  // Encoding the parsed set and parsing that again must give the same set.
  auto again = FontSet::parse(parsed->encode(), is_carried_face);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *parsed);
  // The stored text is the one the build wrote.
  const auto on_disk = read_all(LURAFE_BUILTIN_INDEX);
  EXPECT_EQ(std::string(on_disk.begin(), on_disk.end()), text);

  // Sizes and digests against the files, by independent tools.
  std::size_t carried = 0;
  for (const SetFamily& family : parsed->families) {
    for (const SetFace& face : family.faces) {
      SCOPED_TRACE(face.file);
      // Carried faces are looked for under carried/, all others under catalogue/.
      const std::string path =
          std::string(LURAFE_FONT_FACES) + (face.bundled ? "/carried/" : "/catalogue/") + face.file;
      // stat -c %s prints the size and a newline, hence the appended "\n".
      EXPECT_EQ(shell("stat -c %s '" + path + "'"), std::to_string(face.bytes) + "\n");
      // sha256sum prints the digest and then the path; cut keeps only the first field.
      EXPECT_EQ(shell("sha256sum '" + path + "' | cut -d' ' -f1"), face.sha256 + "\n");
      if (face.bundled) {
        ++carried;
        const auto bytes = carried_face(face.file);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), face.bytes);
        EXPECT_EQ(to_hex(Sha256::digest(*bytes)), face.sha256);
      }
    }
  }
  // The number of carried faces the set lists equals the number of files the program carries.
  EXPECT_EQ(carried, carried_files().size());
  // carried_face wants the exact file name, so a name the program does not carry under that
  // spelling gives none.
  EXPECT_FALSE(carried_face("comicneue-regular.otf"));
}

TEST(PlainFileName, RefusesWhatLeadsElsewhere) {
  // Each refused name gives the same message form, "<name> is not a plain file name".
  for (const char* bad : {"", ".", "..", "../x.ttf", "a/b.ttf", "a\\b.ttf", "index.json", "X.ttf.part",
                          "index.json.partial"}) {
    auto r = check_plain_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), std::string(bad) + " is not a plain file name");
  }
  // A name with an embedded NUL needs the explicit length 3, since a C string would end at the
  // NUL.
  EXPECT_FALSE(check_plain_file_name(std::string_view("a\0b", 3)));
  EXPECT_TRUE(check_plain_file_name("NotoSansJP-Regular.ttf"));
  // Square brackets, as in variable-font file names, are allowed.
  EXPECT_TRUE(check_plain_file_name("PlaypenSans[wght].ttf"));
}

// A plain copy of the built-in set.
FontSet set_with_folder_faces() {
  FontSet set = *built_in_font_set();
  return set;
}

TEST(RegistryBuild, CarriedFacesAlwaysFolderFacesOnlyAtTheirSize) {
  auto set = std::make_shared<const FontSet>(set_with_folder_faces());
  // With no fonts folder, only the carried faces are registered.
  const FontRegistry bare = FontRegistry::build(set, std::nullopt);
  EXPECT_EQ(bare.registered_files().size(), carried_files().size());

  test::TempDir dir("lurafe-registry");
  const fs::path catalogue = fs::path(LURAFE_FONT_FACES) / "catalogue";
  fs::copy_file(catalogue / "PatrickHand-Regular.ttf", dir.path() / "PatrickHand-Regular.ttf");
  auto bangers = read_all(catalogue / "Bangers-Regular.ttf");
  // The file is one byte longer than the set's size for it, so the build must skip it.
  bangers.push_back(0);  // one byte too many
  std::ofstream(dir.path() / "Bangers-Regular.ttf", std::ios::binary)
      .write(reinterpret_cast<const char*>(bangers.data()), static_cast<std::streamsize>(bangers.size()));
  FontRegistry r = FontRegistry::build(set, dir.path());
  EXPECT_TRUE(r.registered_files().contains("PatrickHand-Regular.ttf"));
  EXPECT_FALSE(r.registered_files().contains("Bangers-Regular.ttf"));
  // Of the two files in the folder, exactly one is taken: Patrick Hand at its exact size.
  EXPECT_EQ(r.registered_files().size(), carried_files().size() + 1);
  EXPECT_TRUE(r.collection().has_family("patrick hand"));

  // A set whose face names a path outside the folder reads nothing there.
  FontSet evil = *set;
  // The name leads out of the folder and back into it, to the copied Patrick Hand file. So the
  // family's absence shows the name itself was refused, not a file missing. This relies on the
  // set's third family being Patrick Hand's.
  evil.families[2].faces[0].file = "../" + dir.path().filename().string() + "/PatrickHand-Regular.ttf";
  FontRegistry e = FontRegistry::build(std::make_shared<const FontSet>(evil), dir.path());
  EXPECT_FALSE(e.collection().has_family("Patrick Hand"));
}

// Three refusals are checked in order: a name not in the set, a wrong size, and zeros of the right
// size. Then a successful add is checked against the cache.
TEST(RegistryAdd, DownloadedFaceChecksAndEmptiesTheCache) {
  auto set = built_in_font_set();
  FontRegistry r = FontRegistry::build(set, std::nullopt);
  auto bytes = read_all(fs::path(LURAFE_FONT_FACES) / "catalogue" / "Bangers-Regular.ttf");
  const std::size_t size = bytes.size();

  // File names are compared exactly, so the lowercase name is not one of the set's.
  auto unknown = r.add_downloaded_face("bangers-regular.ttf", std::vector<std::uint8_t>(bytes));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "bangers-regular.ttf is not a font of Lurafe's set");
  auto short_one = r.add_downloaded_face("Bangers-Regular.ttf", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().to_string(),
            fmt::format("Bangers-Regular.ttf is {} bytes, the set says {}", size - 1, size));
  auto junk = r.add_downloaded_face("Bangers-Regular.ttf", std::vector<std::uint8_t>(size, 0));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().to_string(), "Bangers-Regular.ttf holds no usable face");

  const Strings fams{"Bangers"};
  const Strings fallbacks = set->fallback_families(std::nullopt);
  const Strings latn{"Latn"};
  // Bangers is not registered yet, so the first face is a fallback, and the query leaves one cache
  // entry.
  auto before = r.resolve_faces(fams, fallbacks, {}, latn, std::nullopt);
  ASSERT_TRUE(before);
  EXPECT_NE(before->front().family, "Bangers");
  EXPECT_EQ(r.resolution_cache_size(), 1u);
  // A successful add empties the whole resolution cache, so the same query then reaches Bangers.
  ASSERT_TRUE(r.add_downloaded_face("Bangers-Regular.ttf", std::move(bytes)));
  EXPECT_EQ(r.resolution_cache_size(), 0u);
  auto after = r.resolve_faces(fams, fallbacks, {}, latn, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->front().family, "Bangers");
}

TEST(Scripts, OfTexts) {
  // Digits, spaces and punctuation are Common and add nothing, so such text gives "Latn". Kana
  // counts as Han, so the mixed Japanese case gives only "Hani". U+1F600 lies above U+1EFFF and
  // gives "Zsye". Order is that of first appearance, so Latin repeated after Hebrew adds nothing.
  const std::vector<std::pair<std::string, Strings>> cases{
      {"", {"Latn"}},
      {"12 ,.!", {"Latn"}},
      {"漢字ひらがなカタカナ", {"Hani"}},
      {"한국어", {"Hang"}},
      {"\xF0\x9F\x98\x80", {"Zsye"}},
      {"ok \xF0\x9F\x98\x80", {"Latn", "Zsye"}},
      {"abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc", {"Latn", "Hebr"}},
  };
  for (const auto& [text, scripts] : cases) EXPECT_EQ(text_scripts(text), scripts) << text;
}

// Each test gets a fresh registry over the built-in set, with the DejaVu computer, and the set's
// fallback families for no language.
class Resolution : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSource> computer = dejavu_computer();
  SharedFontSet set = built_in_font_set();
  FontRegistry r = FontRegistry::build(set, std::nullopt, computer);
  Strings fallbacks = set->fallback_families(std::nullopt);

  Result<std::vector<ResolvedFace>, Error> resolve(const Strings& families, const Strings& scripts,
                                                    FaceAttributes a = {}, std::optional<std::string_view> lang = {}) {
    return r.resolve_faces(families, fallbacks, a, scripts, lang);
  }
  // The family names of the faces, in resolution order.
  static Strings names(const std::vector<ResolvedFace>& faces) {
    Strings out;
    for (const auto& f : faces) out.push_back(f.family);
    return out;
  }
};

TEST_F(Resolution, QueriesInOrderEachFaceOnce) {
  // No family asked: only the fallback families of the set, once each.
  auto only_b = resolve({}, {"Latn", "Hani"});
  ASSERT_TRUE(only_b) << only_b.error().to_string();
  // With no family asked, the result is the set's fallback families, each family once, even where
  // Latn and Hani would give the same face.
  EXPECT_EQ(names(*only_b), (Strings{"Playpen Sans", "Comic Neue", "Noto Sans CJK SC", "Noto Sans CJK TC"}));

  // A computer family first; Han text then falls back to the faces holding the script's sample.
  auto mixed = resolve({"dejavu sans"}, {"Latn", "Hani"}, {}, "zh-Hant");
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  const Strings got = names(*mixed);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "DejaVu Sans");
  EXPECT_EQ(std::count(got.begin(), got.end(), "Playpen Sans"), 1);
  // Both CJK faces hold Han; the one of the asked language comes first.
  const auto tc = std::find(got.begin(), got.end(), "Noto Sans CJK TC");
  const auto sc = std::find(got.begin(), got.end(), "Noto Sans CJK SC");
  ASSERT_NE(tc, got.end());
  ASSERT_NE(sc, got.end());
  EXPECT_LT(tc, sc);
  // The computer's file was read once although the family lists it twice.
  EXPECT_EQ(computer->opened.load(), 1);
  // The names come from the file's name table: the PostScript name (ID 6) and the full name (ID
  // 4).
  EXPECT_EQ(mixed->front().postscript_name, "DejaVuSans");
  EXPECT_EQ(mixed->front().full_name, "DejaVu Sans");
}

TEST_F(Resolution, SynthesisAndNames) {
  FaceAttributes bold_italic;
  bold_italic.weight = 700;
  bold_italic.style = QueryStyle::Italic;
  auto comic = resolve({"Comic Neue"}, {"Latn"}, bold_italic);
  ASSERT_TRUE(comic);
  EXPECT_EQ(comic->front().family, "Comic Neue");
  // Comic Neue has a real bold italic face, so nothing is synthesized.
  EXPECT_EQ(comic->front().synthesis, Synthesis{});  // the real bold italic face
  auto playpen = resolve({"Playpen Sans"}, {"Latn"}, bold_italic);
  ASSERT_TRUE(playpen);
  // Playpen Sans has only upright faces, so the asked italic is drawn with a 14-degree skew. Its
  // 700 face is above 500, so there is no emboldening.
  EXPECT_EQ(playpen->front().synthesis.skew_degrees, 14.0f);  // upright faces only
  EXPECT_FALSE(playpen->front().synthesis.embolden);          // its bold face is 700
  FaceAttributes heavy;
  heavy.weight = 900;
  auto cjk = resolve({"Noto Sans CJK SC"}, {"Hani"}, heavy);
  ASSERT_TRUE(cjk);
  // By the embolden rule, an asked 900 that is not emboldened means the face drawn has a weight
  // above 500.
  EXPECT_FALSE(cjk->front().synthesis.embolden);
  ASSERT_TRUE(r.resolve_family("noto sans cjk tc"));
  // resolve_family ignores case and gives the collection's spelling of the family.
  EXPECT_EQ(r.resolve_family("noto sans cjk tc")->family, "Noto Sans CJK TC");
  auto missing = r.resolve_family("Nope Sans");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no font found for family Nope Sans");
}

TEST_F(Resolution, CacheHoldsAtMost256AndFailuresAreNotCached) {
  // Weights 400 to 655 make 256 distinct queries, hence 256 entries.
  for (int i = 0; i < 256; ++i) {
    FaceAttributes a;
    a.weight = static_cast<float>(400 + i);
    ASSERT_TRUE(resolve({}, {"Latn"}, a));
  }
  EXPECT_EQ(r.resolution_cache_size(), 256u);
  // The default weight, 400, equals the first query, so the cache answers and stores nothing.
  ASSERT_TRUE(resolve({}, {"Latn"}));  // already there: no store
  EXPECT_EQ(r.resolution_cache_size(), 256u);
  FaceAttributes next;
  next.weight = 999;
  // A 257th distinct query empties the full cache before storing itself, leaving 1 entry rather
  // than 256.
  ASSERT_TRUE(resolve({}, {"Latn"}, next));
  EXPECT_EQ(r.resolution_cache_size(), 1u);

  // Unparsable tags count as none: the same query.
  ASSERT_TRUE(resolve({}, {"Latn"}, next, "%%"));
  EXPECT_EQ(r.resolution_cache_size(), 1u);

  FontSet empty;
  // An empty set with a computer lacking "Nope" has no face at all, and the failed resolution adds
  // no cache entry.
  FontRegistry nothing = FontRegistry::build(std::make_shared<const FontSet>(empty), std::nullopt, computer);
  auto none = nothing.resolve_faces(Strings{"Nope"}, Strings{"Nope"}, {}, Strings{"Latn"}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "none of Lurafe's fonts is on this computer");
  EXPECT_EQ(nothing.resolution_cache_size(), 0u);
}

TEST_F(Resolution, ComputerFamiliesCopiedInOnceSetFamiliesNever) {
  // The fake computer has only DejaVu Sans, so the first two calls are false.
  EXPECT_FALSE(r.load_computer_family("COMIC NEUE"));
  EXPECT_FALSE(r.load_computer_family("Nope"));
  EXPECT_TRUE(r.load_computer_family("DejaVu Sans"));
  const std::size_t faces = r.collection().face_count();
  // Loading again in other case gives true and copies no further face, leaving the face count
  // unchanged.
  EXPECT_TRUE(r.load_computer_family("DEJAVU SANS"));
  EXPECT_EQ(r.collection().face_count(), faces);
}

TEST(PreparedSlots, OnePerFileWhileAnyLives) {
  auto set = built_in_font_set();
  FontRegistry a = FontRegistry::build(set, std::nullopt);
  const Strings fams{"Comic Neue"};
  const Strings latn{"Latn"};
  std::optional<std::vector<ResolvedFace>> one = a.resolve_faces(fams, {}, {}, latn, std::nullopt).value();
  FaceAttributes other;
  other.weight = 401;
  // Weight 401 is a different query but resolves to the same file, so both faces share one slot.
  auto two = a.resolve_faces(fams, {}, other, latn, std::nullopt).value();
  EXPECT_EQ(one->front().prepared_resource, two.front().prepared_resource);
  const auto& res = prepared_resource(*one->front().prepared_resource, one->front().file);
  EXPECT_EQ(res.bytes->size(), one->front().file.bytes.size());
  // The key is the frame's font key: the domain with its terminating zero byte, then the bytes.
  Blake3 h;
  // The domain string is 23 characters plus the terminating zero byte, 24 bytes in all, hashed
  // before the file bytes.
  h.update(std::string_view("lurafe-prepared-font-v1\0", 24));
  h.update(one->front().file.bytes);
  EXPECT_EQ(res.key.bytes, h.finalize());
  // Counted while both face lists hold the slot.
  const std::size_t live = prepared_resource_slot_count();
  one.reset();
  two.clear();
  // Rebuilding drops the old registry and its cache. With every face gone the slot dies, and the
  // count falls. Because the count is process-wide, the test asks only for fewer, not for zero.
  a = FontRegistry::build(set, std::nullopt);  // drops the cache
  EXPECT_LT(prepared_resource_slot_count(), live);
}

TEST(FontSystemTest, HasFamilyAndPreparation) {
  FontSystem system(built_in_font_set(), std::nullopt, dejavu_computer());
  // Before the registry exists, has_family is true for any name.
  EXPECT_TRUE(system.has_family("Nope Sans"));  // never missing before the registry exists
  TextFontRequest request;
  request.text = "hello";
  auto early = system.fonts_for_text(request);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(), "font system was not prepared before shaping");

  runtime::Runtime rt;
  // load_once builds the registry on the compute pool; run waits for it.
  runtime::testing::run(rt, load_once(system));
  EXPECT_TRUE(system.prepared());
  EXPECT_TRUE(system.has_family("comic neue"));
  EXPECT_FALSE(system.has_family("Nope Sans"));
  const auto changes = system.change_count();
  // DejaVu Sans is not in the set, so it is copied in from the computer, and that counts as
  // exactly one change.
  EXPECT_TRUE(system.has_family("DejaVu Sans"));
  EXPECT_EQ(system.change_count(), changes + 1);

  // A blank preferred family and one family named twice in different case must still give Comic
  // Neue first.
  request.preferred_family = "   ";
  request.families = {"COMIC NEUE", "comic neue"};
  request.weight = 700;
  auto faces = system.fonts_for_text(request);
  ASSERT_TRUE(faces) << faces.error().to_string();
  EXPECT_EQ(faces->front().family, "Comic Neue");
}

// Parameters, not captures: a spawned coroutine outlives the lambda that would hold them.
runtime::Task<void> call_load_once(const FontSystem& system, SharedRegistry& out, std::atomic<int>& left,
                                   runtime::Gate& done) {
  // Each caller stores its registry, and the last of them to finish opens the gate the test waits
  // on.
  out = co_await load_once(system);
  if (--left == 0) done.open();
}

runtime::Task<void> fill_promise(const FontSystem& system, std::promise<SharedRegistry>& p) {
  // Hands the registry to the test thread, which blocks on the future.
  p.set_value(co_await load_once(system));
}

TEST(LoadOnce, TenCallersOneBuild) {
  runtime::Runtime rt;
  FontSystem system(built_in_font_set(), std::nullopt);
  const auto before = FontRegistry::builds_started();
  std::vector<SharedRegistry> got(10);
  std::atomic<int> left{10};
  runtime::Gate done;
  // Ten callers run concurrently on the runtime before any build has finished.
  for (auto& slot : got) rt.spawn(call_load_once(system, slot, left, done));
  runtime::testing::run(rt, done.wait());
  // Only one build started for all ten, and every caller got the same shared registry.
  EXPECT_EQ(FontRegistry::builds_started(), before + 1);
  for (const auto& g : got) EXPECT_EQ(g, got.front());
}

TEST(LoadOnce, CancelledFirstCallerLeavesTheCellEmpty) {
  using namespace boost::asio::experimental::awaitable_operators;
  runtime::Runtime rt;
  FontSystem system(built_in_font_set(), std::nullopt);
  const auto before = FontRegistry::builds_started();
  // Every compute thread busy: the build waits in the queue until the caller has been dropped.
  auto& pool = runtime::ComputePool::global();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<unsigned> busy{0};
  // One blocking job per unit of concurrency keeps every compute thread waiting on the release.
  for (unsigned i = 0; i < pool.concurrency(); ++i) {
    pool.submit(runtime::detail::UniqueJob([released, &busy] {
      ++busy;
      released.wait();
    }));
  }
  // The pool may run fewer threads than its concurrency; jobs are taken oldest first, so the build
  // queues behind the blockers either way.
  for (unsigned seen = 0; seen == 0 || busy.load() != seen;) {
    seen = busy.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Releases the pool after 100 ms, long after the 5 ms race below has ended.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  runtime::testing::run(rt, [&]() -> runtime::Task<void> {
    // The race ends with the 5 ms sleep, index 1, and the load_once caller is dropped while its
    // build still waits in the queue.
    auto r = co_await (load_once(system) || runtime::sleep_for(std::chrono::milliseconds(5)));
    EXPECT_EQ(r.index(), 1u);
  }());
  releaser.join();
  // A cancelled caller leaves the cell empty rather than holding a half-made registry.
  EXPECT_FALSE(system.prepared());
  auto registry = runtime::testing::run(rt, load_once(system));
  EXPECT_TRUE(registry);
  EXPECT_TRUE(system.prepared());
  // The next caller starts a build of its own, so two builds were started in all.
  EXPECT_EQ(FontRegistry::builds_started(), before + 2);
}

TEST(LoadOnce, CallerInFlightAcrossAnInstallGetsTheOldRegistry) {
  runtime::Runtime rt;
  auto old_set = built_in_font_set();
  FontSystem system(old_set, std::nullopt);
  FontSet changed = *old_set;
  // Dropping the last family makes a set unequal to the old one.
  changed.families.pop_back();
  auto new_set = std::make_shared<const FontSet>(changed);
  auto new_registry = std::make_shared<LockedRegistry>(FontRegistry::build(new_set, std::nullopt));
  const auto changes = system.change_count();
  const auto before = FontRegistry::builds_started();
  std::promise<SharedRegistry> first;
  auto got = first.get_future();
  rt.spawn(fill_promise(system, first));
  // Once its build has started, the caller holds the old pair; the refresh installs a new one.
  while (FontRegistry::builds_started() == before) std::this_thread::yield();
  system.install(new_set, new_registry);
  // Blocks until the old build finishes; that caller keeps the registry of the set it started
  // with.
  const SharedRegistry old_registry = got.get();
  EXPECT_NE(old_registry, new_registry);
  EXPECT_EQ(old_registry->registry.font_set(), old_set);
  EXPECT_EQ(system.font_set(), new_set);
  // The install counts as exactly one change.
  EXPECT_EQ(system.change_count(), changes + 1);
  // After the install, load_once gives the installed registry without a build, so only the old
  // build was counted.
  EXPECT_EQ(runtime::testing::run(rt, load_once(system)), new_registry);
  EXPECT_EQ(FontRegistry::builds_started(), before + 1);
}

}  // namespace
}  // namespace lurafe::fonts
