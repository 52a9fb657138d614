/*
 * Tests the shelf's side files end to end: encoding and strict parsing of summary.json, deciding
 * whether cached numbers are still current from the state-file times, atomic replacement under
 * concurrent and killed writers, cover files, folder sizes and creation times. `full_summary`
 * gives one value with every field set, which the golden text, the round trips and the cache
 * checks all reuse. `names_in` lists a folder in sorted order, so each test can check that no
 * temporary file was left behind. Some checks compare against the `jq` and `find` tools through
 * `run`, so those tools must be installed.
 */
#include "library/summary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/test_support.h"
#include "storage/session.h"

namespace lurafe::shelf {
namespace {

namespace fs = std::filesystem;
using project::testing::CapturedLog;
using project::testing::read_text;
using project::testing::run;
using project::testing::TempDir;
using project::testing::write_text;

// Two page ids that differ only in the last digit. `kPage` is the cover page in `full_summary` and
// in the golden text; `kOtherPage` supplies a second cover name for the tests that replace and
// delete covers.
const EntityId kPage = *EntityId::parse("01890a5d-ac96-774b-bcce-b302099a8057");
const EntityId kOtherPage = *EntityId::parse("01890a5d-ac96-774b-bcce-b302099a8058");

// Every field differs from its default. The glossary holds quotes that must be escaped, and
// `bytes` is larger than 32 bits. Version 3 equals kSummaryVersion, so this value counts as
// current once its `state_modified` matches the state files.
Summary full_summary() {
  Stats st;
  st.pages = 12;
  st.done = 5;
  st.blocked = 1;
  st.target_lang = "fr";
  st.editions = {{"fr", 5}, {"de", 2}};
  st.glossary = "Heroes \"I\"";
  st.bytes = 123456789012;
  st.cover_page = kPage;
  st.webtoon = true;
  return Summary{3, 1734567890123, 1734567000000, st};
}

// Sets both the access and modification times. The extra 123456 ns adds a fraction below a
// millisecond, which `file_time_ms` must drop: 1700000000456 gives 1700000000 s and 456123456 ns,
// which reads back as 1700000000456. On failure, ASSERT only returns from this helper.
void set_mtime_ms(const fs::path& p, std::uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000 + 123'456;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Sorted so the comparisons do not depend on the order of directory entries. A list holding only
// the expected names shows that no "<stem>.<random>.tmp" file was left.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SummaryFile, CompactGoldenFormCheckedWithJq) {
  TempDir dir;
  const std::string golden =
      R"({"version":3,"state_modified":1734567890123,"opened":1734567000000,"stats":{"pages":12,"done":5,)"
      R"("blocked":1,"target_lang":"fr","editions":[{"lang":"fr","done":5},{"lang":"de","done":2}],)"
      R"("glossary":"Heroes \"I\"","bytes":123456789012,"cover_page":"01890a5d-ac96-774b-bcce-b302099a8057",)"
      R"("webtoon":true}})";
  EXPECT_EQ(*encode_summary(full_summary()), golden);
  // The empty summary still writes all four top-level keys, with `stats` as null.
  EXPECT_EQ(*encode_summary(Summary{}), R"({"version":0,"state_modified":0,"opened":0,"stats":null})");
  Summary nulls = full_summary();
  nulls.stats->glossary.reset();
  nulls.stats->cover_page.reset();
  nulls.stats->editions.clear();
  // An empty `editions` list is written as [] rather than null, while an absent glossary or cover
  // page is written as null.
  EXPECT_THAT(*encode_summary(nulls), ::testing::HasSubstr(R"("editions":[],"glossary":null,)"));
  EXPECT_THAT(*encode_summary(nulls), ::testing::HasSubstr(R"("cover_page":null,)"));

