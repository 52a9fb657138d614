// Staging of dropped files: the name rules, links and caps of the staging itself, and the routes through
// the server with its session checks.
#include "shell/drop_staging.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "shell/server.h"
#include "shell/test_http.h"

namespace lurafe::shell {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using nlohmann::json;
using test::TempDir;

// Binary mode returns NUL and other bytes unchanged; a missing file reads as empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat gives a link's own mode, not its target's; a missing path gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Each case holds a substring of the expected refusal, or an empty string for an accepted path.
// Every refusal must be of kind BadName.
TEST(DropPath, ComponentsAreCheckedOneByOne) {
  struct Case {
    std::string encoded;
    std::string refusal;  // empty: accepted
  };
  // 256 bytes is one over the name cap; 255 sits exactly at it and must pass.
  const std::string long_name(256, 'a');
  const std::string longest(255, 'a');
  std::string long_path;
  for (int i = 0; i < 17; ++i) long_path += (i ? "/" : "") + longest;  // 17 × 256 - 1 bytes
  // A leading, doubled or trailing slash all give an empty component. The %2E%2E and %2F cases
  // show that decoding happens after the split, per component.
  const Case cases[] = {
      {"vol%201/p%C3%A9ge%2001.png", ""},
      {"a.cbz", ""},
      {longest, ""},
      {"../x", "may not name \".\" or \"..\""},
      {"a/../../x", "may not name \".\" or \"..\""},
      {"%2E%2E/x", "may not name \".\" or \"..\""},
      {"./x", "may not name \".\" or \"..\""},
      {"/abs", "an empty name"},
      {"a//b", "an empty name"},
      {"a/", "an empty name"},
      {"", "an empty name"},
      {"a%00b", "NUL"},
      {"a%2Fb", "may not hold \"/\""},
      {"%FF.png", "not valid UTF-8"},
      {long_name, "longer than 255 bytes"},
      {long_path, "longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    auto r = drop_path_components(c.encoded);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.encoded << ": " << r.error().error.to_string();
    } else {
      ASSERT_FALSE(r) << c.encoded;
      EXPECT_EQ(r.error().kind, DropRefusal::BadName);
      EXPECT_THAT(r.error().error.to_string(), HasSubstr(c.refusal)) << c.encoded;
    }
  }
  // Each component is decoded on its own: %20 becomes a space and %C3%A9 its two bytes.
  EXPECT_EQ(*drop_path_components("vol%201/p%C3%A9ge.png"), (std::vector<std::string>{"vol 1", "p\xC3\xA9ge.png"}));
}

struct Staging : ::testing::Test {
  TempDir dir;
  fs::path root() { return dir.path() / "drops"; }

  // Writes every byte in one call, then finishes. Without a declared length nothing is reserved,
  // and the bytes are counted only as write runs.
  static DropResult<void> put(DropStaging& s, std::uint32_t drop, std::string path, std::string bytes,
                              bool declare_length = true) {
    std::optional<std::uint64_t> length;
    if (declare_length) length = bytes.size();
    auto up = s.open(drop, path, length);
    if (!up) return unexpected(std::move(up).error());
    if (auto w = up->write(bytes); !w) return w;
    return up->finish();
  }
};

// The third file passes no length and adds a nested folder under "vol 1", which already exists.
TEST_F(Staging, FilesLandUnderTheirDroppedNamesAndTheTopEntriesComeBack) {
  DropStaging s(root());
  const std::uint32_t n = *s.begin();
  ASSERT_TRUE(put(s, n, "vol%201/b.png", "bb"));
  ASSERT_TRUE(put(s, n, "single.cbz", "zip"));
  ASSERT_TRUE(put(s, n, "vol%201/sub/a.png", "a", false));
  const fs::path folder = root() / std::to_string(n);
  EXPECT_EQ(read_file(folder / "vol 1" / "b.png"), "bb");
  EXPECT_EQ(read_file(folder / "vol 1" / "sub" / "a.png"), "a");
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "vol 1"), 0700u);
  EXPECT_EQ(mode_of(folder / "single.cbz"), 0600u);

  // The same file twice is refused, not overwritten.
  auto again = put(s, n, "single.cbz", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, DropRefusal::Exists);
  EXPECT_EQ(read_file(folder / "single.cbz"), "zip");

  auto paths = s.done(n);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<fs::path>{folder / "vol 1", folder / "single.cbz"}));
  // done leaves the drop current but finished, so open answers UnknownDrop.
  EXPECT_EQ(put(s, n, "late.png", "x").error().kind, DropRefusal::UnknownDrop) << "nothing is taken after done";

  // A new drop replaces the previous one; start-up clears everything.
  const std::uint32_t m = *s.begin();
  EXPECT_NE(m, n);
  // begin removed the previous drop's folder.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(put(s, n, "x.png", "x").error().kind, DropRefusal::UnknownDrop);
  ASSERT_TRUE(put(s, m, "x.png", "x"));
  // A fresh staging on the same root removes everything under it.
  DropStaging(root()).clear_leftovers();
  EXPECT_FALSE(fs::exists(root()));
}

