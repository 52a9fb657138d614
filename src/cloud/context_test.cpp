/*
 * Tests the service context: its one-time install, the per-page maps (marks, service page ids,
 * image hashes, over-allowance prices), the stage notes, and loading and saving settings.json
 * against golden files. The fixture builds a fresh uninstalled context around a Gateway aimed at
 * an address where nothing is sent. It adds a two-worker runtime whose block_on drives each
 * coroutine to its end, and a settings path in a temporary folder. Helper coroutines read the
 * limiter's limit and the reader's settings through the context's async locks. Tests that install
 * a context uninstall it first and last, since the installed context is process-wide.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "cloud/context.h"
#include "cloud/settings.h"
#include "log/capture.h"
#include "runtime/runtime.h"

namespace lurafe::cloud {
namespace {

namespace fs = std::filesystem;

// Reads an expected file from the source tree's testdata/cloud folder, compared byte for byte with
// what a save writes.
std::string golden(const std::string& name) {
  return test::read_text(fs::path(LURAFE_SOURCE_DIR) / "testdata" / "cloud" / name);
}

// Each call gives a new context whose limiter is as built (limit 5), not installed anywhere.
std::shared_ptr<LurafeContext> make_context() {
  GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";  // nothing is sent in these tests
  auto gateway = Gateway::create("0.0.0-test", options);
  if (!gateway) ADD_FAILURE() << gateway.error().to_string();
  return std::make_shared<LurafeContext>(std::move(gateway).value());
}

struct ContextTest : ::testing::Test {
  test::TempDir dir;
  // The "roaming" folder does not exist until write_file makes it; one test blocks it by putting a
  // file of that name there.
  fs::path file = dir.path() / "roaming" / "settings.json";
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<LurafeContext> context = make_context();

  void write_file(std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::size_t limit() {
    // The coroutine takes the context as an argument and reads the limit under the gateway lock's
    // read side.
    auto read = [](LurafeContext* c) -> runtime::Task<std::size_t> {
      auto gw = co_await c->runtime.read();
      co_return gw->limiter()->limit();
    };
    return rt.block_on(read(context.get()));
  }
  ReaderSettings settings() {
    auto read = [](LurafeContext* c) -> runtime::Task<ReaderSettings> {
      auto s = co_await c->settings.read();
      co_return *s;
    };
    return rt.block_on(read(context.get()));
  }
  // Both run the context's coroutine to completion on the fixture's runtime.
  void load() { rt.block_on(context->load_settings(file)); }
  Result<void, Error> save() { return rt.block_on(context->save_settings()); }
};

TEST(ContextInstall, OnceAndRequired) {
  // Clears whatever an earlier test left installed before checking the empty state.
  LurafeContext::uninstall_for_tests();
  EXPECT_EQ(LurafeContext::current(), nullptr);
  auto missing = LurafeContext::require();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Lurafe is not set up (no context installed)");
  auto first = make_context();
  ASSERT_TRUE(LurafeContext::install(first));
  auto again = LurafeContext::install(make_context());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Lurafe context is already installed");
  // require hands back the pointer installed first, not the one refused.
  EXPECT_EQ(LurafeContext::require().value(), first);
  LurafeContext::uninstall_for_tests();
}

// Marks go to the installed context only; notes come out once, in the order added.
TEST(ContextJobs, PageMarksNeedAnInstalledContextAndNotesAreTakenOnce) {
  LurafeContext::uninstall_for_tests();
  const record::EntityId page(Uuid{1}), other(Uuid{2});
  auto refused = LurafeContext::set_page_mark(page, 13);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Lurafe is not set up (no context installed)");

  auto context = make_context();
  ASSERT_TRUE(LurafeContext::install(context));
  ASSERT_TRUE(LurafeContext::set_page_mark(page, 13));
  // A mark of 0 is stored as a present mark, so page_mark_of gives 0 rather than none.
  ASSERT_TRUE(LurafeContext::set_page_mark(page, 0));
  EXPECT_EQ(context->page_mark_of(page), 0u);
  EXPECT_EQ(context->page_mark_of(other), std::nullopt);

  EXPECT_TRUE(context->take_notes().empty());
  // One note with a line and a detail, one with neither; take_notes returns them in this order and
  // then nothing.
  const std::vector<StageNote> notes{{page, other, std::string("gone"), NoteReason::BlockRefunded},
                                     {other, std::nullopt, std::nullopt, NoteReason::NoText}};
  for (const StageNote& n : notes) context->record_left_as_it_was(n);
  EXPECT_EQ(context->take_notes(), notes);
  EXPECT_TRUE(context->take_notes().empty());

  // An equal note is kept once with one event; a note differing only in its detail is another.
  {
    // Captures info events of the stages target, so the logged events can be counted.
    log::CapturedLog log("lurafe_pipeline::stages::lurafe=info");
    const StageNote a{page, std::nullopt, std::nullopt, NoteReason::NoArea};
    StageNote b = a;
    b.detail = "why";
    context->record_left_as_it_was(a);
    context->record_left_as_it_was(a);
    context->record_left_as_it_was(b);
    // b differs from a only in its detail, so both are kept, while the repeated a is dropped and
    // not logged again.
    EXPECT_EQ(context->take_notes(), (std::vector<StageNote>{a, b}));
    EXPECT_EQ(log.count("left as it was"), 2u) << log.text();
    EXPECT_EQ(log.count("reason=no_area"), 2u) << log.text();
    // Neither note has a line, so no event carries a line field.
    EXPECT_EQ(log.count("line="), 0u) << log.text();
  }

  // Marks: the look-up keeps the entry, the take removes it, absent marks read as 0.
  EXPECT_EQ(context->take_page_mark(other), 0u);
  ASSERT_TRUE(LurafeContext::set_page_mark(page, 7));
  EXPECT_EQ(context->page_mark_of(page), 7u);
  EXPECT_EQ(context->take_page_mark(page), 7u);
  // The second take finds nothing and gives 0.
  EXPECT_EQ(context->take_page_mark(page), 0u);
  ASSERT_TRUE(LurafeContext::set_page_mark(page, 9));
  LurafeContext::drop_page_mark(page);
  // drop_page_mark removed the mark from the installed context, which is `context`.
  EXPECT_EQ(context->page_mark_of(page), std::nullopt);
  LurafeContext::uninstall_for_tests();
  LurafeContext::drop_page_mark(page);  // nothing installed: nothing happens

  std::vector<std::string_view> names;
  for (NoteReason r : {NoteReason::NoText, NoteReason::NoArea, NoteReason::BlockRefunded, NoteReason::BlockUsed})
    names.push_back(note_reason_name(r));
  EXPECT_EQ(names, (std::vector<std::string_view>{"no_text", "no_area", "block_refunded", "block_used"}));
}

// Remembering replaces the older value, and forgetting a page twice is harmless; the two maps are
// kept per page apart.
TEST(ContextPages, PageIdsAndHashesAreRememberedReplacedAndForgotten) {
  auto context = make_context();
  const record::EntityId page(Uuid{1}), other(Uuid{2});
  EXPECT_EQ(context->service_page_id(page), std::nullopt);
  context->remember_service_page_id(page, "page-1");
  context->remember_service_page_id(page, "page-2");
  EXPECT_EQ(context->service_page_id(page), "page-2");
  EXPECT_EQ(context->service_page_id(other), std::nullopt);
  context->forget_service_page_id(page);
  context->forget_service_page_id(page);
  EXPECT_EQ(context->service_page_id(page), std::nullopt);
  context->remember_image_hash(other, "aa");
  context->remember_image_hash(other, "bb");
  EXPECT_EQ(context->image_hash(other), "bb");
  EXPECT_EQ(context->image_hash(page), std::nullopt);
}

// Each case loads into a fresh context: 3 stays 3, 0 becomes 1, 9 and 12 become 5, and no
// concurrency key leaves 5; the settings and fonts stay at their defaults.
TEST_F(ContextTest, LoadsTheFileAndClampsTheLimit) {
  struct Case {
    const char* text;
    std::size_t limit;
  };
  const Case cases[] = {{R"({"concurrency":3})", 3}, {R"({"concurrency":0})", 1}, {R"({"concurrency":9})", 5},
                        {R"({"concurrency":12})", 5}, {"{}", 5}};
  for (const Case& c : cases) {
    context = make_context();
    write_file(c.text);
    load();
    EXPECT_EQ(limit(), c.limit) << c.text;
    EXPECT_EQ(settings(), ReaderSettings{}) << c.text;
    EXPECT_EQ(context->font_preferences(), FontPreferences{}) << c.text;
  }
  // The next save writes the clamped value.
  ASSERT_TRUE(save());
  // The last case loaded "{}", so the save writes the all-defaults golden file with a limit of 5.
  EXPECT_EQ(test::read_text(file), golden("settings-defaults.json"));

  context = make_context();
  // A file with every field set is read and then written back byte for byte, and being valid it is
  // never set aside.
  write_file(golden("settings-changed.json"));
  load();
  EXPECT_EQ(limit(), 3u);
  EXPECT_EQ(settings(), (ReaderSettings{"m-1", true}));
  EXPECT_EQ(context->font_preferences().added, (std::vector<std::string>{"Noto Serif", "Zen"}));
  ASSERT_TRUE(save());
  EXPECT_EQ(test::read_text(file), golden("settings-changed.json"));
  EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
}

TEST_F(ContextTest, InvalidFileGivesDefaultsAndIsKeptAsideAtTheFirstSave) {
  // Negative or fractional concurrency, a repeated key, and text after the object each make the
  // whole file invalid, so even keep_sound_effects true is dropped.
  const char* bad[] = {R"({"concurrency":-1,"keep_sound_effects":true})", R"({"concurrency":2.5})",
                       R"({"keep_sound_effects":true,"keep_sound_effects":true})", R"({"concurrency":3} })"};
  for (const char* text : bad) {
    context = make_context();
    // Removing the folder also removes the .damaged file of the previous case.
    fs::remove_all(file.parent_path());
    write_file(text);
    load();
    EXPECT_EQ(limit(), 5u) << text;
    EXPECT_EQ(settings(), ReaderSettings{}) << text;
    // Left alone until a save replaces it.
    EXPECT_EQ(test::read_text(file), text);
    ASSERT_TRUE(save());
    EXPECT_EQ(test::read_text(file.string() + ".damaged"), text);
    EXPECT_EQ(test::read_text(file), golden("settings-defaults.json"));
    // Only the first overwrite keeps it aside.
    ASSERT_TRUE(save());
    // The second save keeps the bad text in .damaged instead of overwriting it with the defaults
    // written by the first save.
    EXPECT_EQ(test::read_text(file.string() + ".damaged"), text);
  }
}

TEST_F(ContextTest, AnOversizedFileIsNotReadAndIsKeptAside) {
  // Valid JSON, but past the 1 MiB cap: an unknown key with a long value. Nothing of it is taken.
  const std::string text = R"({"concurrency":2,"pad":")" + std::string(LurafeContext::kMaxSettingsSize, 'x') + R"("})";
  write_file(text);
  load();
  EXPECT_EQ(limit(), 5u);
  EXPECT_EQ(settings(), ReaderSettings{});
  ASSERT_TRUE(save());
  // The whole oversized file is kept aside, unchanged in size.
  EXPECT_EQ(fs::file_size(file.string() + ".damaged"), text.size());
  EXPECT_EQ(test::read_text(file), golden("settings-defaults.json"));
}

TEST_F(ContextTest, SavesTheValuesInForceAndDropsUnknownKeys) {
  // "mystery" is unknown: it is read past and absent from the saved text.
  write_file(R"({"concurrency":2,"mystery":[1]})");
  load();
  auto change = [](LurafeContext* c) -> runtime::Task<void> {
    {
      auto s = co_await c->settings.write();
      s->keep_sound_effects = true;
      // An empty model name is a value, not none, and is written as "" rather than left out.
      s->default_model = "";
    }
    auto gw = co_await c->runtime.read();
    gw->set_limit_of(4);
  };
  rt.block_on(change(context.get()));
  context->set_font_preferences(FontPreferences{{"A"}, {{"ko", "A"}}});
  ASSERT_TRUE(save());
  // The key order here is the encoder's fixed order, not the order of the loaded file.
  EXPECT_EQ(test::read_text(file),
            R"({"keep_sound_effects":true,"concurrency":4,"default_model":"","fonts":{"added":["A"],"defaults":{"ko":"A"}}})");
}

TEST_F(ContextTest, OverlappingSavesEndWithTheLastValues) {
  load();  // no file: defaults, nothing written yet
  EXPECT_FALSE(fs::exists(file));
  auto flip_and_save = [](LurafeContext* c, bool keep) -> runtime::Task<Result<void, Error>> {
    {
      auto s = co_await c->settings.write();
      s->keep_sound_effects = keep;
    }
    co_return co_await c->save_settings();
  };
  // Counts finished runs: four spawned tasks plus the one driven by block_on make five.
  std::atomic<int> done{0};
  auto all = [&](LurafeContext* c) -> runtime::Task<void> {
    for (int i = 0; i < 20; ++i) {
      // Each round flips the flag and then saves, alternating true and false across twenty rounds
      // per task.
      auto r = co_await flip_and_save(c, i % 2 == 0);
      EXPECT_TRUE(r);
    }
    done.fetch_add(1);
  };
  for (int k = 0; k < 4; ++k) rt.spawn(all(context.get()));
  rt.block_on(all(context.get()));
  // The spawned tasks may still be running after block_on returns, so this waits for them for up
  // to 2000 × 5 ms = 10 s.
  for (int i = 0; i < 2000 && done.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(done.load(), 5);
  // Every change was followed by a save that began after it, so the last save wrote the last values.
  auto parsed = parse_saved_settings(test::read_text(file));
  ASSERT_TRUE(parsed) << test::read_text(file);
  // The file must hold the value in memory once all saves have ended.
  EXPECT_EQ(parsed->keep_sound_effects, settings().keep_sound_effects);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  // Counts regular files only: settings.json alone, so no temporary file remains and no .damaged
  // file was made.
  for (const auto& e : fs::directory_iterator(file.parent_path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

TEST_F(ContextTest, WithoutAPathOrFolderSaves) {
  // No path: success, nothing written.
  ASSERT_TRUE(save());
  EXPECT_FALSE(fs::exists(file));
  // The folder cannot be made: the save fails and the value stays in memory.
  std::ofstream(dir.path() / "roaming", std::ios::binary) << "a file";
  // The path is remembered even though its parent "roaming" is a file, so the read fails and the
  // defaults are loaded.
  load();
  auto set = [](LurafeContext* c) -> runtime::Task<void> {
    auto s = co_await c->settings.write();
    s->keep_sound_effects = true;
  };
  rt.block_on(set(context.get()));
  // The save fails because the folder cannot be made, yet the value set before it stays in memory.
  EXPECT_FALSE(save());
  EXPECT_TRUE(settings().keep_sound_effects);
}

// Prices are kept per page: the newer of two prices is the one taken, and a second take finds
// nothing.
TEST_F(ContextTest, OverAllowancePriceIsTakenOnce) {
  const auto page = record::EntityId::generate();
  EXPECT_FALSE(context->take_over_price(page));
  context->remember_page_price(page, 2.5);
  context->remember_page_price(page, 3.0);
  EXPECT_EQ(context->take_over_price(page), 3.0);
  EXPECT_FALSE(context->take_over_price(page));
}

}  // namespace
}  // namespace lurafe::cloud
