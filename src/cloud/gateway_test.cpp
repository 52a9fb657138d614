// The gateway and the calls against the local stand-in service.
#include "cloud/gateway.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/test_support.h"
#include "cloud/pages.h"
#include "cloud/redraw.h"
#include "cloud/results.h"
#include "cloud/standin_support.h"
#include "log/capture.h"
#include "log/subscriber.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::cloud {
namespace {

using runtime::Task;
using testing::StandIn;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;


// Copies the literal into a Bytes so that tests can hand string data to calls that take Bytes.
Bytes bytes(std::string_view s) { return Bytes::copy_of(s); }

// The waits between requests (without the poll's deadline, which is one wait too).
std::vector<Clock::Duration> short_waits(const ScaledClock& clock) {
  std::vector<Clock::Duration> out;
  for (auto w : clock.waits())
    if (w < std::chrono::seconds(100)) out.push_back(w);
  return out;
}

// Keeps the log entries whose path starts with `path`. It is a prefix match, so "/api/v1/redraw"
// also collects the polls under "/api/v1/redraw/<id>".
std::vector<nlohmann::json> requests_to(const nlohmann::json& log, std::string_view path) {
  std::vector<nlohmann::json> out;
  for (const auto& e : log)
    if (e["path"].get<std::string>().starts_with(path)) out.push_back(e);
  return out;
}

class GatewayTest : public ::testing::Test {
 protected:
  // Every gateway built here has version "1.0.21", which the user agent shows. A failed create is
  // recorded with its error text.
  Gateway make(std::string base, std::shared_ptr<const Clock> clock = nullptr, GatewayOptions o = {}) {
    o.base_address = std::move(base);
    o.clock = std::move(clock);
    auto g = Gateway::create("1.0.21", std::move(o));
    EXPECT_TRUE(g) << (g ? "" : g.error().to_string());
    return std::move(*g);
  }
  // Uses a token that the local service issued itself, so calls made with Auth::DeviceToken are
  // accepted.
  Gateway signed_in(std::shared_ptr<const Clock> clock = nullptr) {
    Gateway g = make(standin.url(), std::move(clock));
    g.set_token(SecretString(standin.issue_token()));
    return g;
  }
  template <class T>
  T run(Task<T> task) {
    return runtime::testing::run(rt, std::move(task));
  }

  runtime::Runtime rt{{.worker_threads = 2}};
  StandIn standin;
};

// The path is taken as an owned string so that it stays valid in the coroutine frame.
// parse_raw_json reads the reply as plain Json, so any 2xx body that is JSON passes.
Task<Result<Json, CloudError>> get_json(const Gateway& g, std::string path, Auth auth) {
  co_return co_await g.call_json<Json>(Method::Get, path, std::nullopt, auth, parse_raw_json);
}

TEST_F(GatewayTest, BaseAddressAndUserAgent) {
  // The three trailing slashes are stripped, so the base equals the service URL and url() joins
  // paths without doubling "/".
  Gateway g = make(standin.url() + "///");
  EXPECT_EQ(g.base_address(), standin.url());
  EXPECT_EQ(g.url("/api/v1/me"), standin.url() + "/api/v1/me");
  EXPECT_EQ(g.user_agent(), "Lurafe/1.0.21 (Linux)");

  ::setenv("LURAFE_API_URL", "https://example.invalid/x//", 1);
  // Created while the variable is set. Its base keeps the path "/x" but loses the trailing
  // slashes.
  auto from_env = Gateway::create("1");
  EXPECT_EQ(configured_service_host(), "example.invalid");
  // The host the interface names is the configured one, port included, credentials left out.
  for (auto [url, host] : {std::pair{"http://127.0.0.1:41234", "127.0.0.1:41234"},
                           std::pair{"http://user:pw@[::1]:8/api?x#y", "[::1]:8"}}) {
    ::setenv("LURAFE_API_URL", url, 1);
    EXPECT_EQ(configured_service_host(), host) << url;
  }
  ::unsetenv("LURAFE_API_URL");
  auto builtin = Gateway::create("1");
  ASSERT_TRUE(from_env && builtin);
  EXPECT_EQ(from_env->base_address(), "https://example.invalid/x");
  EXPECT_EQ(builtin->base_address(), "https://" + std::string(service_host()));
  EXPECT_EQ(configured_service_host(), service_host());

  // Exactly one logged request is expected: none of the gateways pointing at example.invalid ever
  // sent anything.
  auto status = run(get_json(g, "/api/v1/status", Auth::None));
  ASSERT_TRUE(status) << status.error().message();
  auto log = standin.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "Lurafe/1.0.21 (Linux)");
  EXPECT_FALSE(log[0]["headers"].contains("Authorization"));
}