// Two links are placed in the drop folder before any upload: one to a folder outside and one to a
// file outside. They show that neither an intermediate folder nor the leaf follows a link.
TEST_F(Staging, PlantedLinksAreNeverFollowed) {
  DropStaging s(root());
  const std::uint32_t n = *s.begin();
  const fs::path folder = root() / std::to_string(n);
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, folder / "linked");
  fs::create_symlink(outside / "target.png", folder / "file.png");

  auto through = put(s, n, "linked/x.png", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().kind, DropRefusal::BadName);
  EXPECT_THAT(through.error().error.to_string(), HasSubstr("linked is not a folder of the drop"));
  // The exclusive create fails on the link itself, so this is Exists and the target gets nothing.
  auto onto = put(s, n, "file.png", "x");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().kind, DropRefusal::Exists);
  // Nothing reached the folder the links point to.
  EXPECT_TRUE(fs::is_empty(outside));
}

// With caps of 10 bytes and 3 files, big.png is refused before it counts. a.png takes 6. The
// streamed 5 bytes fail at 11 and give the file back. b.png's 4 then reaches exactly 10, c.png is
// the third file and d.png the fourth.
TEST_F(Staging, TheCapsOfADropAreKept) {
  DropStaging s(root(), DropLimits{.max_bytes = 10, .max_files = 3});
  std::uint32_t n = *s.begin();
  const fs::path folder = root() / std::to_string(n);
  // A declared length over the cap is refused before anything is made.
  auto big = put(s, n, "big.png", std::string(11, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, DropRefusal::TooLarge);
  EXPECT_EQ(big.error().error.to_string(), "the dropped files are larger than 10 bytes");
  EXPECT_FALSE(fs::exists(folder / "big.png"));
  // Without one, the bytes are counted as they come; the partial file goes.
  ASSERT_TRUE(put(s, n, "a.png", "123456"));
  auto streamed = put(s, n, "b.png", "12345", false);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().kind, DropRefusal::TooLarge);
  EXPECT_FALSE(fs::exists(folder / "b.png"));
  // What failed is given back: the rest of the budget is still there.
  ASSERT_TRUE(put(s, n, "b.png", "1234"));
  // An empty file counts as a file though it adds no bytes.
  ASSERT_TRUE(put(s, n, "c.png", ""));
  auto many = put(s, n, "d.png", "");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().error.to_string(), "a drop holds at most 3 files");

  // The default caps are the import's.
  EXPECT_EQ(DropLimits{}.max_bytes, std::uint64_t{8} << 30);
  EXPECT_EQ(DropLimits{}.max_files, 100'000u);
}

// --- through the server ---

class DropServer : public ::testing::Test {
 protected:
  // The server holds a pointer to the fixture's staging; that member is declared before server and
  // is destroyed after it.
  void SetUp() override {
    ServerOptions options;
    options.drops = &staging;
    auto s = UiServer::start(options);
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    server = *s;
  }
  void TearDown() override { server->stop(); }

  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  // Builds one raw request closed after its answer. with_cookie false leaves out the session
  // cookie, and origin replaces the server's own; the 403 cases use both.
  test_http::RawResponse request(const std::string& method, const std::string& target, const std::string& body,
                                 bool with_cookie = true, std::string origin = "") {
    if (origin.empty()) origin = server->origin();
    const std::string cookie = with_cookie ? fmt::format("Cookie: lurafe_session={}\r\n", server->token()) : "";
    return test_http::raw_http(server->port(),
                               fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n{}Content-Length: {}\r\n"
                                           "Connection: close\r\n\r\n{}",
                                           method, target, host(), origin, cookie, body.size(), body));
  }
  // Starts a drop through the server and returns the number in the answer's drop field.
  std::uint32_t begin() {
    auto r = request("POST", "/__lurafe/drop", "");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["drop"].get<std::uint32_t>();
  }

  TempDir dir;
  // A 64 KiB cap keeps the over-cap bodies small.
  DropStaging staging{dir.path() / "drops", DropLimits{.max_bytes = 1 << 16, .max_files = 100}};
  std::shared_ptr<UiServer> server;
};

