/*
 * Tests the import commands by sending JSON arguments through the command table and checking the
 * replies, the pending-import state and the messages sent on hub channels. The fixture registers
 * the import commands alongside the webtoon, script, language, lifecycle and pages commands. All
 * of them share one PendingImport and a Dialogs wrapper whose scripted dialogs return pushed paths
 * or a cancel. Webtoon cuts use stub text detectors: one finds nothing, the other blocks its first
 * call so a race can be staged. The two hostile PDF tests rerun themselves in a capped child
 * process, and the last test checks that every listed command has a body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "base/test_support.h"
#include "app/commands/dialogs.h"
#include "app/commands/import.h"
#include "app/commands/language.h"
#include "app/commands/lifecycle.h"
#include "app/commands/pages.h"
#include "app/commands/processing.h"
#include "app/commands/script.h"
#include "app/commands/webtoon.h"
#include "import/strip.h"
#include "pipeline/run.h"
#include "pipeline/test_support.h"
#include "codec/codec.h"
#include "scene/components/page_readers.h"
#include "scene/components/component_ops.h"
#include "runtime/decode_budget.h"
#include "shell/scripted_dialogs.h"

namespace lurafe::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Must match the "__CHANNEL__:7" in the onProgress arguments, because progress() and the progress
// assertions read only this channel.
constexpr std::uint32_t kProgressChannel = 7;

// Grey with one dark pixel per row (rows tell apart), or columns alternating black and white: no row
// anywhere near blank, so a strip of them needs the text detector to be cut.
std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, bool striped = false) {
  // Every channel starts at 200. Column 0 then takes the row index, truncated to 8 bits, so in
  // png(4, 3) pixel (0, 2) is 2; striped images instead set even columns to 0 and odd columns to
  // 255.
  codec::Rgb8 img(w, h, 200);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < 3; ++c)
        img.at(x, y, c) = striped ? (x % 2 ? 255 : 0) : (x == 0 ? static_cast<std::uint8_t>(y) : 200);
  return *codec::encode_png(img, {});
}

// Builds a decoded page in memory for replace_with_choice, skipping disk and identification; w and
// h must match the encoded PNG's size.
session::DecodedImage image(std::string name, std::uint32_t w, std::uint32_t h, bool striped = false) {
  return session::DecodedImage{std::move(name), Bytes::from_vector(png(w, h, striped)), w, h, session::ImageFormat::Png};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Creates the parent folders so nested paths such as vol/sub/02.png can be written. The bytes
  // need not be an image: x.png is given text to make identification fail.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Builds the drag-and-drop form of the source argument, {"dropped": [paths]}. The strings "files"
// and "folder" open a dialog instead.
std::string dropped(const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const fs::path& p : paths) list.push_back(p.string());
  return Json{{"dropped", list}}.dump();
}

// Finds no text anywhere: every window is cut where it holds least.
struct TopTextDetector : webtoon::TextBoxDetector {
  // Counts calls so a test can show the detector was used; it is atomic because it is read from
  // the test thread.
  std::atomic<int> calls{0};
  Result<std::vector<webtoon::TextBox>, Error> detect(const codec::Rgb8&) override {
    ++calls;
    return std::vector<webtoon::TextBox>{};
  }
};

// Holds the first detection until the test lets it go, so a choice can be made while a cut runs.
struct HeldDetector : webtoon::TextBoxDetector {
  // The test waits on entered, changes the choice, then sets release; released is the shared
  // future the blocked call waits on.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  Result<std::vector<webtoon::TextBox>, Error> detect(const codec::Rgb8&) override {
    // exchange lets only the first call block, so later detections in the same cut return at once.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return std::vector<webtoon::TextBox>{};
  }
};

// A fresh table and state per test: registration makes the commands reachable, and set_channels
// sends every channel message to the hub so tests can read it.
struct ImportCommands : CommandTest {
  std::shared_ptr<shell::ScriptedDialogs> dialogs = std::make_shared<shell::ScriptedDialogs>();
  fs::path files = dir.path() / "files";

  ImportCommands() {
    commands::register_import_commands(table);
    commands::register_webtoon_commands(table);
    commands::register_script_commands(table);
    commands::register_language_commands(table);
    commands::register_lifecycle_commands(table);
    commands::register_pages_commands(table);
    // One PendingImport is shared by every import and webtoon command, so a choice made by one
    // command is seen by the others.
    states.manage(std::make_shared<PendingImport>());
    states.manage(std::make_shared<commands::Dialogs>(commands::Dialogs{dialogs}));
    app.set_channels(hub);
  }

  // The live pending state that the commands read and replace. Tests call copy() on it to get a
  // snapshot.
  PendingImport& pending() { return app.state<PendingImport>(); }

  // A choice made by dropping the paths; its preview's JSON, or the error.
  std::string choose(const std::vector<fs::path>& paths) {
    // Reports go to channel 7; the second choice in HostileLongPdf uses 8 so its reports stay
    // apart.
    return answer("choose_import", R"({"source":)" + dropped(paths) + R"(,"onProgress":"__CHANNEL__:7"})");
  }
  // Five pages "p1.png" … "p5.png" of 10 × (10 + i), chosen.
  void choose_five() {
    // Heights run from 11 to 15, so the five pages differ. Each is written to disk before the
    // choice identifies it.
    std::vector<fs::path> paths;
    for (int i = 1; i <= 5; ++i) {
      paths.push_back(files / ("p" + std::to_string(i) + ".png"));
      write_file(paths.back(), png(10, 10 + i));
    }
    ASSERT_THAT(choose(paths), StartsWith("{"));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& i : pending().copy().images) out.push_back(i.name);
    return out;
  }
  // Keeps only done and total from each report, in the order sent; the label and writing fields
  // are checked by raw string where needed.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const std::string& m : hub->on(kProgressChannel)) {
      const Json j = Json::parse(m);
      out.emplace_back(j["done"], j["total"]);
    }
    return out;
  }
  // rightToLeft is always true, which is why project tests expect ReadingDirection{true}.
  std::string create(const std::string& name, bool in_order, bool webtoon, std::string source = "ja",
                     std::string target = "en") {
    return answer("create_project_from_import",
                  Json{{"name", name}, {"sourceLanguage", source}, {"targetLanguage", target}, {"rightToLeft", true},
                       {"inOrder", in_order}, {"webtoon", webtoon}}
                      .dump());
  }
};

// Pages are sorted with numbers compared by value, so a2 comes before a10. The label and name come
// from the first path as given: "b.png" plus the count of the others. All four files are the same
// PNG, so the byte total is four times one file's size.
TEST_F(ImportCommands, ChoosingOrdersPagesLabelsTheChoiceAndReportsProgress) {
  for (const char* n : {"b.png", "a.png", "a10.png", "a2.png"}) write_file(files / n, png(4, 3));
  const std::string preview = choose({files / "b.png", files / "a.png", files / "a10.png", files / "a2.png"});
  const Json j = Json::parse(preview);
  EXPECT_EQ(j["label"], "b.png +3");
  EXPECT_EQ(j["name"], "b");
  EXPECT_EQ(j["pages"], 4);
  EXPECT_EQ(j["bytes"], 4 * fs::file_size(files / "a.png"));
  EXPECT_EQ(j["images"][0], (Json{{"name", "a.png"}, {"width", 4}, {"height", 3}}));
  EXPECT_THAT(names(), ElementsAre("a.png", "a2.png", "a10.png", "b.png"));
  // Keys in the record's order; the first report before anything was found, the last with all done.
  const auto sent = hub->on(kProgressChannel);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), R"({"label":"b.png +3","done":0,"total":0,"writing":false})");
  EXPECT_EQ(progress().back(), (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
  // Nine reports, each with "done" never lower than before, ending at 4 of 4.
  EXPECT_EQ(sent.size(), 9u);  // the first, then two per image

  // A folder chosen in its dialog: walked, and named after the folder.
  write_file(files / "vol" / "sub" / "02.png", png(2, 2));
  write_file(files / "vol" / "01.png", png(2, 2));
  write_file(files / "vol" / "notes.txt", {'x'});
  dialogs->push(std::vector<fs::path>{files / "vol"});
  const Json folder = Json::parse(answer("choose_import", R"({"source":"folder","onProgress":"__CHANNEL__:7"})"));
  EXPECT_EQ(folder["label"], "vol");
  EXPECT_EQ(folder["name"], "vol");
  EXPECT_THAT(names(), ElementsAre("01.png", "02.png"));
}

// A cancelled or failed choice must leave the five-page choice in place. Neither kind sends a
// progress report.
TEST_F(ImportCommands, CancelledAndFailedChoicesKeepTheEarlierOne) {
  choose_five();
  hub->clear();
  // An unscripted dialog is a cancel: null, no progress, the choice stays.
  EXPECT_EQ(answer("choose_import", R"({"source":"files","onProgress":"__CHANNEL__:7"})"), "null");
  EXPECT_EQ(answer("choose_import", R"({"source":"folder","onProgress":"__CHANNEL__:7"})"), "null");
  EXPECT_THAT(hub->on(kProgressChannel), IsEmpty());
  const auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The files dialog gets the import filters and a true flag; the folder dialog is recorded as
  // nullopt.
  EXPECT_EQ(requests[0], (shell::FileRequest{shell::import_filters(), true}));
  EXPECT_EQ(requests[1], std::nullopt);

  write_file(files / "x.png", {'t', 'e', 'x', 't'});
  write_file(files / "notes.txt", {'t'});
  struct Case {
    std::vector<fs::path> paths;
    std::string error;
  };
  // Each case fails at a different stage: an empty list, a selection with no supported files, and
  // a .png whose bytes are text. Only the start of each error is checked.
  const std::vector<Case> cases = {
      {{}, "nothing was chosen"},
      {{files / "notes.txt", files / "scan.gif"}, "no supported images, archives or PDFs were found in the selection"},
      {{files / "x.png"}, "failed to identify imported image " + (files / "x.png").string() + " (x.png)"},
  };
  for (const Case& c : cases) EXPECT_THAT(choose(c.paths), StartsWith(c.error));
  EXPECT_EQ(names().size(), 5u);
}

// Thumbnails are WebP, scaled so the longer side is 360, up or down. The tall 100 × 150 page grows
// by 2.4 to 240 × 360; the wide 2000 × 1000 page shrinks by 0.18 to 360 × 180. Any index with no
// page is refused, including any index before a choice.
TEST_F(ImportCommands, ThumbnailsOfThePendingPages) {
  EXPECT_EQ(answer("get_import_thumbnail", R"({"index":0})"), "that page is not in the chosen volume");
  write_file(files / "tall.png", png(100, 150));
  write_file(files / "wide.png", png(2000, 1000));
  ASSERT_THAT(choose({files / "tall.png", files / "wide.png"}), StartsWith("{"));
  for (auto [index, w, h] : {std::tuple{0u, 240u, 360u}, std::tuple{1u, 360u, 180u}}) {
    const shell::IpcReply reply = call("get_import_thumbnail", R"({"index":)" + std::to_string(index) + "}");
    ASSERT_EQ(reply.kind, shell::IpcReply::Kind::Bytes) << reply.text;
    auto format = codec::sniff(reply.bytes);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, codec::Format::WebP);
    auto info = codec::probe(reply.bytes, *format);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::pair(info->width, info->height), std::pair(w, h));
  }
  EXPECT_EQ(answer("get_import_thumbnail", R"({"index":2})"), "that page is not in the chosen volume");
}

TEST_F(ImportCommands, RemovingImagesKeepsTheRestInOrderAndDropsTheCut) {
  EXPECT_EQ(answer("remove_import_images", R"({"indices":[0]})"), "choose a volume first");
  choose_five();
  const std::string before = pending().copy().preview->label;
  const std::uint64_t bytes = pending().copy().preview->bytes;
  // The cut carries the current generation, so it is accepted. Removing pages must then drop it.
  ASSERT_TRUE(pending().set_webtoon_cut(pending().copy().generation, webtoon::WebtoonCut{{{0, 10}}, 10, false}));

  // Duplicates (2 twice) and out-of-range indices (99) are ignored, so only p1 and p3 go. The
  // label, name and byte total stay as they were when chosen, even though p1 is gone.
  const Json j = Json::parse(answer("remove_import_images", R"({"indices":[2,0,2,99]})"));
  EXPECT_EQ(j["pages"], 3);
  EXPECT_EQ(j["label"], before);
  EXPECT_EQ(j["name"], "p1");
  EXPECT_EQ(j["bytes"], bytes);
  EXPECT_EQ(j["images"][0]["name"], "p2.png");
  EXPECT_THAT(names(), ElementsAre("p2.png", "p4.png", "p5.png"));
  EXPECT_EQ(pending().webtoon_cut(), std::nullopt);

  const Json none = Json::parse(answer("remove_import_images", R"({"indices":[0,1,2]})"));
  EXPECT_EQ(none["pages"], 0);
  EXPECT_THAT(none["images"], IsEmpty());
  // Removing from an empty volume still answers with the preview.
  EXPECT_EQ(Json::parse(answer("remove_import_images", R"({"indices":[]})"))["pages"], 0);  // the preview stays
  // With no pages left there is nothing to detect a language from, so the answer is null.
  EXPECT_EQ(answer("find_import_language", "{}"), "null");
}

// Each replace_with_choice gives a new generation. A cut or a clear made for an older generation
// is refused and leaves the state alone. Clearing empties the images and the cut but keeps the
// preview's label.
TEST(PendingImportState, ACutOfReplacedPagesIsDropped) {
  PendingImport pending;
  pending.replace_with_choice({image("a", 4, 4)}, "a.png", "a", 10);
  const std::uint64_t first = pending.copy().generation;
  pending.replace_with_choice({image("b", 4, 8)}, "b.png", "b", 20);
  EXPECT_FALSE(pending.set_webtoon_cut(first, webtoon::WebtoonCut{{{0, 4}}, 4, false}));
  EXPECT_EQ(pending.webtoon_cut(), std::nullopt);
  const std::uint64_t second = pending.copy().generation;
  EXPECT_TRUE(pending.set_webtoon_cut(second, webtoon::WebtoonCut{{{0, 8}}, 4, false}));
  // Emptying only takes the pages it was given; a newer choice survives it.
  EXPECT_FALSE(pending.clear_if_current(first));
  EXPECT_EQ(pending.copy().images.size(), 1u);
  EXPECT_TRUE(pending.clear_if_current(second));
  const ImportVolume emptied = pending.copy();
  EXPECT_TRUE(emptied.images.empty());
  EXPECT_EQ(emptied.cut, std::nullopt);
  EXPECT_EQ(emptied.preview->label, "b.png");
}

// The four 100 × 50 images stack into a 100 × 200 strip. That fits in one page of ratio 2.0, so no
// detector is needed.
TEST_F(ImportCommands, WebtoonCutsProgressAndThumbnails) {
  EXPECT_EQ(answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"), "choose a volume first");
  EXPECT_EQ(answer("get_webtoon_thumbnail", R"({"index":0})"), "cut the webtoon first");
  std::vector<fs::path> paths;
  for (int i = 1; i <= 4; ++i) {
    paths.push_back(files / ("s" + std::to_string(i) + ".png"));
    write_file(paths.back(), png(100, 50));
  }
  ASSERT_THAT(choose(paths), StartsWith("{"));
  hub->clear();
  // 100 × 200 in all: one page, and no detector needed.
  EXPECT_EQ(answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"), R"({"pages":1,"ratios":[2.0],"gutter":false})");
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // The first report is 0/0 before counting, then 0/4 once the images are known, then one report
  // per image.
  EXPECT_THAT(progress(), ElementsAre(P{0, 0}, P{0, 4}, P{1, 4}, P{2, 4}, P{3, 4}, P{4, 4}));
  EXPECT_THAT(hub->on(kProgressChannel).front(), HasSubstr(R"("label":"s1.png +3")"));

  const shell::IpcReply thumb = call("get_webtoon_thumbnail", R"({"index":0})");
  ASSERT_EQ(thumb.kind, shell::IpcReply::Kind::Bytes) << thumb.text;
  auto info = codec::probe(thumb.bytes, codec::Format::WebP);
  ASSERT_TRUE(info);
  // The single page's thumbnail is 180 × 360, again 360 on its long side.
  EXPECT_EQ(std::pair(info->width, info->height), std::pair(180u, 360u));
  EXPECT_EQ(answer("get_webtoon_thumbnail", R"({"index":1})"), "that page is not in the webtoon");

  // A new choice empties the cut.
  ASSERT_THAT(choose(paths), StartsWith("{"));
  EXPECT_EQ(answer("get_webtoon_thumbnail", R"({"index":0})"), "cut the webtoon first");

  // Placed straight into the state so the widths can differ by one; the cut needs every image to
  // share a width.
  pending().replace_with_choice({image("a", 800, 10), image("b", 801, 10)}, "a", "a", 0);
  EXPECT_EQ(answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"), "the images are not one width");
}

TEST_F(ImportCommands, ALongStripNeedsTheDetector) {
  // Two striped 20 × 100 images make a 20 × 200 strip with no blank rows, so cutting needs a
  // detector. Without one in the states the cut is refused and nothing is stored.
  pending().replace_with_choice({image("1", 20, 100, true), image("2", 20, 100, true)}, "1 +1", "1", 0);
  EXPECT_EQ(answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"), "Lurafe is not ready");
  EXPECT_EQ(pending().webtoon_cut(), std::nullopt);

  auto detector = std::make_shared<TopTextDetector>();
  states.manage(std::static_pointer_cast<webtoon::TextBoxDetector>(detector));
  // With a detector that finds no text, the strip splits into several pages. The stored cut has as
  // many pages as the reply reports.
  const Json j = Json::parse(answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"));
  EXPECT_GT(j["pages"].get<int>(), 1);
  EXPECT_FALSE(j["gutter"].get<bool>());
  EXPECT_GT(detector->calls.load(), 0);
  ASSERT_TRUE(pending().webtoon_cut());
  EXPECT_EQ(pending().webtoon_cut()->pages.size(), j["pages"].get<std::size_t>());
}

// The choice is replaced while the detector is held inside the cut. The cut finishes against a
// stale generation, so its result is refused and no cut is kept.
TEST_F(ImportCommands, ACutOfPagesReplacedDuringTheCutIsNotKept) {
  pending().replace_with_choice({image("1", 20, 100, true), image("2", 20, 100, true)}, "1 +1", "1", 0);
  auto detector = std::make_shared<HeldDetector>();
  states.manage(std::static_pointer_cast<webtoon::TextBoxDetector>(detector));
  std::string answered;
  std::thread cutting([&] { answered = answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"); });
  detector->entered.get_future().wait();
  pending().replace_with_choice({image("new", 20, 10)}, "new", "new", 0);
  detector->release.set_value();
  cutting.join();
  EXPECT_EQ(answered, "the chosen images changed while they were cut; cut the webtoon again");
  EXPECT_EQ(pending().webtoon_cut(), std::nullopt);
  EXPECT_EQ(answer("get_webtoon_thumbnail", R"({"index":0})"), "cut the webtoon first");
}

// Refusals must create no folder and keep the choice. Language and name checks come before the
// need for a choice, so the first case reports the languages even though Q exists. After a choice,
// a webtoon still needs a cut.
TEST_F(ImportCommands, CreatingAProjectRefusesInOrderAndChangesNothing) {
  ASSERT_TRUE(rt.block_on(project::create_session(dir.path(), "Q")));
  struct Case {
    std::string name, source, target;
    bool webtoon;
    std::string error;
  };
  const std::vector<Case> before_choice = {
      {"Q", "ja", "ja", false, "a volume is translated into another language than its own"},
      {"Q", "ja", "en", false, "a project named Q already exists"},
      {"", "ja", "en", false, "project name cannot be empty"},
      {"New", "ja", "en", true, "choose a volume first"},
  };
  for (const Case& c : before_choice) EXPECT_EQ(create(c.name, true, c.webtoon, c.source, c.target), c.error) << c.name;
  choose_five();
  EXPECT_EQ(create("New", true, true), "cut the webtoon first");
  EXPECT_FALSE(fs::exists(dir.path() / "New"));
  EXPECT_EQ(names().size(), 5u);
}

TEST_F(ImportCommands, CreatingAProjectFromTheChosenPages) {
  choose_five();
  // A cut is set, but the project is not a webtoon, so it must be ignored.
  ASSERT_TRUE(pending().set_webtoon_cut(pending().copy().generation, webtoon::WebtoonCut{{{0, 11}}, 10, false}));
  hub->clear();
  ASSERT_EQ(create("Vol", true, false), "null");

  // Created (0), languages (1), reading direction (2), pages (3); a cut it was not asked to use ignored.
  EXPECT_EQ(revision(), 3u);
  EXPECT_EQ(pages().size(), 5u);
  EXPECT_EQ(undo_steps(), 1u);
  const session::SnapshotPtr s = snapshot();
  EXPECT_EQ(*scene::read_project_translation_order(*s), std::nullopt);
  EXPECT_EQ(*scene::read_project_reading_direction(*s), scene::ReadingDirection{true});
  EXPECT_EQ(scene::webtoon_or_none(*s), std::nullopt);
  const record::EntityId first = pages().front();
  with_project([first](OpenProject& p) {
    EXPECT_EQ(p.edition.text, "en");
    EXPECT_EQ(project::editions(*p.session.current_snapshot()).size(), 1u);
    EXPECT_EQ(p.active_page, first);
    return 0;
  });
  // Once from the switch (no pages yet), once with them.
  const auto told = hub->on(kProjectChannel);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(Json::parse(told[1])["revision"], 3);
  // After creating, the pages and cut are emptied but the preview stays.
  const ImportVolume emptied = pending().copy();
  EXPECT_TRUE(emptied.images.empty());
  EXPECT_EQ(emptied.cut, std::nullopt);
  EXPECT_TRUE(emptied.preview);
}

// Unlike the earlier project test, in-order is false, so a translation order and the webtoon
// record add two revisions. The strip keeps each source image's name and height, and has one page
// height per page of the cut.
TEST_F(ImportCommands, CreatingAWebtoonProject) {
  pending().replace_with_choice({image("a.png", 20, 100, true), image("b.png", 20, 100, true)}, "a.png +1", "a", 0);
  states.manage(std::static_pointer_cast<webtoon::TextBoxDetector>(std::make_shared<TopTextDetector>()));
  ASSERT_THAT(answer("cut_import_webtoon", R"({"onProgress":"__CHANNEL__:7"})"), StartsWith("{"));
  const webtoon::WebtoonCut cut = *pending().webtoon_cut();
  ASSERT_EQ(create("Strip", false, true), "null");

  // Created, languages, reading direction, translation order, webtoon, pages.
  EXPECT_EQ(revision(), 5u);
  EXPECT_EQ(pages().size(), cut.pages.size());
  const session::SnapshotPtr s = snapshot();
  EXPECT_EQ(*scene::read_project_translation_order(*s), scene::TranslationOrder{false});
  const auto strip = scene::webtoon_or_none(*s);
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->width, 20u);
  ASSERT_EQ(strip->slices.size(), 2u);
  EXPECT_EQ(strip->slices[1], (scene::WebtoonSlice{"b.png", 100}));
  EXPECT_EQ(strip->page_heights.size(), cut.pages.size());
  auto first = s->page_ref(pages().front());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->page()->label, "001");
}

// A running job is refused before any dialog opens. With no project open, the pages are still
// chosen and decoded before the refusal. Cancels, empty lists and an unknown "after" page leave
// the revision unchanged.
TEST_F(ImportCommands, ImportingPagesIntoTheOpenProject) {
  const JobId fake_job = testing::register_fake_job(app.state<Processing>());
  EXPECT_EQ(answer("import", R"({"source":"files","after":null})"), "pages cannot be imported while processing is running");
  EXPECT_THAT(dialogs->requests(), IsEmpty());  // refused before any dialog
  testing::unregister_fake_job(app.state<Processing>(), fake_job);

  write_file(files / "vol" / "x" / "2.png", png(3, 3));
  write_file(files / "vol" / "1.png", png(3, 3));
  // No project open: the pages are still chosen and decoded, then refused.
  EXPECT_EQ(answer("import", R"({"source":)" + dropped({files / "vol"}) + R"(,"after":null})"), "no project is open");

  open_project(2);
  const std::uint64_t at = revision();
  EXPECT_EQ(answer("import", R"({"source":"folder","after":null})"), "null");  // cancelled
  EXPECT_EQ(revision(), at);
  EXPECT_EQ(answer("import", R"({"source":)" + dropped({}) + R"(,"after":null})"), "nothing was chosen");
  const std::string unknown = record::EntityId::generate().to_string();
  EXPECT_EQ(answer("import", R"({"source":)" + dropped({files / "vol"}) + R"(,"after":")" + unknown + R"("})"),
            "the page to add after is not in the project");
  EXPECT_EQ(revision(), at);

  const std::string first = pages().front().to_string();
  dialogs->push(std::vector<fs::path>{files / "vol"});
  // The folder's pages are inserted after the first page, before the project's second page, which
  // keeps its own label "2". Nothing is sent on the project channel, and the import screen's
  // choice is never touched.
  EXPECT_EQ(answer("import", R"({"source":"folder","after":")" + first + R"("})"), "null");
  const auto order = pages();
  ASSERT_EQ(order.size(), 4u);
  const session::SnapshotPtr s = snapshot();
  EXPECT_EQ(s->page_ref(order[1])->page()->label, "1.png");
  EXPECT_EQ(s->page_ref(order[2])->page()->label, "2.png");
  EXPECT_EQ(s->page_ref(order[3])->page()->label, "2");
  EXPECT_THAT(hub->on(kProjectChannel), IsEmpty());
  EXPECT_EQ(pending().copy().generation, 0u);  // the import screen's choice is not touched
}

// Only the start of the could-not-read error is checked. The script marks pages 1 and 3, so 2 and
// 4 are listed as missing. The "[sfx]" line is counted as a sound effect. A file with no markers
// has no pages, and every page is listed as missing.
TEST_F(ImportCommands, ScriptsChosenAndSummarised) {
  EXPECT_EQ(answer("choose_script", "{}"), "null");
  dialogs->push(std::vector<fs::path>{files / "s.txt"});
  EXPECT_EQ(answer("choose_script", "{}"), Json((files / "s.txt").string()).dump());
  EXPECT_EQ(dialogs->requests().back(), (shell::FileRequest{shell::script_filters(), false}));

  const fs::path missing = files / "none.txt";
  EXPECT_THAT(answer("read_script", Json{{"path", missing.string()}}.dump()), StartsWith("could not read " + missing.string() + ": "));
  write_file(files / "s.txt", {'1', '#', '\n', 'a', '\n', '3', '#', '\n', '[', 's', 'f', 'x', ']', ' ', 'b', '\n'});
  EXPECT_EQ(answer("read_script", Json{{"path", (files / "s.txt").string()}}.dump()), "no project is open");
  open_project(4);
  EXPECT_EQ(answer("read_script", Json{{"path", (files / "s.txt").string()}}.dump()),
            R"({"file":"s.txt","format":"markers","no_pages":false,"pages":2,"total":4,"lines":2,)"
            R"("sound_effects":1,"missing":[2,4],"unmatched":0})");
  write_file(files / "plain.txt", {'h', 'i'});
  EXPECT_EQ(answer("read_script", Json{{"path", (files / "plain.txt").string()}}.dump()),
            R"({"file":"plain.txt","format":"markers","no_pages":true,"pages":0,"total":4,"lines":0,)"
            R"("sound_effects":0,"missing":[1,2,3,4],"unmatched":0})");
}

// A script letters the pages it has lines for in one job of detection, translation and cleaning;
// the checks come in the order the reader sees them: a running job, the file, the project, the match.
TEST_F(ImportCommands, ScriptImportStartsOneJobOverItsPages) {
  pipeline::testing::Stages stages;
  // Stub stages record the page and stage they ran on. The open gate and the job channel let
  // import_script start a job.
  states.manage(std::make_shared<pipeline::Pipeline>(nullptr, stages.table()));
  states.manage(std::make_shared<Initialization>());
  app.state<Initialization>().gate.open();
  app.state<JobChannel>().set(shell::Channel(hub, 2));
  const auto args = [](const fs::path& path) { return Json{{"path", path.string()}, {"day", "03-07"}}.dump(); };
  const fs::path script = files / "s.txt";
  const fs::path missing = files / "none.txt";
  write_file(script, {'1', '#', '\n', 'a', '\n', '3', '#', '\n', 'b', '\n'});
  write_file(files / "plain.txt", {'h', 'i'});
  write_file(files / "far.txt", {'9', '#', '\n', 'z', '\n'});

  // A running job is reported before anything is read.
  const JobId busy = register_fake_job(app.state<Processing>());
  EXPECT_EQ(answer("import_script", args(missing)), "another process is already running");
  unregister_fake_job(app.state<Processing>(), busy);
  EXPECT_THAT(answer("import_script", args(missing)), StartsWith("could not read " + missing.string() + ": "));
  EXPECT_EQ(answer("import_script", args(files / "plain.txt")), "no page numbers found in this file");
  EXPECT_EQ(answer("import_script", args(script)), "no project is open");
  open_project(4);
  const std::uint64_t at = revision();
  EXPECT_EQ(answer("import_script", args(files / "far.txt")), "the script has no lines for this volume's pages");
  EXPECT_EQ(revision(), at);  // refused: nothing changed

  const std::string reply = answer("import_script", args(script));
  // The job id takes 36 characters, plus the two quotes.
  ASSERT_EQ(reply.size(), 38u) << reply;  // the job's id, quoted
  const auto order = pages();
  // The job runs in the background, so the test polls until Processing is idle, for at most 30
  // seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!app.state<Processing>().is_idle() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Sorted on both sides because the order in which stages finish is not fixed.
  std::vector<std::string> ran = stages.bodies();
  std::sort(ran.begin(), ran.end());
  std::vector<std::string> want;
  for (const auto& page : {order[0], order[2]})
    for (const char* stage : {"detection", "translation", "inpainting"})
      want.push_back(pipeline::testing::RecordingSink::page(page) + " " + stage);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ran, want);  // pages 1 and 3 only, and no reading
}

// PDF volumes made to hurt, each run by a child process of its own (deadline and address space capped,
// its peak memory the kernel's): one of 10,000 pages that would take many minutes to render, and one page
// of 100,000 points a side.
struct PdfVolume {
  // The side of each square page in PDF points, and how many pages to draw.
  double side;
  int pages;
};

// Each page gets one dark filled rectangle whose height cycles with p % 7. cairo_show_page ends
// the page, and the context is destroyed before its surface.
void draw_pdf(const fs::path& path, PdfVolume volume) {
  fs::create_directories(path.parent_path());
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), volume.side, volume.side);
  cairo_t* cr = cairo_create(s);
  for (int p = 0; p < volume.pages; ++p) {
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, volume.side * 0.1, volume.side * 0.1, volume.side * 0.5, volume.side * (0.2 + (p % 7) * 0.1));
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// Reruns the named test in a child with an address-space cap and a 120 second deadline. A kill
// fails the test. The peak memory limit, given in MiB, is checked only where address-space caps
// apply.
void expect_child_bounded(const std::string& child, std::uint64_t address_space, long peak_mib) {
  const test::ChildRun run = test::run_child_test(child, address_space, std::chrono::seconds(120));
  ASSERT_TRUE(run.exited) << child << " was killed after " << run.seconds << " s";
  EXPECT_EQ(run.exit_code, 0) << child;
  std::printf("%s: %.2f s, peak %ld KiB\n", child.c_str(), run.seconds, run.peak_kib);
  if (test::kAddressSpaceCaps) {
    EXPECT_LE(run.peak_kib, peak_mib * 1024) << child;
  }
}

TEST(ImportCommandsHostile, ALongPdfReportsEveryPageAndANewChoiceStopsIt) {
  // 8 GiB of address space, with peak memory held to 2048 MiB.
  expect_child_bounded("ImportCommands.HostileLongPdf", 8ull << 30, 2048);
}

// This body runs only inside the child that expect_child_bounded starts; everywhere else it skips.
TEST_F(ImportCommands, HostileLongPdf) {
  if (!test::in_child_test("ImportCommands.HostileLongPdf")) GTEST_SKIP() << "runs in a child";
  const fs::path long_pdf = files / "long.pdf";
  draw_pdf(long_pdf, {612, 10'000});
  write_file(files / "next.png", png(4, 3));

  std::string first;
  // The first choice runs on its own thread, so a second choice can be made while it renders.
  std::thread choosing([&] { first = choose({long_pdf}); });
  // Pages are counted as they are rendered: wait for a few, then choose again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto rendered = [&] {
    const auto seen = progress();
    return seen.empty() ? std::uint64_t{0} : seen.back().first;
  };
  // Waits until at least 16 pages are reported rendered, or 60 seconds pass, before choosing
  // again.
  while (rendered() < 16 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(rendered(), 16u);
  const std::string second = answer("choose_import", R"({"source":)" + dropped({files / "next.png"}) +
                                                         R"(,"onProgress":"__CHANNEL__:8"})");
  choosing.join();
  EXPECT_EQ(first, "null");  // stopped: answered as a cancelled choice, nothing kept of it
  EXPECT_EQ(Json::parse(second)["pages"], 1);
  EXPECT_THAT(names(), ElementsAre("next.png"));

  // The stopped choice's reports: its 10,000 pages known at once, then one report per rendered page,
  // never going back, and far fewer than all.
  const auto seen = progress();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1], (std::pair<std::uint64_t, std::uint64_t>{0, 10'000}));
  // The report at index i says i − 1 pages are done, so one report per page, none skipped and none
  // going back.
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], (std::pair<std::uint64_t, std::uint64_t>{i - 1, 10'000}));
  EXPECT_LT(seen.back().first, 2'000u);
}

TEST(ImportCommandsHostile, AHugePdfPageIsRenderedWithinTheDecodeBudget) {
  // 1 GiB of address space, with peak memory held to 512 MiB.
  expect_child_bounded("ImportCommands.HostileHugePdfPage", 1ull << 30, 512);
}

TEST_F(ImportCommands, HostileHugePdfPage) {
  if (!test::in_child_test("ImportCommands.HostileHugePdfPage")) GTEST_SKIP() << "runs in a child";
  // A budget of 96 MiB: a page is drawn at no more than a third of it (the surface, its RGBA copy and
  // the flattened page are held at once); at the full 300 dpi it would want 50 GB.
  ASSERT_TRUE(runtime::DecodeBudget::global().set_total(96ull << 20));
  const fs::path huge = files / "huge.pdf";
  // One square page 100,000 points a side.
  draw_pdf(huge, {100'000, 1});
  const Json preview = Json::parse(choose({huge}));
  ASSERT_EQ(preview["pages"], 1) << preview.dump();
  const std::uint64_t w = preview["images"][0]["width"], h = preview["images"][0]["height"];
  EXPECT_GT(w, 1000u);
  EXPECT_LE(w * h * 4, (96ull << 20) / 3);
  EXPECT_EQ(progress().back(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
}

}  // namespace
}  // namespace lurafe::app::testing

namespace lurafe::app {
namespace {
// Builds the full table and checks that each listed name, looked up as a wire command, has a body.
TEST(CommandBodies, ImportWebtoonScriptAndLanguageAreBuilt) {
  const CommandTable table = command_bodies();
  for (const char* name : {"choose_import", "get_import_thumbnail", "remove_import_images", "create_project_from_import",
                           "import", "find_import_language", "cut_import_webtoon", "get_webtoon_thumbnail",
                           "choose_script", "read_script", "import_script"})
    EXPECT_NE(table.body(*wire::find_command(name)), nullptr) << name;
}
}  // namespace
}  // namespace lurafe::app
