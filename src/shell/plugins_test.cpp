/*
 * Tests the shell's plugins against real files, sockets and programs: the single-instance socket
 * and its folder, the window-state file, the opener's checks and its spawning of xdg-open, and the
 * updater's feed parsing, version order, signature check and download. Most tests work in a
 * TempDir and fake the outside through callbacks, such as a Spawn that records argv or a download
 * function that serves fixed bytes. Some run external tools (jq, minisign, base64, a shell script
 * on PATH) through run() or std::system. The minisign tests skip when /usr/bin/minisign is not
 * executable.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test_support.h"

#include "shell/opener.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "shell/window_state.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

using lurafe::test::TempDir;

// Runs cmd through the shell and returns everything it wrote to stdout until EOF, or an empty
// string when the pipe cannot be opened. The exit status from pclose is not looked at.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads the whole file as bytes; a missing file reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SingleInstance, SecondLaunchAsksTheFirstAndTheSocketIsPrivate) {
  TempDir dir;
  fs::path sock = dir.path() / "instance.sock";
  std::atomic<int> focus_requests{0};
  // The callback runs in the primary each time a later acquire on the same socket reaches it,
  // possibly on another thread, hence the atomic counter.
  auto first = SingleInstance::acquire(sock, [&] { focus_requests.fetch_add(1); });
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ((*first)->role(), SingleInstance::Role::Primary);
  struct stat st {};
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  // Masking with 077 keeps the group and other permission bits, which must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u);  // nobody else may connect

  for (int i = 0; i < 2; ++i) {
    auto second = SingleInstance::acquire(sock, [] {});
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::Secondary);
  }
  // Waits up to 100 × 10 ms for both second launches to be delivered to the first instance.
  for (int i = 0; i < 100 && focus_requests < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(focus_requests.load(), 2);

  // Once the first ends, the next launch is the running one again (a stale socket file is no obstacle).
  first->reset();
  ::close(::open(sock.c_str(), O_CREAT | O_WRONLY, 0600));
  // The primary is gone and a plain file now sits at the socket path, yet acquire must still
  // become Primary.
  auto again = SingleInstance::acquire(sock, [] {});
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ((*again)->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, SocketFolderWithoutRuntimeDirMustBeOurs) {
  // XDG_RUNTIME_DIR is saved so it can be set back at the end.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  unsetenv("XDG_RUNTIME_DIR");
  // The process id keeps this run's temp folder apart from others.
  std::string id = fmt::format("net.lurafe.test-{}", getpid());
  fs::path expected_dir = fs::temp_directory_path() / fmt::format("{}-{}", id, getuid());
  // Without XDG_RUNTIME_DIR the socket lives in <temp>/<id>-<uid>/instance.sock.
  auto p = instance_socket_path(id);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(*p, expected_dir / "instance.sock");
  // A folder writable by everyone must make the lookup fail.
  chmod(expected_dir.c_str(), 0777);  // others could plant a socket: refused
  EXPECT_FALSE(instance_socket_path(id).has_value());
  fs::remove_all(expected_dir);
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  // With XDG_RUNTIME_DIR set, the socket is <runtime>/<id>.sock directly, with no folder of its
  // own.
  EXPECT_EQ(*instance_socket_path("net.lurafe.desktop"), fs::path("/run/user/1000/net.lurafe.desktop.sock"));
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

TEST(WindowState, RoundTripThroughTheFileCheckedWithJq) {
  TempDir dir;
  // The file sits in a folder that does not exist yet, so save() must create it.
  fs::path file = dir.path() / "net.lurafe.desktop" / ".window-state.json";
  {
    WindowStateKeeper keeper(file);
    FakeWindow w("main", {-20, 35, 1400, 900});
    (void)w.show();
    // The first capture records the normal bounds; the second, taken while maximized, must keep
    // those bounds as the size to return to.
    keeper.capture(w);
    (void)w.maximize();
    keeper.capture(w);  // maximized keeps the size it goes back to
    ASSERT_TRUE(keeper.save().has_value());
  }
  std::string text = slurp(file);
  // The file is indented, and its first field is the width of "main".
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"main\": {\n    \"width\": 1400,"));
  // jq prints one compact line: width, height, x, y and the four flags, then the keys in file
  // order, so both the values and the field order are checked. run() returns an empty string when
  // jq is not on PATH.
  std::string jq = run(fmt::format("jq -c '.main | [.width, .height, .x, .y, .maximized, .visible, .decorated, "
                                   ".fullscreen, (keys_unsorted | join(\",\"))]' '{}'",
                                   file.string()));
  EXPECT_EQ(jq, "[1400,900,-20,35,true,true,true,false,\"width,height,x,y,prev_x,prev_y,maximized,visible,decorated,"
                "fullscreen\"]\n");
  // No temporary is left behind.
  int files = 0;
  // Counts every entry in the state file's folder; a temporary left by save() would make the count
  // 2.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1);

  // The next start puts size, position and maximized back.
  WindowStateKeeper keeper(file);
  FakeWindow fresh("main", {0, 0, 1280, 800});
  // A new keeper reads the file back; fresh starts at other bounds, so the restore is visible.
  keeper.restore(fresh);
  EXPECT_EQ(*fresh.bounds(), (WindowBounds{-20, 35, 1400, 900}));
  EXPECT_EQ(*fresh.mode(), WindowMode::Maximized);
  FakeWindow other("other");
  keeper.restore(other);
  // A window with no saved entry must not be touched at all.
  EXPECT_TRUE(other.operations().empty());
}

TEST(WindowState, DamagedOrHostileFilesAreNotTrusted) {
  TempDir dir;
  fs::path file = dir.path() / ".window-state.json";
  // The cases are unparsable text, a non-object, a very large width, a negative width, a very
  // large x and a width given as a string; each must leave the window's bounds as they were.
  const char* cases[] = {
      "not json",
      "[1,2]",
      R"({"main": {"width": 99999999999, "height": 900, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": -5, "height": 900, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 800, "height": 600, "x": 3000000000, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": "800"}})",
  };
  for (const char* c : cases) {
    // The temporary ofstream truncates the file and is closed at the end of the statement, before
    // the keeper reads it.
    std::ofstream(file) << c;
    WindowStateKeeper keeper(file);
    FakeWindow w("main", {1, 2, 1280, 800});
    keeper.restore(w);
    EXPECT_EQ(*w.bounds(), (WindowBounds{1, 2, 1280, 800})) << c;
  }
  // A zero size is not put back, the position is.
  std::ofstream(file) << R"({"main": {"width": 0, "height": 0, "x": 7, "y": 8, "prev_x": 0, "prev_y": 0,
      "maximized": false, "visible": true, "decorated": true, "fullscreen": true}})";
  WindowStateKeeper keeper(file);
  FakeWindow w("main", {1, 2, 1280, 800});
  keeper.restore(w);
  // Zero width and height keep 1280 × 800, but the position 7, 8 is applied and fullscreen is
  // restored.
  EXPECT_EQ(*w.bounds(), (WindowBounds{7, 8, 1280, 800}));
  EXPECT_EQ(*w.mode(), WindowMode::Fullscreen);
}

TEST(Opener, OnlyWebAddressesAndFoldersInsideTheRoots) {
  TempDir dir;
  fs::create_directories(dir.path() / "library" / "One Piece");
  fs::create_directories(dir.path() / "elsewhere");
  std::ofstream(dir.path() / "library" / "One Piece" / "summary.json") << "{}";
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "library" / "link-out");
  std::vector<std::vector<std::string>> spawned;
  // The Spawn records each argv instead of starting a program, so the count and order of recorded
  // commands show which calls passed the checks.
  Opener opener({dir.path() / "library"}, [&](const std::vector<std::string>& argv) -> Result<void, Error> {
    spawned.push_back(argv);
    return {};
  });
  struct Case {
    std::string url;
    bool ok;
  };
  const Case urls[] = {
      {"https://example.org/help", true}, {"http://example.org", true},   {"HTTPS://example.org/", true},
      {"file:///etc/passwd", false},      {"javascript:alert(1)", false}, {"mailto:a@b.c", true},
      {"MAILTO:a@b.c?subject=Hi", true},  {"mailto:", false},             {"mailto:a b@c", false},
      {"https://", false},                {"https://a b", false},         {"https://a\nb", false},
      {"--help", false},                  {"", false},
  };
  for (const auto& c : urls) EXPECT_EQ(opener.open_url(c.url).has_value(), c.ok) << c.url;
  EXPECT_TRUE(opener.reveal(dir.path() / "library" / "One Piece").has_value());
  EXPECT_TRUE(opener.reveal(dir.path() / "library" / "One Piece" / "summary.json").has_value());
  EXPECT_FALSE(opener.reveal(dir.path() / "elsewhere").has_value());
  EXPECT_FALSE(opener.reveal(dir.path() / "library" / "link-out").has_value());  // resolved first
  // Resolving removes the "..", leaving a folder outside the root.
  EXPECT_FALSE(opener.reveal(dir.path() / "library" / ".." / "elsewhere").has_value());
  // A path that does not exist cannot be resolved and is refused.
  EXPECT_FALSE(opener.reveal(dir.path() / "library" / "missing").has_value());
  fs::path libraryx = dir.path() / "libraryx";
  fs::create_directories(libraryx);
  EXPECT_FALSE(opener.reveal(libraryx).has_value());  // a sibling with the root's name as prefix
  // Five addresses pass (https twice, http, mailto twice) plus two reveals, 7 in all. Index 3 is
  // the first mailto and index 6 the reveal of summary.json.
  ASSERT_EQ(spawned.size(), 7u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", "https://example.org/help"}));
  EXPECT_EQ(spawned[3], (std::vector<std::string>{"xdg-open", "mailto:a@b.c"}));
  // Revealing a file opens its folder, resolved.
  EXPECT_EQ(spawned[6][1], fs::canonical(dir.path() / "library" / "One Piece").string());
}

TEST(Opener, RevealsAFileWrittenForTheReaderAnywhereButNotItsNeighbours) {
  TempDir dir;
  fs::create_directories(dir.path() / "library");
  fs::create_directories(dir.path() / "Desktop");
  std::ofstream(dir.path() / "Desktop" / "Vol 1.cbz") << "zip";
  std::ofstream(dir.path() / "Desktop" / "other.txt") << "x";
  fs::create_symlink(dir.path() / "Desktop" / "Vol 1.cbz", dir.path() / "link.cbz");
  // A local list rather than WrittenFiles::process(), so nothing is shared with other tests.
  WrittenFiles written;
  std::vector<std::vector<std::string>> spawned;
  Opener opener(
      {dir.path() / "library"},
      [&](const std::vector<std::string>& argv) -> Result<void, Error> {
        spawned.push_back(argv);
        return {};
      },
      &written);
  const fs::path file = dir.path() / "Desktop" / "Vol 1.cbz";
  // Desktop lies outside the only root, so the file is refused until it is remembered.
  EXPECT_FALSE(opener.reveal(file).has_value());
  // The "." component is resolved away, so the stored path equals what reveal computes for file.
  written.add(dir.path() / "Desktop" / "." / "Vol 1.cbz");
  written.add(dir.path() / "Desktop" / "missing.cbz");  // nothing there: not remembered
  written.add(dir.path() / "Desktop");                  // a folder is no file written
  EXPECT_TRUE(opener.reveal(file).has_value());
  EXPECT_TRUE(opener.reveal(dir.path() / "link.cbz").has_value());  // the same file, resolved
  EXPECT_FALSE(opener.reveal(dir.path() / "Desktop" / "other.txt").has_value());
  // Remembering a file does not admit its folder.
  EXPECT_FALSE(opener.reveal(dir.path() / "Desktop").has_value());
  EXPECT_FALSE(opener.reveal(dir.path() / "Desktop" / "missing.cbz").has_value());
  // Only the file and its link were revealed, and both open the canonical Desktop folder.
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", fs::canonical(dir.path() / "Desktop").string()}));
  // A folder chosen for an export of many files: the folder itself, not what else lies in or under it.
  fs::create_directories(dir.path() / "Pages" / "older");
  std::ofstream(dir.path() / "Pages" / "0001_p01.png") << "png";
  written.add_folder(dir.path() / "Pages" / "0001_p01.png");  // a file is no folder
  // add_folder refused the regular file, so Pages is still not admitted.
  EXPECT_FALSE(opener.reveal(dir.path() / "Pages").has_value());
  written.add_folder(dir.path() / "Pages" / "missing");
  // This resolves to Pages itself, which is stored.
  written.add_folder(dir.path() / "Pages" / ".." / "Pages");
  EXPECT_TRUE(opener.reveal(dir.path() / "Pages").has_value());
  // Only the folder itself matches; a subfolder or a file inside it is refused.
  EXPECT_FALSE(opener.reveal(dir.path() / "Pages" / "older").has_value());
  EXPECT_FALSE(opener.reveal(dir.path() / "Pages" / "0001_p01.png").has_value());
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_EQ(spawned[2], (std::vector<std::string>{"xdg-open", fs::canonical(dir.path() / "Pages").string()}));
  // A root made after the opener: its contents are shown from then on.
  Opener later({dir.path() / "made-later"}, [](const std::vector<std::string>&) -> Result<void, Error> { return {}; });
  // made-later does not exist yet, so its root fails to resolve at this reveal.
  EXPECT_FALSE(later.reveal(dir.path() / "Desktop").has_value());
  fs::create_directories(dir.path() / "made-later" / "Vol 2");
  // Now that it exists, the root resolves at this call and its subfolder is admitted.
  EXPECT_TRUE(later.reveal(dir.path() / "made-later" / "Vol 2").has_value());
  // An opener without the list reveals the roots alone.
  Opener bare({dir.path() / "library"}, [](const std::vector<std::string>&) -> Result<void, Error> { return {}; });
  // With no WrittenFiles given, the file remembered in written does not count.
  EXPECT_FALSE(bare.reveal(file).has_value());
}

TEST(Opener, SpawnsXdgOpenFromThePath) {
  TempDir dir;
  fs::path script = dir.path() / "xdg-open";
  // The fake xdg-open writes its first argument, without a newline, to "opened" beside the script.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n";
  fs::permissions(script, fs::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  // The temp folder goes first on PATH so posix_spawnp finds the fake before any real xdg-open.
  // PATH is set back right after the call, because the child has already been started by then.
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  // No Spawn is given, so the real spawn_detached runs.
  Opener opener({});
  auto r = opener.open_url("https://example.org/a?b=c");
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Waits up to 200 × 10 ms for the child. The shell creates "opened" before printf writes to it,
  // so a further 20 ms passes before reading.
  for (int i = 0; i < 200 && !fs::exists(dir.path() / "opened"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(slurp(dir.path() / "opened"), "https://example.org/a?b=c");
}

TEST(Updater, FeedAndVersions) {
  // Components compare as numbers (9 < 10), a leading "v" is ignored, and a pre-release sorts
  // before its release.
  EXPECT_LT(compare_versions("1.0.21", "1.0.22"), 0);
  EXPECT_LT(compare_versions("1.0.9", "1.0.10"), 0);
  EXPECT_GT(compare_versions("1.1.0", "1.0.99"), 0);
  EXPECT_EQ(compare_versions("v1.0.21", "1.0.21"), 0);
  EXPECT_LT(compare_versions("1.0.22-beta", "1.0.22"), 0);
  const char* feed = R"({"version":"1.0.22","notes":"Fixes","pub_date":"2025-01-02T00:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://dl.example/lurafe.pkg","signature":"c2ln"}}})";
  // The result nests an optional in a Result: an error for a bad feed, an empty optional when no
  // update applies.
  auto u = parse_update_feed(feed, "1.0.21");
  ASSERT_TRUE(u.has_value() && u->has_value());
  EXPECT_EQ((*u)->version, "1.0.22");
  EXPECT_EQ((*u)->current_version, "1.0.21");
  EXPECT_EQ((*u)->body, "Fixes");
  // The same version as the current one is no update.
  EXPECT_FALSE(parse_update_feed(feed, "1.0.22")->has_value());
  // With no linux-x86_64 entry, the answer succeeds but holds no update.
  EXPECT_FALSE(parse_update_feed(R"({"version":"2.0.0","platforms":{"windows-x86_64":{}}})", "1.0.21")->has_value());
  // A plain http package URL makes the whole parse fail, unlike the cases above.
  EXPECT_FALSE(parse_update_feed(
                   R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://dl.example/x","signature":"c2ln"}}})",
                   "1.0.21")
                   .has_value());
  // A JSON array instead of an object is an error.
  EXPECT_FALSE(parse_update_feed("[]", "1.0.21").has_value());
}

TEST(Updater, SignatureCheckedWithMinisign) {
  if (access("/usr/bin/minisign", X_OK) != 0) GTEST_SKIP() << "no minisign";
  TempDir dir;
  auto d = dir.path().string();
  // Makes a key pair without a password (-W) in the temp folder; the public key and the signature
  // are then passed base64-encoded.
  ASSERT_EQ(std::system(fmt::format("cd '{}' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1", d).c_str()), 0);
  std::ofstream(dir.path() / "pkg") << "package bytes";
  ASSERT_EQ(std::system(fmt::format("cd '{}' && minisign -S -s key.sec -m pkg >/dev/null 2>&1", d).c_str()), 0);
  std::string pub = run(fmt::format("base64 -w0 '{}/key.pub'", d));
  std::string sig = run(fmt::format("base64 -w0 '{}/pkg.minisig'", d));
  EXPECT_TRUE(verify_package(dir.path() / "pkg", sig, pub).has_value());
  // Rewrites the package after signing, so the same signature must now fail.
  std::ofstream(dir.path() / "pkg") << "tampered bytes";
  auto bad = verify_package(dir.path() / "pkg", sig, pub);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "the update's signature does not match the update key");
  // A signature that is not base64 also fails.
  EXPECT_FALSE(verify_package(dir.path() / "pkg", "!!!", pub).has_value());
}

// A download answers the checked package's path, with the events the page shows; a package whose
// signature does not match, or a failed download, leaves nothing behind.
TEST(Updater, DownloadAnswersTheCheckedPackage) {
  if (access("/usr/bin/minisign", X_OK) != 0) GTEST_SKIP() << "no minisign";
  TempDir dir;
  auto d = dir.path().string();
  ASSERT_EQ(std::system(fmt::format("cd '{}' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1", d).c_str()), 0);
  std::ofstream(dir.path() / "pkg") << "package bytes";
  ASSERT_EQ(std::system(fmt::format("cd '{}' && minisign -S -s key.sec -m pkg >/dev/null 2>&1", d).c_str()), 0);
  std::string pub = run(fmt::format("base64 -w0 '{}/key.pub'", d));
  UpdateInfo info{"1.0.22", "1.0.21", "", "", "https://updates.invalid/pkg", run(fmt::format("base64 -w0 '{}/pkg.minisig'", d))};
  // serve builds a download function that hands out bytes 5 at a time and, when announce is set,
  // reports the total length first. It stops with an error when on_chunk returns false.
  auto serve = [](std::string bytes, bool announce) {
    return [bytes, announce](const std::string&, const std::function<bool(std::string_view)>& on_chunk,
                             const std::function<void(std::uint64_t)>& on_length) -> Result<void, Error> {
      if (announce) on_length(bytes.size());
      for (std::size_t i = 0; i < bytes.size(); i += 5)
        if (!on_chunk(std::string_view(bytes).substr(i, 5))) return unexpected(Error("stopped"));
      return {};
    };
  };
  std::vector<std::string> events;
  // Records each event with its number, for example "Progress 5" or "Finished".
  auto record = [&](std::string_view e, std::optional<std::uint64_t> v) {
    events.push_back(fmt::format("{}{}", e, v ? fmt::format(" {}", *v) : ""));
  };
  auto folder = dir.path() / "updates";
  // The 13 bytes arrive in chunks of 5, giving progress 5, 5, 3; no length is announced, so there
  // is no "Started" event.
  auto file = download_update(info, folder, pub, serve("package bytes", false), record);
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  // The package is stored as lurafe-<version>.pkg inside folder.
  EXPECT_EQ(*file, folder / "lurafe-1.0.22.pkg");
  std::ifstream in(*file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "package bytes");
  EXPECT_THAT(events, ::testing::ElementsAre("Progress 5", "Progress 5", "Progress 3", "Finished"));

  events.clear();
  // "tampered bytes" is 14 bytes and is announced first, so the first event is "Started 14"; the
  // signature then fails and no file is left.
  auto bad = download_update(info, folder, pub, serve("tampered bytes", true), record);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "the update's signature does not match the update key");
  EXPECT_EQ(events.front(), "Started 14");
  EXPECT_FALSE(fs::exists(folder / "lurafe-1.0.22.pkg"));

  // A download that fails after some bytes also leaves no file, and a null event callback is
  // accepted.
  auto failed = download_update(info, folder, pub,
                                [](const std::string&, const std::function<bool(std::string_view)>& on_chunk,
                                   const std::function<void(std::uint64_t)>&) -> Result<void, Error> {
                                  on_chunk("pack");
                                  return unexpected(Error("connection reset"));
                                },
                                nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "connection reset");
  EXPECT_FALSE(fs::exists(folder / "lurafe-1.0.22.pkg"));

  // A version is only ever a file name inside the folder.
  info.version = "../../evil";
  // A version with ".." parts must still give a file directly in folder.
  auto odd = download_update(info, folder, pub, serve("package bytes", false), nullptr);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->parent_path(), folder);
}

}  // namespace
}  // namespace lurafe::shell
