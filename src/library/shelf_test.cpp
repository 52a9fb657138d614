// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "library/shelf.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/stats.h"
#include "library/test_scene.h"
#include "library/test_support.h"
#include "runtime/test_support.h"
#include "session/open_project.h"

namespace lurafe::shelf {
namespace {

namespace fs = std::filesystem;
using project::testing::CapturedLog;
using project::testing::LockHolder;
using project::testing::read_text;
using project::testing::TempDir;
using project::testing::write_text;

void set_mtime_ms(const fs::path& p, std::uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names(const std::vector<ShelfEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(Shelf, WhatTheScanCountsAsAProject) {
  TempDir lib;
  const fs::path r = lib.path();
  write_text(r / "Foo.LURAFE" / "state-b.luf", "b");
  write_text(r / "Plain.lurafe" / "state-a.luf", "a");
  fs::create_directories(r / "Only.lurafe" / "blobs");
  write_text(r / "File.lurafe", "a file");
  write_text(r / "notes" / "state-a.luf", "a");
  write_text(r / "Other.lurafe2" / "state-a.luf", "a");
  fs::create_directories(r / "Dir.lurafe" / "state-a.luf");  // a folder named like a state file
  write_text(r / "outside" / "state-a.luf", "a");
  fs::create_directory_symlink(r / "outside", r / "Link.lurafe");
  fs::create_directories(r / "Linked.lurafe");
  fs::create_symlink(r / "outside" / "state-a.luf", r / "Linked.lurafe" / "state-b.luf");

  auto scanned = scan_library(r);
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  std::vector<std::string> got = names(*scanned);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Foo", "Linked", "Plain"}));

  // The time is the later of the recorded opening and the state files' time.
  set_mtime_ms(r / "Plain.lurafe" / "state-a.luf", 1'700'000'000'000);
  EXPECT_EQ(shelf_entry(r / "Plain.lurafe")->time, 1'700'000'000'000u);
  write_summary(r / "Plain.lurafe", Summary{0, 0, 1'700'000'000'001, std::nullopt});
  EXPECT_EQ(shelf_entry(r / "Plain.lurafe")->time, 1'700'000'000'001u);
  write_summary(r / "Plain.lurafe", Summary{0, 0, 1'600'000'000'000, std::nullopt});
  EXPECT_EQ(shelf_entry(r / "Plain.lurafe")->time, 1'700'000'000'000u);

  auto missing = scan_library(r / "gone");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), ::testing::StartsWith("failed to read " + (r / "gone").string() + ": "));
  EXPECT_TRUE(scan_library(r / "notes")->empty());
}

TEST(Shelf, SortNewestFirstThenByLowerCasedName) {
  std::vector<ShelfEntry> entries = {
      {"cherry", 5, {}}, {"Banana", 5, {}}, {"apple", 5, {}}, {"old", 1, {}},
      {"new", 9, {}},    {"ab", 5, {}},     {"Äpfel", 5, {}},
  };
  sort_entries(entries);
  // "ab" is a prefix of "apple"'s neighbours and comes before them; "äpfel" sorts after ASCII by bytes.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"new", "ab", "apple", "Banana", "cherry", "Äpfel", "old"}));
  EXPECT_EQ(lower_case("ÉCOLE Straße"), "école straße");
  EXPECT_EQ(lower_case("\u0130"), "i\u0307");  // full mapping: one letter becomes two
  EXPECT_EQ(lower_case("ΣΑΣ"), "σας");         // final sigma
}

TEST(Shelf, CardJson) {
  ProjectSummary c{"Vol. 1", 10, 4, 1, 2048, "fr", std::nullopt, {{"fr", 4}, {"de", 0}}, 17, 16, true};
  EXPECT_EQ(to_json(c),
            R"({"name":"Vol. 1","pages":10,"done":4,"blocked":1,"bytes":2048,"target_lang":"fr","glossary":null,)"
            R"("editions":[{"lang":"fr","done":4},{"lang":"de","done":0}],"opened":17,"created":16,"webtoon":true})");
  EXPECT_EQ(to_json(std::vector<ProjectSummary>{}), "[]");
  EXPECT_EQ(to_json(std::vector<ProjectSummary>{c, c}), "[" + to_json(c) + "," + to_json(c) + "]");
}

class ShelfListing : public ::testing::Test {
 protected:
  runtime::Runtime rt;
  TempDir lib;

