/*
 * Tests the token file functions and the Gateway token helpers inside a temporary configuration
 * home. For each test, the TokenFile fixture points XDG_CONFIG_HOME at a temporary folder and puts
 * back the old value afterwards, so app_data_path resolves inside it. The fixture's read helper
 * returns the revealed token or none. The tests cover path building, trimming, permissions, the
 * refusal of links and bad files, and the tightening of readable files without logging the token.
 * They also cover the order of file and memory changes in load, save and forget.
 */
#include "cloud/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "log/capture.h"
#include "log/console.h"
#include "log/subscriber.h"

namespace lurafe::cloud {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission and special bits. lstat reports a link's own mode, not its target's.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The stream is a temporary, so it is flushed and closed before chmod runs; the mode defaults to
// owner-only.
void write_text(const fs::path& p, const std::string& text, unsigned mode = 0600) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

// A private configuration home: app_data_path leads into it.
struct TokenFile : ::testing::Test {
  test::TempDir home{"lurafe-token"};
  fs::path folder = home.path() / "config" / "net.lurafe.desktop";
  fs::path file = folder / "device-token";
  std::string saved_config;
  bool had_config = false;

  // The old value is saved before it is replaced, so the destructor can put it back, or unset it
  // when there was none.
  TokenFile() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) had_config = true, saved_config = v;
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  }
  ~TokenFile() override {
    if (had_config)
      ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Any read failure also fails the test. Both a failure and an absent token give nullopt.
  std::optional<std::string> read() {
    auto t = read_token_file();
    EXPECT_TRUE(t) << t.error().to_string();
    if (!t || !*t) return std::nullopt;
    return std::string((*t)->reveal());
  }
};

// Console lines of the warnings logged while the value lives.
using LogCapture = log::CapturedLog;

TEST_F(TokenFile, PathIsInTheIdentifierFolder) {
  auto p = app_data_path("settings.json");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, folder / "settings.json");
  EXPECT_FALSE(fs::exists(folder));  // nothing is created
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string home_env = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  auto none = app_data_path("device-token");
  if (!home_env.empty()) ::setenv("HOME", home_env.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no app data folder on this system");
}

TEST_F(TokenFile, TrimmingAndEmptyFiles) {
  EXPECT_EQ(read(), std::nullopt);  // no file
  fs::create_directories(folder);
  // Each case overwrites the same file. An entry of nullopt means the file reads as no token, not
  // as an error.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"tok-1\n", "tok-1"},
      {"\xE2\x80\x83 tok 2\r\n\t", "tok 2"},  // Unicode white space at both ends, inner space kept
      {" \n\n  ", std::nullopt},
      {"", std::nullopt},
      {"bare", "bare"},
  };
  for (const auto& [content, token] : cases) {
    write_text(file, content);
    EXPECT_EQ(read(), token) << content;
  }
}

// The first write creates the folder at 0700 and the file at 0600 from nothing; the second write
// replaces the content.
TEST_F(TokenFile, WriteCreatesPrivateFolderAndFile) {
  ASSERT_TRUE(write_token_file("sekret-\xC3\xA9"));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(test::read_text(file), "sekret-\xC3\xA9");  // plain UTF-8, nothing else
  EXPECT_EQ(read(), "sekret-\xC3\xA9");
  ASSERT_TRUE(write_token_file("second"));
  EXPECT_EQ(read(), "second");
  // No temporary is left beside it.
  std::vector<std::string> names;
  // The folder must hold only the token file, which shows the temporary was renamed into place.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"device-token"});
  ASSERT_TRUE(delete_token_file());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(delete_token_file());  // missing is success
}

// The link points at a real file outside the folder. The read fails with an error naming the link,
// and the write fails leaving both the target's content and the link as they were.
TEST_F(TokenFile, SymbolicLinksAreRefused) {
  fs::create_directories(folder);
  const fs::path target = home.path() / "elsewhere";
  write_text(target, "stolen");
  fs::create_symlink(target, file);
  auto r = read_token_file();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("symbolic link"), std::string::npos) << r.error().to_string();
  auto w = write_token_file("new");
  ASSERT_FALSE(w);
  EXPECT_EQ(test::read_text(target), "stolen");  // the link's target is untouched
  EXPECT_TRUE(fs::is_symlink(file));
}

// Three failures in turn: bytes that are not UTF-8, a folder in the file's place, and content one
// byte past kMaxTokenFileSize, which the fstat size check refuses.
TEST_F(TokenFile, UnreadableFilesFail) {
  fs::create_directories(folder);
  write_text(file, "\xFF\xFEnot utf-8");
  auto bad = read_token_file();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("UTF-8"), std::string::npos);
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(read_token_file());
  fs::remove(file);
  write_text(file, std::string(kMaxTokenFileSize + 1, 'a'));
  EXPECT_FALSE(read_token_file());
}

// A 0644 file is read normally, changed to 0600, and a warning is logged. The captured text must
// hold the warning but contain neither "tok\n" nor "=tok".
TEST_F(TokenFile, ReadableByOthersIsTightenedWithAWarning) {
  fs::create_directories(folder);
  write_text(file, "tok\n", 0644);
  LogCapture capture("", 200);
  EXPECT_EQ(read(), "tok");
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("readable by other users"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tok\n"), std::string::npos);
  EXPECT_EQ(logged.find("=tok"), std::string::npos);  // the token itself is never logged
}

}  // namespace
}  // namespace lurafe::cloud

namespace lurafe::cloud {
namespace {

// Builds a Gateway that is never contacted; the test cannot go on without one, so a failure aborts
// the process.
Gateway offline_gateway() {
  GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";
  auto g = Gateway::create("1.0.21", options);
  if (!g) std::abort();
  return std::move(g).value();
}

// Walks the helpers in order: no file loads as no token, save sets both the file and the slot, and
// a fresh Gateway then loads the same value.
TEST_F(TokenFile, GatewayLoadSaveForget) {
  auto empty = load_stored_token(offline_gateway());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->token(), nullptr);  // no file: signed out, no failure

  Gateway g = std::move(empty).value();
  ASSERT_TRUE(save_token(g, SecretString("first")));
  ASSERT_NE(g.token(), nullptr);
  EXPECT_EQ(g.token()->reveal(), "first");
  auto loaded = load_stored_token(offline_gateway());
  ASSERT_TRUE(loaded && loaded->token());
  EXPECT_EQ(loaded->token()->reveal(), "first");

  // A refusal of an older token leaves a newer one (saved meanwhile) and its file alone.
  auto kept = forget_refused_token(g, SecretString("older"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ(g.token()->reveal(), "first");
  EXPECT_TRUE(fs::exists(file));
  // Forgetting the held token clears the slot and removes the file; forget_token then succeeds
  // with neither present.
  auto forgot = forget_refused_token(g, SecretString("first"));
  ASSERT_TRUE(forgot);
  EXPECT_TRUE(*forgot);
  EXPECT_EQ(g.token(), nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(forget_token(g));  // nothing held, no file

  // A failed save keeps the held token.
  ASSERT_TRUE(save_token(g, SecretString("held")));
  fs::remove(file);
  fs::create_directory(file);  // a folder where the file goes: the rename fails
  EXPECT_FALSE(save_token(g, SecretString("new")));
  // The held token stays because save_token writes the file before it touches the slot.
  EXPECT_EQ(g.token()->reveal(), "held");
  // An unreadable file fails the load; start-up then goes on signed out.
  EXPECT_FALSE(load_stored_token(offline_gateway()));
}

}  // namespace
}  // namespace lurafe::cloud