  write_summary(dir.path(), full_summary());
  const fs::path file = dir.path() / "summary.json";
  EXPECT_EQ(read_text(file), golden);
  // Starts at -1 so the later check proves that `run` really stored jq's exit status.
  int status = -1;
  // jq agrees it is one compact JSON value whose keys come in the written order.
  EXPECT_EQ(run("jq -c . " + file.string(), &status), golden + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("jq -c '[keys_unsorted, (.stats|keys_unsorted)]' " + file.string()),
            R"([["version","state_modified","opened","stats"],["pages","done","blocked","target_lang","editions","glossary","bytes","cover_page","webtoon"]])"
            "\n");
  // The written file parses back to an equal value, so encoding and parsing match field for field.
  EXPECT_EQ(read_summary(dir.path()), full_summary());
  // After a successful write, only the target remains; the temporary was moved over it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"summary.json"});
}

TEST(SummaryFile, LenientWhereTheFormatAllows) {
  struct Case {
    const char* text;
    Summary expect;
  } cases[] = {
      // Keys in any order, unknown keys ignored, white space around, `opened` and `stats` optional.
      {" \n{\"stats\":null,\"extra\":[1,{\"x\":2}],\"state_modified\":7,\"version\":3}\n\t", Summary{3, 7, 0, {}}},
      {R"({"version":2,"state_modified":0})", Summary{2, 0, 0, {}}},
      {R"({"version":3,"state_modified":1,"opened":2,"stats":{"bytes":9,"target_lang":"en","blocked":0,"done":1,"pages":2}})",
       Summary{3, 1, 2, Stats{2, 1, 0, "en", {}, {}, 9, {}, false}}},
      {R"({"version":3,"state_modified":1,"stats":{"pages":2,"done":1,"blocked":0,"target_lang":"en","bytes":9,"glossary":null,"cover_page":null,"webtoon":false,"editions":[]}})",
       Summary{3, 1, 0, Stats{2, 1, 0, "en", {}, {}, 9, {}, false}}},
      {R"({"version":4294967295,"state_modified":18446744073709551615})",
       Summary{4294967295u, 18446744073709551615u, 0, {}}},
  };
  // The largest value of every integer field survives a round trip. The array form of the parser
  // is not involved, because the encoder always writes objects.
  Summary big{4294967295u, 18446744073709551615u, 18446744073709551615u,
              Stats{18446744073709551615u, 1, 2, "ja", {{"ko", 18446744073709551615u}}, "g", 18446744073709551615u,
                    {}, true}};
  EXPECT_EQ(parse_summary(*encode_summary(big)), big);
  for (const auto& c : cases) {
    const auto s = parse_summary(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(*s, c.expect) << c.text;
  }
}

// Each refused text gives none rather than a partial summary. The trailing comments name the rule
// each one breaks.
TEST(SummaryFile, StrictRefusals) {
  const std::string stats_ok = R"("pages":1,"done":0,"blocked":0,"target_lang":"en","bytes":5)";
  const std::vector<std::string> refused = {
      "",
      "null",
      "[]",
      "{",
      R"({"version":3})",                                   // state_modified missing
      R"({"state_modified":3})",                            // version missing
      R"({"version":3,"version":3,"state_modified":1})",    // a key twice
      R"({"version":3,"state_modified":1} x)",              // something after the object
      R"({"version":3,"state_modified":1}{})",
      R"({"version":4294967296,"state_modified":1})",       // beyond 32 bits
      R"({"version":3,"state_modified":18446744073709551616})",  // beyond 64 bits
      R"({"version":-1,"state_modified":1})",
      R"({"version":3.0,"state_modified":1})",
      R"({"version":"3","state_modified":1})",
      R"({"version":3,"state_modified":1,"opened":null})",
      R"({"version":3,"state_modified":1,"opened":true})",
      R"({"version":3,"state_modified":1,"stats":[]})",
      R"({"version":3,"state_modified":1,"stats":{"pages":1,"done":0,"blocked":0,"target_lang":"en"}})",  // bytes
      R"({"version":3,"state_modified":1,"stats":{"pages":1,"done":0,"blocked":0,"bytes":5}})",  // target_lang
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"pages":1}})",      // a key twice inside
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"glossary":3}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"webtoon":1}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"cover_page":"not-an-id"}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"editions":{}}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"editions":[{"lang":"fr"}]}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"editions":[{"done":1}]}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + R"(,"editions":[{"lang":"fr","done":1,"done":2}]}})",
      "{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + "},\"x\":\"\xff\"}",  // not UTF-8
  };
  // The loop prints the text of any case that parses, so a failure shows which input got through.
  for (const auto& text : refused) EXPECT_FALSE(parse_summary(text)) << text;
  // The stats object as written above is itself fine.
  EXPECT_TRUE(parse_summary("{\"version\":3,\"state_modified\":1,\"stats\":{" + stats_ok + "}}"));

  // An unreadable file reads as the empty summary and stays untouched.
  TempDir dir;
  // refused[6] has the key `version` twice. Reading it gives the empty summary, and the next check
  // shows the read leaves the file untouched.
  write_text(dir.path() / "summary.json", refused[6]);
  EXPECT_EQ(read_summary(dir.path()), Summary{});
  EXPECT_EQ(read_text(dir.path() / "summary.json"), refused[6]);
  // A folder that does not exist reads as the empty summary, the same as an unreadable file.
  EXPECT_EQ(read_summary(dir.path() / "missing"), Summary{});
}