  fs::path folder(std::string_view name) { return lib.path() / (std::string(name) + ".lurafe"); }

  void create(const std::string& name) {
    auto made = runtime::testing::run(rt, project::create_session(lib.path(), name));
    ASSERT_TRUE(made) << name << ": " << made.error().to_string();
  }

  // A reader that opens for real and notes whom it opened.
  ProjectReader counting(std::vector<std::string>& opened) {
    return [&opened, real = open_and_compute()](fs::path root, std::string name,
                                                fs::path dir) -> runtime::Task<Result<Stats, Error>> {
      opened.push_back(name);
      co_return co_await real(std::move(root), std::move(name), std::move(dir));
    };
  }

  std::vector<ProjectSummary> list(std::optional<OpenProjectView> open, ProjectReader reader) {
    auto r = runtime::testing::run(rt, list_projects(lib.path(), std::move(open), std::move(reader)));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<ProjectSummary>{};
  }
};

TEST_F(ShelfListing, EmptyLibraryAndMissingLibrary) {
  std::vector<std::string> opened;
  EXPECT_TRUE(list(std::nullopt, counting(opened)).empty());
  auto r = runtime::testing::run(rt, list_projects(lib.path() / "gone", std::nullopt, counting(opened)));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), ::testing::StartsWith("failed to read "));
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShelfListing, MixedLibrary) {
  const std::uint64_t future = now_ms() + 1'000'000'000;
  Stats numbers;
  numbers.pages = 7;
  numbers.done = 3;
  numbers.target_lang = "de";
  numbers.editions = {{"de", 3}};
  numbers.bytes = 1234;
  // Three current summaries with the same time.
  for (const char* name : {"cherry", "apple", "Banana"}) {
    create(name);
    write_summary(folder(name), Summary{3, state_modified(folder(name)), future, numbers});
  }
  // A summary from before the last save, and a locked project with one too.
  for (const char* name : {"stale", "locked"}) {
    create(name);
    write_summary(folder(name), Summary{3, state_modified(folder(name)) - 1, 0, numbers});
  }
  // State files that do not open.
  write_text(folder("broken") / "state-a.luf", "not a state file");
  // The open project: its live scene has two pages; its summary must stay as it is.
  create("open");
  write_summary(folder("open"), Summary{3, 1, 2, numbers});
  const std::string open_summary = read_text(folder("open") / "summary.json");
  project::testing::Builder live;
  project::testing::add_page(live, 2);
  OpenProjectView view{folder("open"), std::make_shared<const scene::SceneSnapshot>(live.snapshot())};

  CapturedLog log("error,lurafe_app::commands::project=warn");
  std::vector<std::string> opened;
  std::vector<ProjectSummary> shelf;
  {
    LockHolder other(folder("locked"));
    shelf = list(view, counting(opened));
  }
  std::vector<std::string> listed;
  for (const auto& c : shelf) listed.push_back(c.name);
  ASSERT_GE(listed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
            (std::vector<std::string>{"apple", "Banana", "cherry"}));
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("apple", "Banana", "cherry", "stale", "open"));
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"broken", "locked", "stale"}));

  // Left out, each with its warning.
  const auto warnings = log.matching("could not read a project");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings, ::testing::Contains(::testing::HasSubstr("name=locked")));
  EXPECT_THAT(warnings, ::testing::Contains(::testing::HasSubstr("name=broken")));

  for (const auto& c : shelf) {
    if (c.name == "apple") {
      EXPECT_EQ(c.pages, 7u);
      EXPECT_EQ(c.opened, future);
      EXPECT_EQ(c.target_lang, "de");
      EXPECT_EQ(c.bytes, 1234u);
    } else if (c.name == "stale") {
      // Opened and counted afresh: a new project has no pages.
      EXPECT_EQ(c.pages, 0u);
      EXPECT_EQ(c.target_lang, "en");
      EXPECT_GT(c.bytes, 0u);
    } else if (c.name == "open") {
      EXPECT_EQ(c.pages, 2u);
    }
    if (const auto created = created_time(folder(c.name))) {
      EXPECT_EQ(c.created, created);
    }
  }
  EXPECT_EQ(read_text(folder("open") / "summary.json"), open_summary);
  // The stale project now has a current summary, stored after it was closed again.
  EXPECT_TRUE(cached_summary(folder("stale")));
  EXPECT_EQ(read_summary(folder("stale")).stats->pages, 0u);

  // The next listing opens only what still cannot be read from a summary.
  opened.clear();
  const auto again = list(view, counting(opened));
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"broken", "locked"}));
  // The lock is free now: the locked project is listed too.
  EXPECT_EQ(again.size(), 6u);
}