TEST_F(GatewayTest, WithoutTokenOnlyTheOpenCallsAreSent) {
  Gateway g = make(standin.url());
  // A page lookup needs the device token. With none held it fails with "not signed in" before any
  // request goes out.
  auto page = run(post_page(g, std::string(64, 'a')));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "not signed in");
  auto me = run(get_json(g, "/api/v1/me", Auth::DeviceToken));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), CloudError::Kind::Unauthorized);
  // The poll also needs the token, and it fails locally like the two calls above.
  auto poll = run(redraw_status(g, "task-1"));
  ASSERT_FALSE(poll);
  // The three calls above must have been refused by the gateway, not by the service.
  EXPECT_EQ(standin.log().size(), 0u);  // nothing reached the service
  EXPECT_TRUE(run(get_json(g, "/api/v1/models", Auth::None)));
  EXPECT_TRUE(run(get_json(g, "/api/v1/status", Auth::None)));
  EXPECT_EQ(standin.log().size(), 2u);
  // A token the service did not issue is refused.
  g.set_token(SecretString("not-a-token"));
  auto refused = run(get_json(g, "/api/v1/me", Auth::DeviceToken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not signed in");
}

TEST_F(GatewayTest, ReplyTextCharsets) {
  Gateway g = make(standin.url());
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // Each case pairs a Content-Type and raw body bytes with the text expected after decoding. The
  // cases cover the WHATWG mapping of ISO-8859-1 (byte 0x80 as the euro sign), a quoted label, an
  // unknown label and a missing header (both UTF-8), byte-order marks for UTF-8, UTF-16LE and
  // UTF-16BE (a mark overriding the label), U+FFFD for an invalid byte, and a multi-byte legacy
  // charset.
  const std::vector<Case> cases = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9 \x80", "café €"},
      {"text/plain; charset=\"latin1\"", "\xE9", "é"},
      {"text/plain; charset=no-such-label", "caf\xC3\xA9", "café"},
      {"", "caf\xC3\xA9", "café"},
      {"text/plain", "\xEF\xBB\xBF" "abc", "abc"},
      {"text/plain; charset=ISO-8859-1", "\xEF\xBB\xBF" "caf\xC3\xA9", "café"},  // the mark wins
      {"text/plain", std::string("\xFF\xFE" "a\0b\0", 6), "ab"},
      {"text/plain", std::string("\xFE\xFF\0a\0b", 6), "ab"},
      {"text/plain; charset=utf-8", "bad \xFF end", "bad \xEF\xBF\xBD end"},
      {"text/plain; charset=shift_jis", "\x82\xA0", "あ"},
  };
  for (const Case& c : cases) {
    // Status 400 lies outside 2xx, so the decoded body surfaces in the CloudError's body(). A
    // status below 500 is not retried, so each case takes exactly one reply.
    nlohmann::json reply{{"status", 400}, {"body_b64", ""}};
    // Base64 is built by hand because the local service takes raw bytes in "body_b64", which lets
    // NUL and invalid bytes through unchanged.
    std::string b64;
    {
      static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      std::size_t i = 0;
      const std::string& s = c.body;
      // Each full group of three bytes forms a 24-bit value, read out as four 6-bit indices from
      // bit 18 down to bit 0.
      for (; i + 2 < s.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                     static_cast<unsigned char>(s[i + 2]);
        for (int k = 18; k >= 0; k -= 6) b64 += t[(v >> k) & 63];
      }
      // One or two leftover bytes give two or three characters plus padding. For "\xE9", v is
      // 0xE90000, the indices are 58 and 16, and the output is "6Q==".
      if (i < s.size()) {
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        b64 += t[(v >> 18) & 63];
        b64 += t[(v >> 12) & 63];
        b64 += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
        b64 += '=';
      }
    }
    reply["body_b64"] = b64;
    reply["headers"] = {{"Content-Type", c.content_type}};
    // An empty type is sent as null rather than an empty string, so this case covers a reply
    // without a usable Content-Type, which should read as UTF-8.
    if (c.content_type.empty()) reply["headers"] = {{"Content-Type", nullptr}};
    // Queues this case's single reply for the route before the call.
    standin.script("GET /api/v1/status", {reply});
    auto r = run(get_json(g, "/api/v1/status", Auth::None));
    ASSERT_FALSE(r);
    // The streamed error text is printed only when the kind differs, to show what the gateway made
    // of the reply.
    ASSERT_EQ(r.error().kind(), CloudError::Kind::Http) << c.content_type << ": " << r.error().to_error().to_string();
    EXPECT_EQ(r.error().body(), c.text) << c.content_type;
  }
}