// The `stats` member: null is no statistics; a record (or the array of its nine values in order) with
// its keys matched exactly, others skipped; anything else makes the whole summary unreadable.
TEST(SummaryFile, StatisticsMember) {
  // Each case is placed after this prefix and closed with "}", so only the `stats` member changes
  // from case to case.
  const std::string head = R"({"version":3,"state_modified":1,"stats":)";
  const Stats two_pages{2, 1, 0, "en", {{"ko", 1}}, "g1", 9, {}, true};
  struct Case {
    std::string stats;
    // Two levels of optional: the outer none means the whole summary is refused, and an inner none
    // means `stats` was null.
    std::optional<std::optional<Stats>> expect;  // none: unreadable
  } cases[] = {
      {"null", std::optional<Stats>()},
      {" \n null", std::optional<Stats>()},
      {"nul", std::nullopt},
      {"nulll", std::nullopt},
      {"n", std::nullopt},
      {R"({"pages":2,"done":1,"blocked":0,"target_lang":"en","editions":[{"lang":"ko","done":1,"later":[1]}],)"
       R"("glossary":"g1","bytes":9,"cover_page":null,"webtoon":true,"written_by_a_newer_version":{"a":[1,2]}})",
       two_pages},
      {R"([2,1,0,"en",[{"lang":"ko","done":1}],"g1",9,null,true])", two_pages},
      {R"([2,1,0,"en",[["ko",1]],"g1",9,null,true])", two_pages},
      {R"([2,1,0,"en",[{"lang":"ko","done":1}],"g1",9,null,true,false])", std::nullopt},  // ten values
      {R"({"pages":2,"Pages":2,"done":1,"blocked":0,"target_lang":"en","bytes":9})",
       Stats{2, 1, 0, "en", {}, {}, 9, {}, false}},                                       // keys match exactly
      {R"({"pages":2,"done":1,"blocked":0,"target_lang":"en","bytes":9,"bytes":9})", std::nullopt},
      {R"("stats")", std::nullopt},
      {"true", std::nullopt},
      {"7", std::nullopt},
      {R"({"pages":"2","done":1,"blocked":0,"target_lang":"en","bytes":9})", std::nullopt},
      {R"({"pages":2,"done":1,"blocked":0,"target_lang":"en","bytes":9,"editions":["ko"]})", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = head + c.stats + "}";
    const auto s = parse_summary(text);
    // The check is fatal, so a case that parses when it should not (or the reverse) stops before
    // the dereference of `c.expect`.
    ASSERT_EQ(s.has_value(), c.expect.has_value()) << text;
    if (s) {
      EXPECT_EQ(s->stats, *c.expect) << text;
    }
  }
}

TEST(SummaryFile, StateFileTimeAndReuse) {
  TempDir dir;
  const fs::path d = dir.path();
  // With no state files there is nothing to compare, so the time is 0.
  EXPECT_EQ(state_modified(d), 0u);
  write_text(d / "state-b.luf", "b");
  set_mtime_ms(d / "state-b.luf", 1700000000456);
  // state-a.luf is missing, so it is left out rather than making the result 0.
  EXPECT_EQ(state_modified(d), 1700000000456u);  // only B can be read
  write_text(d / "state-a.luf", "a");
  set_mtime_ms(d / "state-a.luf", 1700000000123);
  // The earlier time of A does not win; the result is the later of the two files.
  EXPECT_EQ(state_modified(d), 1700000000456u);
  set_mtime_ms(d / "state-a.luf", 1700000009999);
  EXPECT_EQ(state_modified(d), 1700000009999u);
  // A time before 1970 gives 0. The second check shows truncation: 1 s plus 999999999 ns is 1999
  // ms, not 2000.
  EXPECT_EQ(file_time_ms(-5, 999'999'999), 0u);
  EXPECT_EQ(file_time_ms(1, 999'999'999), 1999u);

  Stats st = *full_summary().stats;
  // Nothing stored, then current, then stale by one millisecond, then the wrong version.
  EXPECT_FALSE(cached_summary(d));
  // The stored time equals the current later state time, 1700000009999, so the numbers count as
  // current.
  write_summary(d, Summary{3, 1700000009999, 42, st});
  EXPECT_EQ(cached_summary(d), st);
  write_summary(d, Summary{3, 1700000009998, 42, st});
  EXPECT_FALSE(cached_summary(d));
  // Version 2, version 4 and a missing `stats` each give none. Only layout 3 with numbers present
  // is reused, so a newer version is refused too.
  write_summary(d, Summary{2, 1700000009999, 42, st});
  EXPECT_FALSE(cached_summary(d));
  write_summary(d, Summary{4, 1700000009999, 42, st});
  EXPECT_FALSE(cached_summary(d));
  write_summary(d, Summary{3, 1700000009999, 42, std::nullopt});
  EXPECT_FALSE(cached_summary(d));

  // Storing makes the numbers current and keeps the opening time.
  write_summary(d, Summary{2, 5, 42, std::nullopt});
  st.pages = 99;
  // The stored summary has version 2 and time 5. After `store_stats` it reads as version 3 with
  // the current state time 1700000009999, while `opened` stays 42.
  store_stats(d, st);
  EXPECT_EQ(read_summary(d), (Summary{3, 1700000009999, 42, st}));
  EXPECT_EQ(cached_summary(d), st);
  // A commit rewrites a state file: the numbers stop being current.
  set_mtime_ms(d / "state-b.luf", 1700000010000);
  // State B is now at 1700000010000, later than the stored 1700000009999, so the cached numbers
  // are stale.
  EXPECT_FALSE(cached_summary(d));
}

TEST(SummaryFile, RecordOpened) {
  TempDir lib;
  const fs::path folder = lib.path() / "Book.lurafe";
  fs::create_directories(folder);
  const std::uint64_t before = now_ms();
  // The surrounding spaces do not stop the name from reaching Book.lurafe.
  record_opened(lib.path(), "  Book ");
  const Summary s = read_summary(folder);
  // An opening alone writes version 0 and time 0 with no stats, so `cached_summary` can never
  // treat it as current numbers.
  EXPECT_EQ(s.version, 0u);
  EXPECT_EQ(s.state_modified, 0u);
  EXPECT_FALSE(s.stats);
  EXPECT_GE(s.opened, before);
  EXPECT_LE(s.opened, now_ms());
  EXPECT_THAT(read_text(folder / "summary.json"), ::testing::StartsWith(R"({"version":0,"state_modified":0,"opened":)"));

  // Other fields survive an opening.
  write_summary(folder, full_summary());
  record_opened(lib.path(), "Book");
  Summary again = read_summary(folder);
  EXPECT_GE(again.opened, before);
  // Only `opened` changes, so after putting its old value back the whole summary must equal the
  // original.
  again.opened = full_summary().opened;
  EXPECT_EQ(again, full_summary());

  CapturedLog log;
  // Refused names log nothing and create nothing; the listing shows that no new folder appeared in
  // the library.
  record_opened(lib.path(), "a:b");
  record_opened(lib.path(), "");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(names_in(lib.path()), std::vector<std::string>{"Book.lurafe"});
}

TEST(SummaryFile, FailedWritesKeepTheOldFileAndLog) {
  TempDir dir;
  // The filter admits shelf warnings and other errors, so the save failure shows up in the log.
  CapturedLog log("error,lurafe_app::commands::shelf=warn");
  // A folder that is not there: logged, nothing created.
  write_summary(dir.path() / "gone", full_summary());
  // The warning names the folder and carries the cause from `write_atomically`, including the full
  // target path.
  const auto warnings = log.matching("could not save a project summary");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr((dir.path() / "gone").string()));
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("failed to write " + (dir.path() / "gone" / "summary.json").string()));

  // A target that cannot be replaced: the write fails and leaves no temporary behind.
  fs::create_directories(dir.path() / "summary.json" / "inside");
  // The target is a directory that is not empty, so moving the temporary over it fails after the
  // temporary has been written.
  auto r = write_atomically(dir.path() / "summary.json", std::vector<std::uint8_t>{'x'});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), ::testing::StartsWith("failed to write " + (dir.path() / "summary.json").string() + ": "));
  // The temporary was removed after the failed move; only the blocking directory is left.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"summary.json"});
}

