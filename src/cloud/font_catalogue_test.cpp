// The fonts' refresh and downloads over the service client's catalogue, against a loopback catalogue.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "cloud/font_catalogue.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/hash.h"
#include "base/hex.h"
#include "base/test_support.h"
#include "cloud/font_catalogue_test_support.h"
#include "cloud/standin_support.h"
#include "fonts/catalogue_test_support.h"
#include "log/subscriber.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::fonts {
namespace {

namespace fs = std::filesystem;

using testing::CatalogueServer;
using cloud::testing::client_for;
using testing::read_all;
using testing::write_all;

// Records the events of a test.
class Events {
 public:
  // Installs a subscriber that collects every console line of the target lurafe_app::app at info
  // and above. The width and clock are fixed so each line's text is the same on every run. The
  // subscriber lives in scope_, held for the object's lifetime.
  Events() {
    log::ConsoleOptions console;
    console.width = [] { return 400; };
    console.now = [] { return std::chrono::nanoseconds(0); };
    // Lines may arrive from runtime threads, so each append takes the mutex.
    console.write_line = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    scope_.emplace(std::make_shared<log::Subscriber>(log::Filter::parse("lurafe_app::app=info", {}),
                                                     std::make_unique<log::ConsoleLayer>(console), nullptr));
  }
  // Returns a copy taken under the lock, so a test can inspect it while the runtime might still
  // write.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::optional<log::ScopedSubscriber> scope_;
};

const fs::path kCatalogue = fs::path(LURAFE_FONT_FACES) / "catalogue";

// The built-in set with one family less: what the service might publish next.
FontSet newer_set() {
  // Requires the built-in set to have at least one family. Dropping the last one makes a set that
  // compares unequal to the built-in one.
  FontSet s = *built_in_font_set();
  s.families.pop_back();
  return s;
}

struct RefreshCase {
  const char* name;
  std::function<void(CatalogueServer&)> serve;
  std::string warning_part;
};

// Each case must give exactly one warning line with the common text and the case's cause, keep the
// built-in set and write no index.json. The "404" case serves nothing, so the index is missing on
// the server.
TEST(Refresh, FailuresWarnAndChangeNothing) {
  const std::vector<RefreshCase> cases{
      {"404", [](CatalogueServer&) {}, "status 404"},
      {"503", [](CatalogueServer& s) { s.status("index.json", 503); }, "status 503"},
      {"not JSON", [](CatalogueServer& s) { s.serve_text("index.json", "<html>"); }, "the font set index is not usable"},
      {"format 2",
       [](CatalogueServer& s) {
         FontSet v2 = newer_set();
         v2.v = 2;
         s.serve_text("index.json", v2.encode());
       },
       "font set format 2 is not known"},
      {"too large", [](CatalogueServer& s) { s.serve_text("index.json", std::string(kMaxIndexBytes + 1, ' ')); },
       "larger than 4194304 bytes"},
  };
  runtime::Runtime rt;
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueServer server;
    c.serve(server);
    // A fresh folder per case, so the check that no index.json exists only sees this case's
    // writes.
    test::TempDir folder("lurafe-fonts-folder");
    FontSystem system(built_in_font_set(), folder.path());
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, client_for(server), "api.example"));
    const auto lines = events.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("font set not refreshed; the one kept is used"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.warning_part), std::string::npos) << lines[0];
    EXPECT_EQ(system.font_set(), built_in_font_set());
    EXPECT_FALSE(fs::exists(folder.path() / "index.json"));
  }
  // No client at all.
  FontSystem system(built_in_font_set(), std::nullopt);
  Events events;
  // An error given in place of a client still ends in exactly one warning, and that warning
  // carries the error text.
  runtime::testing::run(rt, refresh_font_set(system, unexpected(Error("no client")), "api.example"));
  ASSERT_EQ(events.lines().size(), 1u);
  EXPECT_NE(events.lines()[0].find("error=no client"), std::string::npos) << events.lines()[0];
}