// On Linux "Real.lurafe" and "Real.LURAFE" are two folders that give one name: the name leads to the
// exact one, and only that one is a card; a lone case variant is a card read from its own folder.
TEST_F(ShelfListing, OneCardPerNameEachReadFromItsOwnFolder) {
  Stats numbers;
  numbers.pages = 7;
  create("Real");
  write_summary(folder("Real"), Summary{3, state_modified(folder("Real")), 5, numbers});
  const std::string real_summary = read_text(folder("Real") / "summary.json");
  write_text(lib.path() / "Real.LURAFE" / "state-a.luf", "garbage");
  // A project whose folder only exists in another letter case.
  create("Solo");
  fs::rename(folder("Solo"), lib.path() / "Solo.LURAFE");
  // Two variants and no exact folder: the name cannot tell them apart.
  write_text(lib.path() / "Twin.LURAFE" / "state-a.luf", "a");
  write_text(lib.path() / "Twin.Lurafe" / "state-a.luf", "a");

  CapturedLog log("error,lurafe_app::commands::project=warn");
  std::vector<std::string> opened;
  const auto shelf = list(std::nullopt, counting(opened));
  std::vector<std::string> listed;
  for (const auto& c : shelf) listed.push_back(c.name);
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("Real", "Solo"));
  EXPECT_EQ(opened, std::vector<std::string>{"Solo"});
  for (const auto& c : shelf) {
    if (c.name == "Real") {
      EXPECT_EQ(c.pages, 7u);
    }
  }
  // Nothing was written into the hidden folder, and the real project's summary is as it was.
  EXPECT_EQ(read_text(folder("Real") / "summary.json"), real_summary);
  EXPECT_FALSE(fs::exists(lib.path() / "Real.LURAFE" / "summary.json"));
  // The lone variant was opened and summarized in its own folder.
  EXPECT_TRUE(cached_summary(lib.path() / "Solo.LURAFE"));
  EXPECT_FALSE(fs::exists(folder("Solo")));

  const auto hidden = log.matching("a project folder is hidden by another of the same name");
  ASSERT_EQ(hidden.size(), 3u);
  EXPECT_THAT(hidden, ::testing::Contains(::testing::HasSubstr("Real.LURAFE")));
  EXPECT_THAT(hidden, ::testing::Contains(::testing::HasSubstr("Twin.LURAFE")));
  EXPECT_THAT(hidden, ::testing::Contains(::testing::HasSubstr("Twin.Lurafe")));
}