TEST_F(DropServer, StagesAFolderAndAnswersItsTopEntries) {
  const std::uint32_t n = begin();
  const std::string base = fmt::format("/__lurafe/drop/{}/", n);
  // 50,000 patterned bytes, NUL among them, must land in the file byte for byte.
  std::string page(50'000, '\0');
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7);
  EXPECT_EQ(request("PUT", base + "Vol%201/p%2001.png", page).status, 200);
  EXPECT_EQ(request("PUT", base + "Vol%201/p%2002.png", "two").status, 200);
  EXPECT_EQ(request("PUT", base + "extra.cbz", "zip").status, 200);
  const auto done = request("POST", base + "done", "");
  ASSERT_EQ(done.status, 200) << done.body;
  const fs::path folder = dir.path() / "drops" / std::to_string(n);
  // Only top entries come back, in first-arrival order: "Vol 1" appears once though it holds two
  // files.
  EXPECT_EQ(json::parse(done.body),
            (json{{"paths", {(folder / "Vol 1").string(), (folder / "extra.cbz").string()}}}));
  EXPECT_EQ(read_file(folder / "Vol 1" / "p 01.png"), page);
}

TEST_F(DropServer, RefusesForeignRequestsBadNamesAndTooMuch) {
  const std::uint32_t n = begin();
  const std::string base = fmt::format("/__lurafe/drop/{}/", n);
  const fs::path folder = dir.path() / "drops" / std::to_string(n);
  EXPECT_EQ(request("PUT", base + "a.png", "x", false).status, 403) << "no cookie";
  EXPECT_EQ(request("PUT", base + "a.png", "x", true, "http://evil.example").status, 403);
  EXPECT_EQ(request("POST", "/__lurafe/drop", "", false).status, 403);
  EXPECT_TRUE(fs::is_empty(folder));

  // Each name refusal is a 400 whose body is a JSON string.
  const std::pair<std::string, int> refused[] = {
      {"../x", 400}, {"%2E%2E/x", 400}, {"/abs", 400}, {"a%00b", 400}, {std::string(256, 'n'), 400},
  };
  for (const auto& [path, status] : refused) {
    auto r = request("PUT", base + path, "x");
    EXPECT_EQ(r.status, status) << path;
    EXPECT_TRUE(json::parse(r.body).is_string()) << r.body;
  }
  // A link in the drop folder to the temporary folder is refused, and nothing appears at its
  // target.
  fs::create_symlink(dir.path(), folder / "link");
  EXPECT_EQ(request("PUT", base + "link/x.png", "x").status, 400);
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));

  // One byte over 1 << 16, with the length declared, is a 413 and no file is made.
  const auto big = request("PUT", base + "big.cbz", std::string((1 << 16) + 1, 'b'));
  EXPECT_EQ(big.status, 413);
  EXPECT_THAT(big.body, HasSubstr("larger than 65536 bytes"));
  EXPECT_FALSE(fs::exists(folder / "big.cbz"));
  // A drop number that is not current answers 404, and so does a GET on an upload path.
  EXPECT_EQ(request("PUT", "/__lurafe/drop/999/a.png", "x").status, 404);
  EXPECT_EQ(request("GET", base + "a.png", "").status, 404);
}