TEST(Refresh, EqualSetWritesNothingNewSetIsKeptAndInstalled) {
  runtime::Runtime rt;
  CatalogueServer server;
  test::TempDir folder("lurafe-fonts-folder");
  {
    // The served index equals the built-in set, so the refresh reports changed=false and leaves
    // the folder empty.
    server.serve_text("index.json", built_in_font_set()->encode());
    FontSystem system(built_in_font_set(), folder.path());
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, client_for(server), "api.example"));
    ASSERT_EQ(events.lines().size(), 1u);
    EXPECT_NE(events.lines()[0].find("font set refreshed from api.example"), std::string::npos);
    EXPECT_NE(events.lines()[0].find("changed=false"), std::string::npos) << events.lines()[0];
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
  // The previous index file is removed from the server's root before the newer set is written
  // there.
  fs::remove(server.root() / "index.json");
  const FontSet newer = newer_set();
  server.serve_text("index.json", newer.encode());
  {
    // A broken kept file and a stale temporary are no obstacle.
    write_all(folder.path() / "index.json", "{broken");
    write_all(folder.path() / "index.json.partial", "stale");
    // starting_font_set falls back to the built-in set when the kept file is broken, as the next
    // line checks.
    FontSystem system(starting_font_set(folder.path()), folder.path());
    EXPECT_EQ(system.font_set(), built_in_font_set());
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, client_for(server), "api.example"));
    ASSERT_EQ(events.lines().size(), 1u);
    EXPECT_NE(events.lines()[0].find("changed=true"), std::string::npos) << events.lines()[0];
    EXPECT_EQ(*system.font_set(), newer);
    EXPECT_TRUE(system.prepared());  // installed with its registry
    const auto kept = read_all(folder.path() / "index.json");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), newer.encode());
    // The kept file must load back equal to the newer set, and a later start must pick it up.
    ASSERT_TRUE(load_from_dir(folder.path()));
    EXPECT_EQ(*load_from_dir(folder.path()), newer);
    EXPECT_EQ(*starting_font_set(folder.path()), newer);
  }
  {
    // No folder: installed, not kept.
    FontSystem system(built_in_font_set(), std::nullopt);
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, client_for(server), "api.example"));
    EXPECT_EQ(*system.font_set(), newer);
  }
  // Root ignores the permission bits, so this case only runs for other users.
  if (::geteuid() != 0) {
    // A folder that cannot be written: warned about, nothing installed.
    test::TempDir locked("lurafe-fonts-locked");
    ::chmod(locked.path().c_str(), 0500);
    FontSystem system(built_in_font_set(), locked.path() / "fonts");
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, client_for(server), "api.example"));
    EXPECT_EQ(system.font_set(), built_in_font_set());
    ::chmod(locked.path().c_str(), 0700);
  }
  {
    // A folder whose place is taken by a file cannot be made (also as root).
    test::TempDir dir("lurafe-fonts-file");
    // A plain file takes the folder's name, so creating the folder fails whatever the permissions
    // are.
    write_all(dir.path() / "fonts", "a file");
    FontSystem system(built_in_font_set(), dir.path() / "fonts");
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, client_for(server), "api.example"));
    ASSERT_EQ(events.lines().size(), 1u);
    EXPECT_NE(events.lines()[0].find("could not keep the font set"), std::string::npos) << events.lines()[0];
    EXPECT_EQ(system.font_set(), built_in_font_set());
  }
}

// A set of two downloadable families served by the test's catalogue.
struct Download : ::testing::Test {
  CatalogueServer server;
  test::TempDir folder{"lurafe-fonts-folder"};
  runtime::Runtime rt;
  // Declared after folder, so folder.path() is already valid when this member is built.
  std::shared_ptr<FontSystem> system = std::make_shared<FontSystem>(built_in_font_set(), folder.path());
  std::vector<FontDownload> records;
  std::mutex mu;