TEST(SummaryFile, ConcurrentWritersNeverShareATemporary) {
  TempDir dir;
  Summary a = full_summary();
  Summary b = Summary{3, 1, 2, std::nullopt};
  std::thread t1([&] {
    for (int i = 0; i < 200; ++i) write_summary(dir.path(), a);
  });
  std::thread t2([&] {
    for (int i = 0; i < 200; ++i) write_summary(dir.path(), b);
  });
  // A reader meanwhile sees one whole file or the other.
  for (int i = 0; i < 200; ++i) {
    const Summary seen = read_summary(dir.path());
    // Before the first write has finished, the file is missing and reads as the empty summary, so
    // that case is skipped.
    if (seen != Summary{}) {
      EXPECT_TRUE(seen == a || seen == b);
    }
  }
  t1.join();
  t2.join();
  const Summary last = read_summary(dir.path());
  EXPECT_TRUE(last == a || last == b);
  // Two threads with 400 writes between them never left a temporary, which shows that their
  // temporary names never clashed.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"summary.json"});
}

TEST(Covers, NewCoverFirstThenOlderOnesGo) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string old_cover = cover_file_name(kOtherPage);
  EXPECT_EQ(cover_file_name(kPage), "cover-01890a5d-ac96-774b-bcce-b302099a8057.webp");
  // These names stay. Matching is case-sensitive and needs both the "cover-" prefix and the
  // ".webp" suffix, so "cover-.webp", with an empty middle, is removed.
  for (const char* keep : {"cover-x.png", "cover.webp", "covers.webp", "state-a.luf", "COVER-x.webp"}) write_text(d / keep, "k");
  write_text(d / old_cover, "old");
  write_text(d / "cover-.webp", "odd");

  save_cover(d, kPage, std::vector<std::uint8_t>{'n', 'e', 'w'});
  // Both the old cover and the odd "cover-.webp" were deleted, and the new cover was written.
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"COVER-x.webp", "cover-01890a5d-ac96-774b-bcce-b302099a8057.webp",
                                                   "cover-x.png", "cover.webp", "covers.webp", "state-a.luf"}));
  EXPECT_EQ(read_cover(d, kPage), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_FALSE(read_cover(d, kOtherPage));

  // Replacing the cover of the same page keeps one file with the new bytes.
  save_cover(d, kPage, std::vector<std::uint8_t>{'2'});
  EXPECT_EQ(read_cover(d, kPage), (std::vector<std::uint8_t>{'2'}));

  // When the new cover cannot be written, the old ones stay.
  CapturedLog log;
  // A directory at the target name makes the new cover impossible to write, so the deletion of the
  // other covers never runs.
  fs::create_directories(d / cover_file_name(kOtherPage) / "blocker");
  save_cover(d, kOtherPage, std::vector<std::uint8_t>{'x'});
  EXPECT_EQ(read_cover(d, kPage), (std::vector<std::uint8_t>{'2'}));
  EXPECT_EQ(log.matching("could not save a cover").size(), 1u);

  // An empty cover is stored and read back as it is.
  save_cover(d, kPage, {});
  // An empty image is a valid cover: it reads back as empty bytes, not as none.
  EXPECT_EQ(read_cover(d, kPage), std::vector<std::uint8_t>{});
}

