/*
 * Checks the Brotli decoder, the Accept-Encoding reader, the AssetTable cache and, through a
 * running UiServer, how compressed files reach clients. Streams are made with the Brotli encoder
 * and test files are seeded random bytes. Bodies sent as Brotli are checked with the brotli
 * command-line decoder rather than the code under test.
 */
#include "shell/assets.h"

#include <brotli/encode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/ipc.h"
#include "shell/server.h"
#include "shell/test_http.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Uses quality 9 at the given window. A failed encode is reported through EXPECT_TRUE, and the
// buffer is still returned.
std::vector<std::uint8_t> compress(std::string_view plain, int window = 22) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, window, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Bytes that do not compress, so sizes are predictable.
std::string noise(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// What `brotli -d` makes of a stream: the independent decoder.
std::string brotli_cli_decode(std::string_view stream) {
  // One directory per process, so test binaries running side by side do not overwrite each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("lurafe-assets-{}", ::getpid());
  fs::create_directories(dir);
  std::ofstream(dir / "in.br", std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
  const std::string cmd = fmt::format("brotli -d -f -o '{}' '{}'", (dir / "out").string(), (dir / "in.br").string());
  // A failed or missing tool leaves this marker, which matches no expected body.
  std::string out = "(brotli -d failed)";
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "out", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  return out;
}

TEST(AcceptsBrotli, ReadsTheListWithItsWeights) {
  struct Case {
    std::string_view header;
    bool br;
  };
  // Covers case, spaces around the coding, each qvalue form that is accepted or refused, the
  // wildcard and its precedence, and codings that only contain "br".
  const Case cases[] = {
      {"", false},
      {"gzip, deflate", false},
      {"gzip, deflate, br", true},
      {"gzip, deflate, br, zstd", true},
      {"BR", true},
      {" br ;q=0.5", true},
      {"br;q=1", true},
      {"br;q=1.000", true},
      {"br;q=0.001", true},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"br;Q=0", false},
      {"br;q=", false},
      {"br;q=1.5", false},        // not a weight
      {"br;q=abc", false},
      {"*", true},
      {"*;q=0", false},
      {"br;q=0, *", false},       // named beats the wildcard
      {"gzip, *;q=0.1", true},
      {"brotli", false},
      {"xbr, br2", false},
      {"identity;q=0, br", true},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.br) << "\"" << c.header << "\"";
}

TEST(BrotliDecompress, GivesTheFileBackAndRefusesBrokenStreams) {
  const std::string big = noise(3 << 20, 1) + std::string(1 << 20, 'a');  // grows the output buffer a few times
  // The empty file, one byte and the large file must each come back unchanged.
  for (const std::string& plain : {std::string(), std::string("x"), big}) {
    auto back = brotli_decompress(compress(plain));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(text_of(*back), plain);
  }
  auto stream = compress("hello hello hello hello");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // Dropping the last two bytes leaves a stream that ends early; appending one zero byte puts data
  // after its end.
  std::vector<std::uint8_t> cut(stream.begin(), stream.end() - 2);
  std::vector<std::uint8_t> longer = stream;
  longer.push_back(0);
  // An empty input reports "cut short", since the decoder asks for input it was never given.
  const Case cases[] = {
      {"cut short", cut, "the Brotli stream is cut short"},
      {"trailing bytes", longer, "bytes follow the end of the Brotli stream"},
      {"not Brotli", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "the Brotli stream is broken"},
      {"nothing", {}, "the Brotli stream is cut short"},
  };
  for (const auto& c : cases) {
    auto r = brotli_decompress(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_THAT(r.error().to_string(), HasSubstr(c.message)) << c.what;
  }
}

// Members initialise in declaration order, so the streams exist before the list of spans into them
// and the table built from it. /a-too.bin points at the same bytes as /a.bin and so shares its
// cache key.
struct Fixture {
  std::string a = noise(40000, 2), b = noise(30000, 3);
  std::vector<std::uint8_t> ca = compress(a), cb = compress(b);
  std::vector<EmbeddedAsset> list{{"/a.bin", "", ca, true}, {"/b.bin", "", cb, true}, {"/a-too.bin", "", ca, true}};
  AssetTable table{list};
};

TEST(AssetTable, DecompressesAFileOnceAndKeepsTheRecentOnes) {
  Fixture f;
  const EmbeddedAsset& a = *f.table.find("/a.bin");
  const EmbeddedAsset& b = *f.table.find("/b.bin");
  const EmbeddedAsset& a_too = *f.table.find("/a-too.bin");
  auto first = f.table.body(a);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text(), f.a);
  EXPECT_EQ(f.table.decompressions(), 1u);
  EXPECT_EQ(f.table.body(a)->text(), f.a);
  EXPECT_EQ(f.table.body(a_too)->text(), f.a);  // one stream, one kept copy
  EXPECT_EQ(f.table.decompressions(), 1u);
  EXPECT_EQ(f.table.body(b)->text(), f.b);
  EXPECT_EQ(f.table.decompressions(), 2u);

  // Room for one of them: the least recently served goes, and a body being sent stays valid.
  f.table.set_cache_limit(45000);
  // a (40000) plus b (30000) is 70000 bytes, over 45000. b was served last, so a was dropped and
  // 30000 bytes remain.
  EXPECT_EQ(f.table.decompressions(), 2u);
  auto b_again = f.table.body(b);  // kept: it was the last one served
  EXPECT_EQ(f.table.decompressions(), 2u);
  auto a_again = f.table.body(a);  // dropped by the limit, decompressed anew; b goes now
  EXPECT_EQ(f.table.decompressions(), 3u);
  // b was evicted by the call above, yet b_again's owner keeps its bytes alive.
  EXPECT_EQ(b_again->text(), f.b);
  // b is decompressed again, and 30000 plus a's 40000 exceeds the limit, so a, now the oldest,
  // goes.
  EXPECT_EQ(f.table.body(b)->text(), f.b);
  EXPECT_EQ(f.table.decompressions(), 4u);

  // A file larger than the limit is still served whole (and kept until another one comes).
  f.table.set_cache_limit(1000);
  // Setting the limit already evicted b. a's 40000 bytes exceed 1000, but a is the only file left,
  // so it stays and the next call is a hit.
  EXPECT_EQ(f.table.body(a)->text(), f.a);
  EXPECT_EQ(f.table.body(a)->text(), f.a);
  EXPECT_EQ(f.table.decompressions(), 5u);

  // Plain entries are served as they are.
  const std::string_view plain = "plain";
  // brotli defaults to false, so these bytes are served without decoding.
  const EmbeddedAsset p{"/p.txt", "", {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}};
  AssetTable plain_table{std::span(&p, 1)};
  auto body = plain_table.body(*plain_table.find("/p.txt"));
  EXPECT_EQ(body->text(), "plain");
  // The same address: a plain body points at the caller's bytes with no copy.
  EXPECT_EQ(body->bytes.data(), p.data.data());
  EXPECT_EQ(plain_table.decompressions(), 0u);
}

TEST(AssetTable, ABrokenStreamIsAnErrorNamingTheFile) {
  // Three bytes that form no valid stream; the table only meets them when the body is asked for.
  const std::vector<std::uint8_t> junk{1, 2, 3};
  const EmbeddedAsset bad{"/bad.js", "", junk, true};
  AssetTable table{std::span(&bad, 1)};
  auto r = table.body(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().to_string(), HasSubstr("the interface file /bad.js cannot be read"));
}

constexpr std::string_view kPage =
    "<!DOCTYPE html><html><head><title>Lurafe</title></head><body>"
    "<script>document.documentElement.className='light'</script></body></html>";

class CompressedServing : public ::testing::Test {
 protected:
  // The server is declared after `table`, so it is destroyed before the table it reads from.
  void SetUp() override {
    ServerOptions options;
    options.assets = &table;
    auto s = UiServer::start(options);
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    server = *s;
  }
  // Sends one raw request with the session cookie the server issued. `extra` holds whole header
  // lines ending in CRLF, or nothing.
  test_http::RawResponse request(const std::string& method, const std::string& target, const std::string& extra) {
    return test_http::raw_http(server->port(),
                               fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}={}\r\n{}"
                                           "Connection: close\r\n\r\n",
                                           method, target, server->port(), kSessionCookie, server->token(), extra));
  }

  // 5000 repeated bytes compress to a stream far shorter than the script, so the two HEAD lengths
  // below differ.
  std::string script = "console.log('" + std::string(5000, 'x') + "')";
  std::vector<std::uint8_t> page_stream = compress(kPage), script_stream = compress(script);
  std::vector<EmbeddedAsset> list{{"/index.html", "", page_stream, true}, {"/app.js", "", script_stream, true}};
  AssetTable table{list};
  std::shared_ptr<UiServer> server;
};