  // Copies each face of the family from kCatalogue into the server's root.
  void serve_family(const std::string& family) {
    for (const SetFace& face : find_by_name(*built_in_font_set(), family)->faces)
      server.serve(face.file, kCatalogue / face.file);
  }
  // The progress callback may run on runtime threads, so records is only touched under mu. Passing
  // false leaves the callback empty.
  Result<void, Error> download(const std::string& family, bool with_progress = true, DownloadOptions o = {}) {
    auto client = client_for(server);
    DownloadProgress progress;
    if (with_progress) {
      progress = [this](const FontDownload& d) {
        std::lock_guard lock(mu);
        records.push_back(d);
      };
    }
    return runtime::testing::run(rt, download_family(*system, client.get(), family, progress, o));
  }
};

TEST_F(Download, CarriedFamiliesNeedNothingFoldersFirstForTheCommand) {
  // A family the test treats as carried needs nothing fetched: no request and no progress.
  ASSERT_TRUE(download("Playpen Sans"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(records.empty());

  // Without a folder even an unknown family fails with the folder error, so the folder check comes
  // before the family lookup.
  FontSystem no_folder(built_in_font_set(), std::nullopt);
  auto client = client_for(server);
  auto r = runtime::testing::run(rt, download_family(no_folder, client.get(), "Nope", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "this computer has no folder for Lurafe's fonts");
  // Provisioning: nothing to fetch needs no folder; a missing family is for the caller to judge.
  DownloadOptions provisioning;
  // With folder_only_when_fetching, a family with nothing to fetch succeeds without a folder,
  // while one that needs fetching still fails on the folder.
  provisioning.folder_only_when_fetching = true;
  EXPECT_TRUE(runtime::testing::run(rt, download_family(no_folder, client.get(), "Playpen Sans", {}, provisioning)));
  auto jp = runtime::testing::run(rt, download_family(no_folder, client.get(), "Noto Sans JP", {}, provisioning));
  ASSERT_FALSE(jp);
  EXPECT_EQ(jp.error().to_string(), "this computer has no folder for Lurafe's fonts");

  // With a folder, an unknown family fails with its own message.
  auto unknown = download("DejaVu Sans");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "DejaVu Sans is not a font of Lurafe's set");
}

TEST_F(Download, FetchesChecksKeepsAndRegistersWithProgress) {
  serve_family("Nanum Gothic");
  const auto& faces = find_by_name(*built_in_font_set(), "Nanum Gothic")->faces;
  // The lower-case name still finds the family, and each record's family echoes the name as it was
  // given.
  ASSERT_TRUE(download("nanum gothic")) << download("nanum gothic").error().to_string();
  // The family is taken to have two faces. If they were 100 and 200 bytes, every record would
  // carry total 300 and the last one received 300.
  const std::uint64_t total = faces[0].bytes + faces[1].bytes;
  ASSERT_FALSE(records.empty());
  for (const FontDownload& d : records) {
    EXPECT_EQ(d.family, "nanum gothic");
    EXPECT_EQ(d.total, total);
  }
  // Never falling, ending at the total; the second face starts at the first one's size.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].received, records[i - 1].received);
  EXPECT_EQ(records.back().received, total);
  EXPECT_EQ(records.back().file, faces[1].file);
  // The first record of the second face is already past the first face's size, so the received
  // count adds up across faces.
  const auto second = std::find_if(records.begin(), records.end(), [&](const auto& d) { return d.file == faces[1].file; });
  ASSERT_NE(second, records.end());
  EXPECT_GT(second->received, faces[0].bytes);
  for (const SetFace& f : faces) {
    EXPECT_EQ(to_hex(Sha256::digest(read_all(folder.path() / f.file))), f.sha256);
    // No .part file is left beside a face that was kept.
    EXPECT_FALSE(fs::exists(folder.path() / (f.file + ".part")));
  }
  // Two requests, one for each face.
  EXPECT_EQ(server.requests().size(), 2u);
  // The downloaded faces are registered, so the registry sees the second file.
  auto registry = runtime::testing::run(rt, load_once(*system));
  EXPECT_TRUE(registry->registry.registered_files().contains(faces[1].file));

  // Present with the right sizes: nothing fetched again.
  records.clear();
  ASSERT_TRUE(download("Nanum Gothic"));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(records.empty());
}

TEST_F(Download, BadBodiesFailWithTheirMessagesAndEarlierFacesStay) {
  const auto& faces = find_by_name(*built_in_font_set(), "Nanum Gothic")->faces;
  // The first face is always served correctly. Only the second face's body or status changes from
  // case to case.
  server.serve(faces[0].file, kCatalogue / faces[0].file);
  auto second = read_all(kCatalogue / faces[1].file);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string cause;
  };
  const std::string good(second.begin(), second.end());
  std::string tampered = good;
  // Flipping the lowest bit of one byte keeps the size and changes the digest. The face must be
  // longer than 1000 bytes.
  tampered[1000] ^= 1;
  const std::vector<Case> cases{
      {"short", good.substr(0, good.size() - 1), 0,
       fmt::format("{}: {} bytes came, the set says {}", faces[1].file, good.size() - 1, good.size())},
      {"long", good + "x", 0, fmt::format("{}: {} bytes came, the set says {}", faces[1].file, good.size() + 1, good.size())},
      {"digest", tampered, 0, fmt::format("{} is not the file Lurafe's set names", faces[1].file)},
      {"404", "", 404, "the service answered with status 404"},
      {"503", "", 503, "the service answered with status 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's body and its .status companion, so the cases do not leak into
    // each other.
    fs::remove(server.root() / faces[1].file);
    fs::remove(server.root() / (faces[1].file + ".status"));
    if (c.status != 0) {
      server.status(faces[1].file, c.status);
    } else {
      server.serve_text(faces[1].file, c.body);
    }
    auto r = download("Nanum Gothic", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), fmt::format("could not download {}: {}", faces[1].file, c.cause));
    // A failed second face leaves the first face in place and writes nothing under the second
    // face's name.
    EXPECT_TRUE(fs::exists(folder.path() / faces[0].file));
    EXPECT_FALSE(fs::exists(folder.path() / faces[1].file));
  }
  // The first face is not fetched again by the later calls.
  const auto reqs = server.requests();
  // Across the five failing calls the first face is requested once, because later calls find it
  // present with the right size.
  EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "/fonts/" + faces[0].file), 1);
}