TEST_F(GatewayTest, ErrorRepliesAndUnexpectedRecords) {
  // The three scripted replies are consumed in order, one by each post_page call below.
  Gateway g = signed_in();
  std::string long_body;
  // Each "ü" is two bytes in UTF-8, so the body is 800 bytes long.
  for (int i = 0; i < 400; ++i) long_body += "ü";
  standin.script("POST /api/v1/page", {{{"status", 400}, {"body", long_body}, {"headers", {{"Content-Type", "text/html"}}}},
                                       {{"status", 200}, {"body", ""}},
                                       {{"status", 200}, {"body", R"({"pageId":7})"}}});
  auto cut = run(post_page(g, "h"));
  ASSERT_FALSE(cut);
  // Only the first 600 bytes (300 characters) are kept. That cut lands on a character boundary.
  EXPECT_EQ(cut.error().body(), long_body.substr(0, 600));
  // An empty 200 body does not parse. read_record turns that into Http with the reply's own
  // status, 200, and the "unexpected response: " prefix.
  auto empty = run(post_page(g, "h"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), CloudError::Kind::Http);
  EXPECT_EQ(empty.error().status(), 200);
  EXPECT_TRUE(empty.error().body().starts_with("unexpected response: ")) << empty.error().body();
  // The parser's own message follows the prefix; here a numeric pageId where the record expects a
  // string.
  auto wrong = run(post_page(g, "h"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().body(), "unexpected response: invalid type: integer `7`, expected a string");
  // None of them was retried (below 500).
  EXPECT_EQ(requests_to(standin.log(), "/api/v1/page").size(), 3u);
}

TEST_F(GatewayTest, RetryWaitsAndHoldsOnePermit) {
  // The clock runs 100 times fast, so the 3 s and 10 s retry waits last about 30 ms and 100 ms.
  auto clock = std::make_shared<ScaledClock>(100.0);
  Gateway g = signed_in(clock);
  // With a limit of one permit, the second call cannot start until the first gives its permit
  // back.
  g.set_limit_of(1);
  log::CapturedLog capture("", 400);
  nlohmann::json busy = {{"status", 429}, {"body", ""}};
  // Three 429 replies cover the first call's initial attempt and both of its retries.
  standin.script("POST /api/v1/page", {busy, busy, busy});
  // The && operator runs both calls at once and waits for both, giving their results as a tuple.
  auto both = [&]() -> Task<std::tuple<Result<FoundPage, CloudError>, Result<FoundPage, CloudError>>> {
    auto second = [&]() -> Task<Result<FoundPage, CloudError>> {
      co_await runtime::sleep_for(20ms);  // after the first has its permit
      co_return co_await post_page(g, "second");
    };
    // The first call holds its single permit across both retry waits, because with_retry acquires
    // it once before its loop.
    co_return co_await (post_page(g, "first") && second());
  };
  auto [first, second] = run(both());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "too many requests");
  ASSERT_FALSE(second);
  // The second call finds the script used up, and the service's normal route does not know the
  // hash "second".
  EXPECT_EQ(second.error().kind(), CloudError::Kind::PageExpired);  // the stand-in does not know the page
  std::vector<Clock::Duration> waits = clock->waits();
  // Only the first call waited. The second call's failure was not retried, so no third wait
  // appears.
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{3s, 10s}));
  EXPECT_EQ(capture.count("gateway call failed; trying again"), 2u);
  // Each retry warning carries the wait and the error text, so "too many requests" appears once
  // per warning.
  EXPECT_EQ(capture.count("delay=3s"), 1u) << fmt::format("{}", fmt::join(capture.lines(), "\n"));
  EXPECT_EQ(capture.count("delay=10s"), 1u);
  EXPECT_EQ(capture.count("too many requests"), 2u);
  // The second call waited for the permit the first held through both waits.
  auto pages = requests_to(standin.log(), "/api/v1/page");
  ASSERT_EQ(pages.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pages[i]["body"], R"({"imageHash":"first"})");
  EXPECT_EQ(pages[3]["body"], R"({"imageHash":"second"})");
  // Both permits were returned when the calls ended.
  EXPECT_EQ(g.limiter()->in_flight(), 0u);
}