// Opens a pipe for writing until no reader waits on it any more, so that a reader stuck in open(2)
// goes on (it then reads the end of the file).
void release_readers(const fs::path& fifo) {
  for (int i = 0; i < 50; ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Pipes, devices and folders where the listing reads files: every project still answers at once, and
// memory stays small.
TEST_F(ShelfListing, SpecialFilesNeverHangTheListing) {
  for (const char* name : {"Piped", "Zero", "HalfPiped", "DirState", "Good"}) create(name);
  ASSERT_EQ(::mkfifo((folder("Piped") / "summary.json").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", folder("Zero") / "summary.json");
  // One good state file and something else in place of the other.
  fs::rename(folder("HalfPiped") / "state-a.luf", folder("HalfPiped") / "state-b.luf");
  ASSERT_EQ(::mkfifo((folder("HalfPiped") / "state-a.luf").c_str(), 0644), 0);
  fs::rename(folder("DirState") / "state-a.luf", folder("DirState") / "state-b.luf");
  fs::create_directories(folder("DirState") / "state-a.luf");
  // A summary far beyond the cap is not read either.
  create("Huge");
  write_text(folder("Huge") / "summary.json", std::string(kMaxSummaryBytes + 1, ' '));

  CapturedLog log("error,lurafe_app::commands::shelf=warn");
  const long before = peak_rss_kib();
  std::vector<std::string> opened;
  auto listing = std::async(std::launch::async, [&] { return list(std::nullopt, counting(opened)); });
  const bool answered = listing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!answered) {
    release_readers(folder("Piped") / "summary.json");
    release_readers(folder("HalfPiped") / "state-a.luf");
  }
  ASSERT_TRUE(answered) << "the listing waits on a pipe";
  const auto shelf = listing.get();
  std::vector<std::string> listed;
  for (const auto& c : shelf) listed.push_back(c.name);
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("Piped", "Zero", "HalfPiped", "DirState", "Good", "Huge"));
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB more at the peak";

  const auto refused = log.matching("could not read a project summary");
  EXPECT_THAT(refused, ::testing::Contains(::testing::HasSubstr((folder("Piped") / "summary.json").string() +
                                                                " is not a regular file")));
  EXPECT_THAT(refused, ::testing::Contains(::testing::HasSubstr((folder("Zero") / "summary.json").string() +
                                                                " is not a regular file")));
  EXPECT_THAT(refused, ::testing::Contains(::testing::HasSubstr("is larger than 1048576 bytes")));
  // The numbers were stored as a regular summary in place of the pipe and the link.
  EXPECT_TRUE(cached_summary(folder("Piped")));
  EXPECT_TRUE(cached_summary(folder("Zero")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder("Zero") / "summary.json")));
}

TEST_F(ShelfListing, OpenProjectThatCannotBeSummarizedFailsTheListing) {
  create("open");
  project::testing::Builder bad;
  ASSERT_TRUE(bad.state().insert_entity_component(bad.page(), scene::keys::key(scene::keys::kPageOver),
                                                  scene::testing::comp("\xff")));
  OpenProjectView view{folder("open"), std::make_shared<const scene::SceneSnapshot>(bad.snapshot())};
  std::vector<std::string> opened;
  auto r = runtime::testing::run(rt, list_projects(lib.path(), view, counting(opened)));
  EXPECT_FALSE(r);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShelfListing, SummarizeClosingProject) {
  create("Book");
  auto opened = runtime::testing::run(rt, project::open_session(lib.path(), "Book"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  write_summary(folder("Book"), Summary{0, 0, 99, std::nullopt});
  runtime::testing::run(rt, project::summarize_project(lib.path(), std::move(opened).value()));
  const Summary s = read_summary(folder("Book"));
  EXPECT_EQ(s.version, 3u);
  EXPECT_EQ(s.opened, 99u);
  EXPECT_EQ(s.state_modified, state_modified(folder("Book")));
  ASSERT_TRUE(s.stats);
  EXPECT_EQ(s.stats->pages, 0u);
  // The project was released: it opens again at once.
  auto again = runtime::testing::run(rt, project::open_session(lib.path(), "Book"));
  EXPECT_TRUE(again) << again.error().to_string();
}

}  // namespace
}  // namespace lurafe::shelf