TEST_F(Download, WrongSizedOrUnusableFilesAreFetchedAgain) {
  serve_family("Patrick Hand");
  const SetFace& face = find_by_name(*built_in_font_set(), "Patrick Hand")->faces[0];
  // A file of the wrong size counts as missing and is replaced by the full download.
  write_all(folder.path() / face.file, "short");
  ASSERT_TRUE(download("Patrick Hand"));
  EXPECT_EQ(fs::file_size(folder.path() / face.file), face.bytes);

  // A right-sized file the registry could not use (another system's leftover) counts as missing.
  test::TempDir other("lurafe-fonts-other");
  // Zeros of exactly the right size pass the size check, but the registry cannot use them, so the
  // face is fetched again. The digest check below shows the real file replaced it.
  write_all(other.path() / face.file, std::string(face.bytes, '\0'));
  FontSystem fresh(built_in_font_set(), other.path());
  auto client = client_for(server);
  ASSERT_TRUE(runtime::testing::run(rt, download_family(fresh, client.get(), "Patrick Hand", {})));
  EXPECT_EQ(to_hex(Sha256::digest(read_all(other.path() / face.file))), face.sha256);
}

// Counts successes. The last of the callers to finish opens the gate, so the test waits for all of
// them.
runtime::Task<void> download_into(FontSystem& system, CatalogueClient& client, std::atomic<int>& ok,
                                  std::atomic<int>& left, runtime::Gate& done) {
  auto r = co_await download_family(system, &client, "Noto Sans KR", {});
  if (r) ++ok;
  if (--left == 0) done.open();
}