TEST_F(CompressedServing, SendsTheStreamToBrotliClientsAndTheFileToOthers) {
  struct Case {
    std::string target;
    std::string_view plain;
    std::string type;
  };
  const Case cases[] = {
      {"/app.js", script, "text/javascript; charset=utf-8"},
      {"/", kPage, "text/html; charset=utf-8"},
      {"/some/route", kPage, "text/html; charset=utf-8"},
  };
  // Each target is fetched once without br and once with it; "/some/route" is answered with the
  // page.
  for (const auto& c : cases) {
    auto plain = request("GET", c.target, "Accept-Encoding: gzip, deflate\r\n");
    EXPECT_EQ(plain.status, 200) << c.target;
    EXPECT_EQ(plain.body, c.plain) << c.target;
    EXPECT_EQ(plain.header("Content-Encoding"), "") << c.target;
    EXPECT_EQ(plain.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding") << c.target;

    auto br = request("GET", c.target, "Accept-Encoding: gzip, deflate, br\r\n");
    EXPECT_EQ(br.status, 200) << c.target;
    EXPECT_EQ(br.header("Content-Encoding"), "br") << c.target;
    EXPECT_EQ(br.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(br.header("Content-Length"), std::to_string(br.body.size())) << c.target;
    // Decoded by the command-line tool, independently of brotli_decompress.
    EXPECT_EQ(brotli_cli_decode(br.body), c.plain) << c.target;
    // Caching and policy headers must not depend on the encoding.
    EXPECT_EQ(br.header("Cache-Control"), plain.header("Cache-Control")) << c.target;
    EXPECT_EQ(br.header("Content-Security-Policy"), plain.header("Content-Security-Policy")) << c.target;
  }
  EXPECT_THAT(request("GET", "/", "").header("Content-Security-Policy"), HasSubstr("script-src 'self' 'sha256-"));

  // HEAD names the length of what a GET would send.
  auto head_plain = request("HEAD", "/app.js", "");
  EXPECT_EQ(head_plain.header("Content-Length"), std::to_string(script.size()));
  auto head_br = request("HEAD", "/app.js", "Accept-Encoding: br\r\n");
  EXPECT_EQ(head_br.header("Content-Length"), std::to_string(script_stream.size()));
  EXPECT_EQ(head_br.body, "");
}

TEST_F(CompressedServing, ASecondRequestDoesNotDecompressAgain) {
  EXPECT_EQ(table.decompressions(), 0u);
  // The first plain request decompresses the script; the repeat and the Brotli request below are
  // served without another decompression.
  EXPECT_EQ(request("GET", "/app.js", "").body, script);
  EXPECT_EQ(table.decompressions(), 1u);
  EXPECT_EQ(request("GET", "/app.js", "").body, script);
  EXPECT_EQ(request("GET", "/app.js", "Accept-Encoding: br\r\n").header("Content-Encoding"), "br");
  EXPECT_EQ(table.decompressions(), 1u);
  // The page document is read once for its policy; after that a Brotli client costs no decompression.
  request("GET", "/", "Accept-Encoding: br\r\n");
  request("GET", "/", "Accept-Encoding: br\r\n");
  request("GET", "/", "");
  EXPECT_EQ(table.decompressions(), 2u);
}

}  // namespace
}  // namespace lurafe::shell