TEST_F(GatewayTest, SegmentationUploadsTheHashedBytesWithTheTicket) {
  // A 1000-fold clock keeps the 3 s retry wait short in real time.
  auto clock = std::make_shared<ScaledClock>(1000.0);
  Gateway g = signed_in(clock);
  const std::string token(g.token()->reveal());
  const std::string jpeg = testing::fake_jpeg(1200, 1800);
  const std::string hash = sha256_hex(Bytes::copy_of(jpeg));
  // The upload's first ticket is refused as expired: the call starts again with a new ticket.
  standin.script("POST /upload", {{{"status", 401}, {"body", R"({"error":"ticket_expired"})"}}});
  auto clock_free = run(post_segment(g, bytes(jpeg), "image/jpeg", hash, "ko", SegmentModel{"standard"}));
  ASSERT_TRUE(clock_free) << clock_free.error().message();
  EXPECT_EQ(clock->waits(), (std::vector<Clock::Duration>{3s}));
  const Polygons& p = clock_free->polygons;
  ASSERT_EQ(p.bubbles.size(), 1u);
  // The local service's polygon reaches the image's own size, 1200 by 1800, at the third point.
  EXPECT_EQ(p.bubbles[0][2], (Point{1200.0f, 1800.0f}));

  auto log = standin.log();
  auto segments = requests_to(log, "/api/v1/segment");
  auto uploads = requests_to(log, "/upload/");
  ASSERT_EQ(segments.size(), 2u);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(segments[0]["body"], segment_body(hash, "ko", SegmentModel{"standard"}));
  // JSON keys appear in sorted order: imageHash, model, sourceLang.
  EXPECT_EQ(segments[0]["body"], R"({"imageHash":")" + hash + R"(","model":"standard","sourceLang":"ko"})");
  EXPECT_EQ(segments[0]["headers"]["Content-Type"], "application/json");
  // The device token is sent on the segment call only. Uploads carry their ticket as bearer.
  EXPECT_EQ(segments[0]["headers"]["Authorization"], "Bearer " + token);
  // The retry got a new ticket, so the two uploads carry different bearers.
  EXPECT_NE(uploads[0]["headers"]["Authorization"], uploads[1]["headers"]["Authorization"]);
  for (const auto& u : uploads) {
    const std::string auth = u["headers"]["Authorization"];
    EXPECT_TRUE(auth.starts_with("Bearer standin-ticket-")) << auth;
    EXPECT_EQ(auth.find(token), std::string::npos);
    ASSERT_EQ(u["parts"].size(), 1u);
    EXPECT_EQ(u["parts"][0]["name"], "image");
    // image_part builds the file name from the stem "page" and the subtype "jpeg".
    EXPECT_EQ(u["parts"][0]["filename"], "page.jpeg");
    EXPECT_EQ(u["parts"][0]["content_type"], "image/jpeg");
    // The digest of the uploaded part equals the hash sent in the segment request, so the bytes
    // that were hashed are the bytes that were uploaded.
    EXPECT_EQ(u["parts"][0]["sha256"], hash);
  }
  // The same hash computed by an independent tool.
  test::TempDir dir;
  std::ofstream(dir.path() / "page.jpg", std::ios::binary) << jpeg;
  // sha256sum prints the digest first, so the first 64 characters of its output are compared.
  EXPECT_EQ(test::run("sha256sum " + (dir.path() / "page.jpg").string()).substr(0, 64), hash);

  // The page is known now.
  auto found = run(post_page(g, hash));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->page_id, clock_free->charge.page_id);
  auto agreed = run(post_page_agree(g, found->page_id, 3, std::nullopt));
  ASSERT_TRUE(agreed) << agreed.error().message();
  EXPECT_EQ(requests_to(standin.log(), "/api/v1/page/agree")[0]["body"],
            R"({"credits":3.0,"pageId":")" + found->page_id + R"("})");
}