TEST_F(Download, ConcurrentCallsFetchEachFaceOnce) {
  serve_family("Noto Sans KR");
  auto client = client_for(server);
  std::atomic<int> ok{0};
  std::atomic<int> left{4};
  runtime::Gate done;
  // Four concurrent downloads of one family. With two requests expected in all, each face must be
  // fetched once and shared with the other callers.
  for (int i = 0; i < 4; ++i) rt.spawn(download_into(*system, *client, ok, left, done));
  runtime::testing::run(rt, done.wait());
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FetchFontFile, RefusesHugeFacesBeforeAskingAndKeepsBrackets) {
  CatalogueServer server;
  auto client = client_for(server);
  runtime::Runtime rt;
  // The face is one byte over kMaxFaceBytes, so it is refused before any request. Its digest is
  // never compared.
  SetFace huge{"Huge.ttf", 400, std::nullopt, FaceStyle::Normal, kMaxFaceBytes + 1, std::string(64, '0'), false};
  auto r = runtime::testing::run(rt, fetch_font_file(*client, huge, {}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(server.requests().empty());

  const std::string body = "variable";
  // Brackets in the file name must reach the server literally, as the requested path below shows.
  server.serve_text("Var[wght].ttf", body);
  SetFace var{"Var[wght].ttf", 400, std::nullopt, FaceStyle::Normal, body.size(),
              to_hex(Sha256::digest(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))),
              false};
  std::vector<std::uint64_t> seen;
  // The progress callback gets running byte counts, so the last value equals the body size.
  auto ok = runtime::testing::run(rt, fetch_font_file(*client, var, [&](std::uint64_t n) { seen.push_back(n); }));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/fonts/Var[wght].ttf"});
  EXPECT_EQ(seen.back(), body.size());
  // An upper-case digest in the set never matches.
  SetFace upper = var;
  // The digest is compared as text, so an upper-case digest in the set fails even for the right
  // body.
  for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(runtime::testing::run(rt, fetch_font_file(*client, upper, {})));
}

// The stand-in service serves the catalogue from the table the build wrote the program's set from,
// so that the program run beside it refreshes to an equal set and downloads a family.
TEST(StandInCatalogue, ServesTheProgramsOwnSetAndItsFaces) {
  cloud::testing::StandIn standin({"--fonts-index", LURAFE_BUILTIN_INDEX, "--fonts-dir", kCatalogue.string(),
                                   "--fonts-dir", (fs::path(LURAFE_FONT_FACES) / "carried").string()});
  cloud::GatewayOptions options;
  options.base_address = standin.url();
  auto client = cloud::make_font_catalogue("test", options);
  ASSERT_TRUE(client);
  runtime::Runtime rt;
  test::TempDir folder("lurafe-fonts-folder");
  FontSystem system(built_in_font_set(), folder.path());
  {
    Events events;
    runtime::testing::run(rt, refresh_font_set(system, *client, "api.example"));
    ASSERT_EQ(events.lines().size(), 1u);
    EXPECT_NE(events.lines()[0].find("changed=false"), std::string::npos) << events.lines()[0];
  }
  for (const char* family : {"Nanum Gothic", "Patrick Hand"}) {
    SCOPED_TRACE(family);
    auto r = runtime::testing::run(rt, download_family(system, client->get(), family, {}));
    ASSERT_TRUE(r) << r.error().to_string();
    for (const SetFace& face : find_by_name(*built_in_font_set(), family)->faces)
      EXPECT_EQ(to_hex(Sha256::digest(read_all(folder.path() / face.file))), face.sha256);
  }
}

// A body of 1 MiB sent 1 KiB every 50 ms: about 50 s in all.
void serve_slowly(CatalogueServer& server, const std::string& name) {
  // 1 << 20 bytes of 'x'. The .trickle file beside it holds the pacing, 1024 bytes every 0.05 s.
  server.serve_text(name, std::string(std::size_t{1} << 20, 'x'));
  server.serve_text(name + ".trickle", "1024 0.05");
}

TEST(CatalogueTransfer, AnAbandonedFetchStopsAndItsSinkIsNotCalledAgain) {
  using namespace boost::asio::experimental::awaitable_operators;
  CatalogueServer server;
  serve_slowly(server, "slow.bin");
  auto client = client_for(server);
  runtime::Runtime rt;
  std::atomic<std::size_t> seen{0};
  const auto start = std::chrono::steady_clock::now();
  // The get races a 400 ms sleep. Index 1 of the result means the sleep won and the get was
  // abandoned.
  const std::size_t winner = runtime::testing::run(rt, [&]() -> runtime::Task<std::size_t> {
    auto sink = [&](std::span<const std::uint8_t> chunk) -> Result<void, Error> {
      seen += chunk.size();
      return {};
    };
    auto r = co_await (client->get(server.base() + "/fonts/slow.bin", kFaceTimeout, kMaxFaceBytes, sink) ||
                       runtime::sleep_for(std::chrono::milliseconds(400)));
    co_return r.index();
  }());
  EXPECT_EQ(winner, 1u);
  // Well under the 50 s that the full body would take, so the abandoned fetch really stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  const std::size_t at_end = seen.load();
  EXPECT_GT(at_end, 0u);
  // Some of the body came, but not all of it.
  EXPECT_LT(at_end, std::size_t{1} << 20);
  // After 300 ms more the count has not moved, so the sink is not called once the fetch is
  // abandoned.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(seen.load(), at_end);
}

TEST(CatalogueTransfer, ARequestsOwnDeadlineEndsAStalledBody) {
  CatalogueServer server;
  serve_slowly(server, "slow.bin");
  cloud::GatewayOptions options;
  options.base_address = server.base();
  auto gateway = cloud::Gateway::create("test", options);
  ASSERT_TRUE(gateway);
  runtime::Runtime rt;
  std::size_t seen = 0;
  cloud::Request request;
  request.url = server.base() + "/fonts/slow.bin";
  // A 500 ms deadline against a body taking about 50 s. The 2 MiB limit is above the 1 MiB body,
  // so only the deadline can end the request.
  request.timeout = std::chrono::milliseconds(500);
  request.body_limit = std::size_t{2} << 20;
  request.on_body = [&](std::span<const std::uint8_t> chunk) -> Result<void, Error> {
    seen += chunk.size();
    return {};
  };
  const auto start = std::chrono::steady_clock::now();
  auto r = runtime::testing::run(rt, gateway->send(std::move(request), cloud::Auth::None));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_FALSE(r);
  // The deadline shows as a network error saying "timed out", after part of the body was handed
  // on.
  EXPECT_EQ(r.error().kind(), cloud::CloudError::Kind::Network);
  EXPECT_NE(r.error().to_error().to_string().find("timed out"), std::string::npos) << r.error().to_error().to_string();
  EXPECT_GT(seen, 0u);

  // The body limit holds for a body handed on too.
  cloud::Request capped;
  capped.url = server.base() + "/fonts/small.bin";
  server.serve_text("small.bin", std::string(5000, 'y'));
  // 5000 bytes against a limit of 4096. The limit applies even when the body goes to on_body
  // instead of being kept.
  capped.body_limit = 4096;
  capped.on_body = [](std::span<const std::uint8_t>) -> Result<void, Error> { return {}; };
  auto over = runtime::testing::run(rt, gateway->send(std::move(capped), cloud::Auth::None));
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find("larger than 4096 bytes"), std::string::npos) << over.error().message();
}

}  // namespace
}  // namespace lurafe::fonts