// Writers of summaries and covers killed mid-write leave temporaries; the next holder of the project's
// lock removes them, and nothing else.
TEST(SummaryFile, TemporariesOfKilledWritersGoWhenTheProjectOpens) {
  TempDir dir;
  const fs::path folder = dir.path() / "P.lurafe";
  // The document id reuses the text of `kPage`; this test only needs some valid id to create the
  // project.
  const auto doc = record::DocumentId(*parse_uuid("01890a5d-ac96-774b-bcce-b302099a8057"));
  { ASSERT_TRUE(storage::StorageSession::create(folder, doc, Bytes::copy_of(std::string_view("scene")))); }
  // A user file that ends in ".tmp" but lacks the "<stem>.<random>.tmp" shape must survive every
  // opening.
  write_text(folder / "notes.tmp", "mine");
  // A 200000-byte cover makes each write last long enough that a kill may land inside it.
  const std::vector<std::uint8_t> cover(200'000, 9);
  bool left_some = false;
  // The delay before the kill grows each round, from 2 ms in round 0 to 30.5 ms in round 19, to
  // vary where the kill lands.
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes forever and only stops when SIGKILL arrives, so no cleanup in the writer
    // can run.
    if (pid == 0) {
      for (;;) {
        write_summary(folder, full_summary());
        save_cover(folder, kPage, cover);
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + 1500 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Notes whether a killed write left a temporary; this only feeds the message at the end and
    // does not fail the test.
    for (const auto& name : names_in(folder)) left_some = left_some || (name.ends_with(".tmp") && name != "notes.tmp");
    // Opening takes the project's lock; the loop below expects every writer temporary to be gone
    // afterwards.
    auto opened = storage::StorageSession::open(folder);
    ASSERT_TRUE(opened) << opened.error().message();
    for (const auto& name : names_in(folder))
      EXPECT_TRUE(!name.ends_with(".tmp") || name == "notes.tmp") << "round " << round << ": " << name;
  }
  EXPECT_EQ(read_text(folder / "notes.tmp"), "mine");
  // Not a proof by itself, but a hint that the kills landed mid-write at least once.
  if (!left_some) GTEST_LOG_(INFO) << "no kill landed inside a write";
}

TEST(Covers, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  const fs::path d = dir.path();
  CapturedLog log("error,lurafe_app::commands::shelf=warn");
  // A missing cover gives none without a warning; only the three refusals below are logged.
  EXPECT_FALSE(read_cover(d, kPage));  // missing: no warning
  EXPECT_TRUE(log.lines().empty());
  // A pipe is not a regular file, so it is refused instead of being read, which could block.
  ASSERT_EQ(::mkfifo((d / cover_file_name(kPage)).c_str(), 0644), 0);
  EXPECT_FALSE(read_cover(d, kPage));
  fs::remove(d / cover_file_name(kPage));
  // A link to a device is refused too.
  fs::create_symlink("/dev/zero", d / cover_file_name(kPage));
  EXPECT_FALSE(read_cover(d, kPage));
  fs::remove(d / cover_file_name(kPage));
  // One byte over the cap is refused, while exactly kMaxCoverBytes is read in full.
  write_text(d / cover_file_name(kPage), std::string(kMaxCoverBytes + 1, 'x'));
  EXPECT_FALSE(read_cover(d, kPage));
  write_text(d / cover_file_name(kPage), std::string(kMaxCoverBytes, 'x'));
  EXPECT_EQ(read_cover(d, kPage)->size(), kMaxCoverBytes);
  EXPECT_EQ(log.matching("could not read a cover").size(), 3u);
}

TEST(FolderBytes, RegularFilesOnlyWithoutFollowingLinks) {
  TempDir dir;
  const fs::path d = dir.path() / "P.lurafe";
  write_text(d / "state-a.luf", std::string(1000, 'a'));
  write_text(d / "blobs" / "ab" / "abcd", std::string(4096, 'b'));
  write_text(d / "blobs" / "cd" / "cdef", "");
  write_text(d / "project.lock", "");
  write_text(dir.path() / "outside" / "big", std::string(50000, 'x'));
  fs::create_symlink(dir.path() / "outside" / "big", d / "link-to-file");
  fs::create_directory_symlink(dir.path() / "outside", d / "link-to-dir");
  fs::create_directories(d / "empty");
  // 1000 + 4096 + 0 + 0 = 5096. The two empty files add nothing, the 50000-byte file behind the
  // link is not counted, and the link into the outside folder is not followed.
  EXPECT_EQ(folder_bytes(d), 5096u);
  // The same sum from find(1).
  EXPECT_EQ(run("find " + d.string() + " -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'"), "5096\n");
  EXPECT_EQ(folder_bytes(dir.path() / "missing"), 0u);
}

TEST(FolderTimes, CreationTimeIsRecentOrUnknown) {
  TempDir dir;
  const std::uint64_t before = now_ms();
  fs::create_directories(dir.path() / "new");
  const std::uint64_t t = created_time(dir.path() / "new");
  // Some file systems keep no birth time; then 0.
  if (t != 0) {
    // The one-second margin allows for a file system that keeps times at a coarser step than the
    // clock.
    EXPECT_GE(t + 1000, before);
    EXPECT_LE(t, now_ms() + 1000);
  }
  EXPECT_EQ(created_time(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace lurafe::shelf