// Sends `parts` on one connection with a short pause between them (so they arrive as separate reads),
// then reads until the server closes; every answer's status line, in order.
std::vector<std::string> exchange(std::uint16_t port, const std::vector<std::string>& parts) {
  const int fd = test_http::connect_loopback(port);
  if (fd < 0) return {};
  for (const std::string& part : parts) {
    for (std::size_t sent = 0; sent < part.size();) {
      const ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::shutdown(fd, SHUT_WR);
  // A five-second receive timeout ends the read if the server keeps the connection open.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::vector<std::string> out;
  // Each status is the 12 bytes from "HTTP/1.1 " through the three-digit code.
  for (std::size_t at = 0; (at = all.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) out.push_back(all.substr(at, 12));
  return out;
}

class DropBodies : public DropServer {
 protected:
  // framing is the Content-Length or Transfer-Encoding line. close adds Connection: close so the
  // server ends the exchange after this request.
  std::string head(const std::string& target, const std::string& framing, bool close = false) {
    return fmt::format("PUT {} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: lurafe_session={}\r\n{}\r\n{}\r\n",
                       target, host(), server->origin(), server->token(), framing,
                       close ? "Connection: close\r\n" : "");
  }
  // Bytes differ with the seed, so a shifted or swapped body fails the comparison.
  static std::string pattern(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
    return out;
  }
  // Chunks of at most piece bytes with hex sizes, ending in the zero-size chunk.
  static std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::string part = body.substr(at, piece);
      out += fmt::format("{:x}\r\n", part.size()) + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  }
};

TEST_F(DropBodies, BodiesArriveWholeInPiecesWithAnotherRequestRightBehind) {
  const std::uint32_t n = begin();
  const std::string base = fmt::format("/__lurafe/drop/{}/", n);
  const fs::path folder = dir.path() / "drops" / std::to_string(n);
  // Part of the body comes with the header, the rest in later reads; the next request follows the last
  // byte in the same write and must not be taken as body.
  const std::string a = pattern(40'000, 1);
  const std::string b = pattern(20'000, 2);
  const std::string c = pattern(5'000, 3);
  const std::string second = head(base + "b.png", "Content-Length: 20000") + b;
  // The five writes are: a's header with 100 bytes; 30,000 more; a's rest followed at once by b's
  // whole request; c's chunked request cut at byte 700; then c's rest with an empty d that closes
  // the connection.
  const auto answers = exchange(
      server->port(),
      {head(base + "a.png", "Content-Length: 40000") + a.substr(0, 100), a.substr(100, 30'000),
       a.substr(30'100) + second, head(base + "c.png", "Transfer-Encoding: chunked") + chunked(c, 999).substr(0, 700),
       chunked(c, 999).substr(700) + head(base + "d.png", "Content-Length: 0", true)});
  // Four answers come back, one per upload, in order.
  EXPECT_EQ(answers, (std::vector<std::string>(4, "HTTP/1.1 200")));
  EXPECT_EQ(read_file(folder / "a.png"), a);
  EXPECT_EQ(read_file(folder / "b.png"), b);
  EXPECT_EQ(read_file(folder / "c.png"), c);
  EXPECT_TRUE(fs::exists(folder / "d.png"));
  EXPECT_EQ(fs::file_size(folder / "d.png"), 0u);
}

TEST_F(DropBodies, ABodyCutShortOrOverTheCapLeavesNoFileAndGivesItsBytesBack) {
  const std::uint32_t n = begin();
  const std::string base = fmt::format("/__lurafe/drop/{}/", n);
  const fs::path folder = dir.path() / "drops" / std::to_string(n);
  // The client goes away half-way through a body of known length, and through a chunked one.
  EXPECT_TRUE(exchange(server->port(), {head(base + "cut.png", "Content-Length: 60000") + pattern(30'000, 4)}).empty());
  EXPECT_TRUE(
      exchange(server->port(), {head(base + "cut2.png", "Transfer-Encoding: chunked") + "7530\r\n" + pattern(20'000, 5)})
          .empty());
  // A chunked body says no size up front: the cap (64 KiB here) is counted as it arrives.
  const std::string big = pattern((1 << 16) + 10, 6);
  EXPECT_EQ(exchange(server->port(), {head(base + "big.png", "Transfer-Encoding: chunked") + chunked(big, 4096)}),
            std::vector<std::string>{"HTTP/1.1 413"});
  // The server may remove a file after the connection ends, so each name is polled for up to 200 ×
  // 10 ms.
  for (const char* name : {"cut.png", "cut2.png", "big.png"}) {
    for (int i = 0; i < 200 && fs::exists(folder / name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  }
  // Nothing of the failed bodies is still counted: the whole cap is there for one file.
  const std::string full = pattern(1 << 16, 7);
  // Exactly 65536 bytes fit only if every cut and refused body gave back all the bytes it had
  // counted.
  EXPECT_EQ(exchange(server->port(), {head(base + "full.png", "Content-Length: 65536", true) + full}),
            std::vector<std::string>{"HTTP/1.1 200"});
  EXPECT_EQ(read_file(folder / "full.png"), full);
}

}  // namespace
}  // namespace lurafe::shell