TEST_F(GatewayTest, ReadAndTranslate) {
  Gateway g = signed_in();
  const std::string jpeg = testing::fake_jpeg(600, 800);
  auto seg = run(post_segment(g, bytes(jpeg), "image/jpeg", sha256_hex(Bytes::copy_of(jpeg)), "ja", SegmentScript{}));
  ASSERT_TRUE(seg) << seg.error().message();
  const std::string page = seg->charge.page_id;

  std::vector<Crop> crops{{bytes(testing::fake_png(10, 10)), "image/png"}, {bytes(testing::fake_png(20, 10)), "image/png"}};
  // Two crops plus the whole page image, for the page scope with 0 as the last argument.
  auto read = run(read_crops(g, page, "ja", bytes(testing::fake_png(500, 700)), crops, Scope::Page, 0));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->segments, (std::vector<ReadSegment>{{1, "line 1", "dialogue"}, {2, "line 2", "dialogue"}}));

  TranslateCall call;
  call.page_id = page;
  call.model = "standard";
  call.source_lang = "ja";
  call.target_lang = "en";
  call.request.glossary = {{"先輩", "senpai"}};
  call.request.context = {"before"};
  call.request.notes = "Series: X";
  call.request.lines = {{"1", "こんにちは", std::nullopt, std::nullopt}, {"2", "さようなら", "bye", std::nullopt}};
  call.page_png = bytes(testing::fake_png(768, 500));
  auto translated = run(translate_page_lines(g, call));
  ASSERT_TRUE(translated) << translated.error().message();
  // The local service answers each line with its source text prefixed by the target language.
  EXPECT_EQ(translated->lines, (std::vector<TranslatedLine>{{"1", "en: こんにちは"}, {"2", "en: さようなら"}}));

  auto log = standin.log();
  auto upload = requests_to(log, "/upload/").back();
  ASSERT_EQ(upload["parts"].size(), 2u);
  // The request travels as a plain form field: no file name and no content type, with its encoded
  // text as the value.
  EXPECT_EQ(upload["parts"][0]["name"], "request");
  EXPECT_TRUE(upload["parts"][0]["filename"].is_null());
  EXPECT_TRUE(upload["parts"][0]["content_type"].is_null());
  EXPECT_EQ(upload["parts"][0]["text"], wire::encode_translate_request(call.request));
  EXPECT_EQ(requests_to(log, "/api/v1/translate")[0]["body"],
            translate_body(page, "standard", Scope::Page, "ja", "en", 2, 0, false));

  // A page over 768 pixels is refused by the service as a bad request, and not retried.
  call.page_png = bytes(testing::fake_png(769, 500));
  auto big = run(translate_page_lines(g, call));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().status(), 400);
  EXPECT_NE(big.error().body().find("bad_request"), std::string::npos);
}

TEST_F(GatewayTest, RedrawStartAndPoll) {
  auto clock = std::make_shared<ScaledClock>(1000.0);
  Gateway g = signed_in(clock);
  const std::string jpeg = testing::fake_jpeg(64, 48);
  auto seg = run(post_segment(g, bytes(jpeg), "image/jpeg", sha256_hex(Bytes::copy_of(jpeg)), "ja", SegmentModel{}));
  ASSERT_TRUE(seg);
  const std::string png = testing::fake_png(640, 480, 1000);
  // The permit is taken once by the test and handed to post_redraw, which is given it rather than
  // acquiring one itself. It stays held to the end of the test.
  Permit permit = run(limiter_acquire(g.limiter()));
  auto started = run(post_redraw(g, permit, seg->charge.page_id, bytes(png), 640, 480));
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(requests_to(standin.log(), "/api/v1/redraw")[0]["body"],
            R"({"pageId":")" + seg->charge.page_id + R"(","size":"640x480"})");
  // Clears the waits so that only the ones taken by the poll below are counted.
  clock->clear_waits();
  auto done = run(poll_redraw(g, started->id));
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(std::holds_alternative<RedrawDone>(*done));
  EXPECT_EQ(std::get<RedrawDone>(*done).image, png);
  EXPECT_EQ(std::get<RedrawDone>(*done).content_type, "image/png");
  // The local service needed three polls, each preceded by a 3 s wait.
  EXPECT_EQ(short_waits(*clock), (std::vector<Clock::Duration>{3s, 3s, 3s}));

  // The start is never repeated: a busy service fails the start at once.
  standin.script("POST /api/v1/redraw", {{{"status", 503}, {"body", R"({"error":"busy"})"}}});
  auto busy = run(post_redraw(g, permit, seg->charge.page_id, bytes(png), 640, 480));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "the translation service is busy");
  // The prefix match counts both starts and the three polls of "/api/v1/redraw/<id>". The busy
  // start was sent once.
  EXPECT_EQ(requests_to(standin.log(), "/api/v1/redraw").size(), 2u + 3u);  // 2 starts, 3 polls
}

TEST_F(GatewayTest, RedrawPollEndings) {
  auto clock = std::make_shared<ScaledClock>(1000.0);
  Gateway g = signed_in(clock);
  const std::string route = "GET /api/v1/redraw/t1";
  nlohmann::json unavailable = {{"status", 503}, {"body", ""}};
  // 202 means the redraw is still running, whatever body or type the reply carries.
  nlohmann::json running = {{"status", 202}, {"body", "PNG"}, {"headers", {{"Content-Type", "image/png"}}}};
  nlohmann::json image = {{"status", 200}, {"body", "IMG"}, {"headers", {{"Content-Type", "image/png"}}}};
  struct Case {
    std::vector<nlohmann::json> replies;
    std::variant<RedrawPoll, CloudError::Kind> outcome;
    std::vector<Clock::Duration> waits;
  };
  const RedrawPoll unconfirmed = unconfirmed_result_error("t1");
  // Four 503 replies in a row do not end the poll.
  std::vector<nlohmann::json> four(4, unavailable);
  // Four 503s, a 202, four more 503s, then the image: ten replies in all.
  std::vector<nlohmann::json> nine = four;
  nine.push_back(running);
  nine.insert(nine.end(), four.begin(), four.end());
  nine.push_back(image);
  // The waits show the back-off between polls: 3, 6, 12, then 15, 15. A 202 starts the sequence
  // over, and five unavailable replies in a row end with the unconfirmed result. A 200 reply is an
  // image only when its Content-Type is exactly image/png. Otherwise it is read as a failure
  // record, where an unreadable field gives "failed" and refunded true. A 401 with ticket_used is
  // polled again; a bare 401 or 404 ends as an error.
  const std::vector<Case> cases = {
      {{image}, RedrawPoll(RedrawDone{"IMG", "image/png"}), {3s}},
      {{{{"status", 200}, {"body", "x"}, {"headers", {{"Content-Type", "Image/png"}}}}}, RedrawPoll(RedrawFailed{"failed", true}), {3s}},
      {{{{"status", 200}, {"body", R"({"error":"boom","refunded":false})"}}}, RedrawPoll(RedrawFailed{"boom", false}), {3s}},
      {{{{"status", 200}, {"body", R"({"error":5,"refunded":"no"})"}}}, RedrawPoll(RedrawFailed{"failed", true}), {3s}},
      {{{{"status", 200}, {"body", R"({"error":""})"}}}, RedrawPoll(RedrawFailed{"", true}), {3s}},
      {{{{"status", 200}, {"body", ""}}}, RedrawPoll(RedrawFailed{"failed", true}), {3s}},
      {std::vector<nlohmann::json>(5, unavailable), unconfirmed, {3s, 6s, 12s, 15s, 15s}},
      {nine, RedrawPoll(RedrawDone{"IMG", "image/png"}), {3s, 6s, 12s, 15s, 15s, 3s, 6s, 12s, 15s, 15s}},
      {{{{"status", 401}, {"body", R"({"error":"ticket_used"})"}}, image}, RedrawPoll(RedrawDone{"IMG", "image/png"}), {3s, 6s}},
      {{{{"status", 404}, {"body", ""}}}, CloudError::Kind::Http, {3s}},
      {{{{"status", 401}, {"body", ""}}}, CloudError::Kind::Unauthorized, {3s}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    standin.script(route, c.replies);
    clock->clear_waits();
    auto r = run(poll_redraw(g, "t1"));
    if (std::holds_alternative<RedrawPoll>(c.outcome)) {
      ASSERT_TRUE(r) << i << ": " << r.error().message();
      EXPECT_EQ(*r, std::get<RedrawPoll>(c.outcome)) << i;
    } else {
      ASSERT_FALSE(r) << i;
      EXPECT_EQ(r.error().kind(), std::get<CloudError::Kind>(c.outcome)) << i;
    }
    EXPECT_EQ(short_waits(*clock), c.waits) << i;
    // Clears any unused scripted replies so they cannot leak into the next case.
    standin.control("DELETE", "/_standin/script");
  }
  EXPECT_EQ(std::get<RedrawFailed>(unconfirmed).reason,
            "Result not confirmed (task t1). Check this task before starting again.");
  EXPECT_FALSE(std::get<RedrawFailed>(unconfirmed).refunded);
}

TEST_F(GatewayTest, RedrawDeadlineCancelsTheRequestInFlight) {
  // With the clock 1000 times fast, the poll's deadline runs out while the 5 s request is still in
  // progress.
  auto clock = std::make_shared<ScaledClock>(1000.0);  // 660 s pass in 0.66 s
  Gateway g = signed_in(clock);
  standin.script("GET /api/v1/redraw/slow", {{{"status", 202}, {"body", ""}, {"delay", 5}}});
  auto start = std::chrono::steady_clock::now();
  auto r = run(poll_redraw(g, "slow"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RedrawPoll(unconfirmed_result_error("slow")));
  // Finishing well under the 5 s delay shows that the deadline aborted the request in flight
  // instead of waiting for it.
  EXPECT_LT(took, 4s);
}

TEST_F(GatewayTest, AbandonedCallGivesItsPermitBack) {
  Gateway g = signed_in();
  standin.script("POST /api/v1/page", {{{"status", 200}, {"body", "{}"}, {"delay", 3}}});
  auto start = std::chrono::steady_clock::now();
  auto raced = run([&]() -> Task<std::size_t> {
    // The || operator resumes with whichever side finishes first and abandons the other. Index 1
    // is the 100 ms sleep.
    auto r = co_await (post_page(g, "h") || runtime::sleep_for(100ms));
    co_return r.index();
  }());
  EXPECT_EQ(raced, 1u);
  // The 3 s reply was not waited for: abandoning the call aborted its transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The abandoned call gave its permit back, so nothing is left in flight.
  EXPECT_EQ(g.limiter()->in_flight(), 0u);
  // The gateway goes on working.
  EXPECT_TRUE(run(get_json(g, "/api/v1/status", Auth::None)));
}

TEST_F(GatewayTest, RefusedAddressesAndBodyLimit) {
  log::CapturedLog capture("", 400);
  // Plain http to a non-loopback host is accepted at create. It is warned about once, and every
  // call to it fails as Network.
  Gateway plain = make("http://example.invalid");
  EXPECT_EQ(capture.count("the service address is refused"), 1u);
  auto r = run(get_json(plain, "/api/v1/status", Auth::None));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CloudError::Kind::Network);
  EXPECT_TRUE(address_allowed("http://127.0.0.2:8/x"));
  EXPECT_TRUE(address_allowed("http://[::1]:8/"));
  // The host comparison ignores case.
  EXPECT_TRUE(address_allowed("http://LOCALHOST/"));
  EXPECT_TRUE(address_allowed("https://example.invalid/"));
  EXPECT_FALSE(address_allowed("http://128.0.0.1/"));
  // A name merely beginning with loopback digits is an ordinary host, not loopback.
  EXPECT_FALSE(address_allowed("http://127.0.0.1.example.invalid/"));
  EXPECT_FALSE(address_allowed("ftp://127.0.0.1/"));
  EXPECT_FALSE(address_allowed(""));

  // A ticket address of the refused kind is not contacted (the failure is retried, with new tickets).
  Gateway g = signed_in(std::make_shared<ScaledClock>(1000.0));
  nlohmann::json elsewhere = {
      {"status", 200},
      {"body", R"({"pageId":"p","charged":true,"credits":1,"ticket":"t","url":"http://example.invalid/upload/1"})"}};
  // Each segment reply hands out an upload address on the refused host. The Network failure is
  // retriable, so the call is made three times in all before it returns.
  standin.script("POST /api/v1/segment", {elsewhere, elsewhere, elsewhere});
  const std::string jpeg = testing::fake_jpeg(8, 8);
  auto seg = run(post_segment(g, bytes(jpeg), "image/jpeg", sha256_hex(Bytes::copy_of(jpeg)), "ja", SegmentModel{}));
  ASSERT_FALSE(seg);
  EXPECT_EQ(seg.error().kind(), CloudError::Kind::Network);

  Request big;
  big.url = g.url("/api/v1/models");
  // The models reply is longer than 16 bytes, so the transfer stops and the call fails as Network
  // with the limit in its message.
  big.body_limit = 16;
  auto capped = run(g.send(std::move(big), Auth::None));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind(), CloudError::Kind::Network);
  EXPECT_NE(capped.error().message().find("larger than 16 bytes"), std::string::npos);
}

TEST(ImagePart, FileNamesAndTypes) {
  auto png = image_part(Bytes::copy_of("x"), "image/png", "page");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->file_name, "page.png");
  EXPECT_EQ(png->content_type, "image/png");
  // An empty body is accepted: only the content type is checked.
  EXPECT_EQ(image_part(Bytes(), "image/jpeg", "page")->file_name, "page.jpeg");
  // A type without "/" serves whole as the extension.
  EXPECT_EQ(image_part(Bytes(), "png", "page")->file_name, "page.png");
  EXPECT_EQ(image_part(Bytes(), "image/png", "crop3")->file_name, "crop3.png");
  // A type containing a line break is not a valid media type, so it is refused and cannot add
  // another header.
  EXPECT_FALSE(image_part(Bytes(), "image/png\r\nX: y", "page"));
  EXPECT_FALSE(image_part(Bytes(), "", "page"));
  EXPECT_EQ(sha256_hex(Bytes::copy_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// TLS with a throwaway certificate authority.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("lurafe-tls");
    const std::string d = dir_->path().string();
    int status = 0;
    test::run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
              "-subj /CN=throwaway-test-ca 2>/dev/null && "
              "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
              "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
              "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
              "-extfile ext.cnf 2>/dev/null",
              &status);
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const char* name) { return (dir_->path() / name).string(); }
  static test::TempDir* dir_;
};
test::TempDir* TlsTest::dir_ = nullptr;

TEST_F(TlsTest, SystemTrustCaOptionAndWrongHost) {
  runtime::Runtime rt({.worker_threads = 2});
  StandIn tls({"--tls-cert", file("server.pem"), "--tls-key", file("server.key")});
  tls.set_control_ca(file("ca.pem"));
  ASSERT_TRUE(tls.url().starts_with("https://127.0.0.1:"));

  auto by_default = Gateway::create("1", {.base_address = tls.url()});
  ASSERT_TRUE(by_default);
  auto refused = runtime::testing::run(rt, get_json(*by_default, "/api/v1/status", Auth::None));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CloudError::Kind::Network);
  // The handshake failed against the system store alone, so the service logged no request.
  EXPECT_EQ(tls.log().size(), 0u);

  // extra_ca_file adds the throwaway CA to the trusted roots, so the same server is accepted.
  auto trusted = Gateway::create("1", {.base_address = tls.url(), .extra_ca_file = file("ca.pem")});
  ASSERT_TRUE(trusted);
  auto ok = runtime::testing::run(rt, get_json(*trusted, "/api/v1/status", Auth::None));
  ASSERT_TRUE(ok) << ok.error().to_error().to_string();
  EXPECT_EQ((*ok)["imaging"], "ok");

  // The certificate names 127.0.0.1 only.
  std::string other = tls.url();
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  auto wrong = Gateway::create("1", {.base_address = other, .extra_ca_file = file("ca.pem")});
  ASSERT_TRUE(wrong);
  auto mismatch = runtime::testing::run(rt, get_json(*wrong, "/api/v1/status", Auth::None));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), CloudError::Kind::Network);
  // The name check failed at the handshake, so the log holds only the trusted call's request.
  EXPECT_EQ(tls.log().size(), 1u);
}

TEST(StandInBasePath, CallsUnderThePrefix) {
  runtime::Runtime rt({.worker_threads = 1});
  StandIn prefixed({"--base-path", "/svc/"});
  // The trailing slash of the prefix is dropped from the service URL.
  ASSERT_TRUE(prefixed.url().ends_with("/svc"));
  auto g = Gateway::create("1", {.base_address = prefixed.url()});
  ASSERT_TRUE(g);
  // url() joins paths after the prefix, so calls reach "/svc/api/v1/models".
  auto ok = runtime::testing::run(rt, get_json(*g, "/api/v1/models", Auth::None));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)["default"], "standard");
}

}  // namespace
}  // namespace lurafe::cloud
