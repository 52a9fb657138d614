/*
 * Checks classify_reply_error against a table of statuses and bodies, comparing both the kind and
 * the exact message. Also checks the 300-scalar body cut, credits_text output, which kinds are
 * retriable, and that to_error keeps the CloudError findable under added context and keeps a
 * network client's causes.
 */
#include "cloud/error.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace lurafe::cloud {
namespace {

using K = CloudError::Kind;

// Each case fixes the exact message as well as the kind, because the interface sorts failures by
// these phrases.
TEST(CloudErrorClassify, StatusAndCodeTable) {
  struct Case {
    std::uint16_t status;
    std::string body;
    K kind;
    std::string message;
  };
  // The host is a build-time value, so the expected messages are built from it instead of being
  // spelled out.
  const std::string h(service_host());
  const std::vector<Case> cases = {
      {401, R"({"error":"ticket_expired"})", K::Ticket, "the upload was not accepted"},
      {401, R"({"error":"ticket_used"})", K::Ticket, "the upload was not accepted"},
      {401, "", K::Unauthorized, "not signed in"},
      {401, R"({"error":"whatever"})", K::Unauthorized, "not signed in"},
      {402, R"({"error":"price","credits":3,"over":true})", K::Price,
       "this needs 3 credits: the page is over the allowance, handle it by hand"},
      {402, R"({"error":"price"})", K::Price, "this needs 0.1 credits"},
      {402, R"({"error":"price","credits":"3","over":1})", K::Price, "this needs 0.1 credits"},
      {402, R"({"error":"paid_credits_required"})", K::PaidCreditsRequired,
       "free pages cover the base model only: other models and retouches need bought credits"},
      {402, R"({"error":"nope"})", K::InsufficientCredits, "not enough credits"},
      {404, R"({"error":"page_not_found"})", K::PageExpired, "page expired"},
      {410, R"({"error":"page_expired"})", K::PageExpired, "page expired"},
      {404, R"({"error":"other"})", K::Http, h + R"( returned 404: {"error":"other"})"},
      {409, R"({"error":"invalid_ticket"})", K::Ticket, "the upload was not accepted"},
      {409, R"({"error":"price_changed","credits":2.5})", K::Price,
       "this needs 2.5 credits: the page is over the allowance, handle it by hand"},
      {409, R"({"error":"price_changed","credits":2.5,"over":false})", K::Price,
       "this needs 2.5 credits: the page is over the allowance, handle it by hand"},
      {409, "x", K::Http, h + " returned 409: x"},
      {429, "", K::RateLimited, "too many requests"},
      {451, R"({"category":"violence"})", K::ContentBlocked, "page blocked by the content check (violence)"},
      {451, R"({"category":"violence","refunded":false})", K::ContentBlocked,
       "page blocked by the content check (violence); it was read, so its credit is used"},
      {451, "", K::ContentBlocked, "page blocked by the content check (unknown)"},
      {502, R"({"error":"provider_error"})", K::Provider, "the translation service is temporarily unavailable"},
      {502, "", K::Unreachable, "could not reach " + h + " (HTTP 502 from the network or a proxy)"},
      {502, "<html><body>Bad gateway</body></html>", K::Unreachable,
       "could not reach " + h + " (HTTP 502 from the network or a proxy)"},
      {502, R"({"error":"other"})", K::Http, h + R"( returned 502: {"error":"other"})"},
      {503, R"({"error":"busy"})", K::Busy, "the translation service is busy"},
      {503, R"({"error":"busy","service":"uploads"})", K::Busy, "the " + h + " service is busy"},
      {503, R"({"error":"Busy"})", K::Http, h + R"( returned 503: {"error":"Busy"})"},
      {503, R"({"error":""})", K::Unreachable, "could not reach " + h + " (HTTP 503 from the network or a proxy)"},
      {504, R"({"error":"x"})", K::Http, h + R"( returned 504: {"error":"x"})"},
      {504, "", K::Unreachable, "could not reach " + h + " (HTTP 504 from the network or a proxy)"},
      {400, "bad", K::Http, h + " returned 400: bad"},
      {500, "", K::Http, h + " returned 500: "},
      // A second value after the first: the body does not read, so there is no code.
      {402, R"({"error":"price"} {})", K::InsufficientCredits, "not enough credits"},
  };
  // Every case is checked, and a failure prints the status and body that produced it.
  for (const Case& c : cases) {
    CloudError e = classify_reply_error(c.status, c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(e.message(), c.message) << c.status << " " << c.body;
  }
}

// 400 copies of "é" make 800 bytes. The cut keeps 300 scalar values, which is 600 bytes. The same
// Http body is retriable for status 500 but not for 400.
TEST(CloudErrorClassify, BodyCutToThreeHundredScalarValues) {
  std::string body;
  for (int i = 0; i < 400; ++i) body += "é";  // two bytes each
  CloudError e = classify_reply_error(500, body);
  ASSERT_EQ(e.kind(), K::Http);
  EXPECT_EQ(e.body().size(), 600u);
  EXPECT_EQ(e.body(), body.substr(0, 600));
  EXPECT_TRUE(e.is_retriable());
  EXPECT_FALSE(classify_reply_error(400, body).is_retriable());
}

TEST(CloudError, CreditsShortestRoundTrip) {
  EXPECT_EQ(credits_text(3), "3");
  EXPECT_EQ(credits_text(2.5), "2.5");
  EXPECT_EQ(credits_text(0.1), "0.1");
  // 1e21 must be written out in full digits rather than with an exponent.
  EXPECT_EQ(credits_text(1e21), "1000000000000000000000");
  EXPECT_EQ(credits_text(0.000001), "0.000001");
}

TEST(CloudError, Retriable) {
  // PageExpired and Unauthorized are included as kinds that must not be retried.
  for (K k : {K::RateLimited, K::Provider, K::Ticket, K::PageExpired, K::Unauthorized}) {
    bool expected = k == K::RateLimited || k == K::Provider || k == K::Ticket;
    EXPECT_EQ(CloudError(k).is_retriable(), expected) << static_cast<int>(k);
  }
  EXPECT_TRUE(CloudError::busy("imaging").is_retriable());
  EXPECT_TRUE(CloudError::unreachable(502).is_retriable());
  EXPECT_TRUE(CloudError::network("x").is_retriable());
  EXPECT_TRUE(CloudError::http(500, "").is_retriable());
  EXPECT_FALSE(CloudError::http(499, "").is_retriable());
  EXPECT_FALSE(CloudError::price(1, true).is_retriable());
  EXPECT_FALSE(CloudError::content_blocked("x", true).is_retriable());
}

TEST(CloudError, FoundByKindUnderContext) {
  // Context added after to_error goes in front of the message, but find still reaches the attached
  // CloudError.
  Error e = CloudError(K::RateLimited).to_error().context("could not translate page 3").context("job failed");
  EXPECT_EQ(e.to_string(), "job failed: could not translate page 3: too many requests");
  const CloudError* c = e.find<CloudError>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind(), K::RateLimited);
  // payload looks only at the outermost link, which carries the added context, so it returns null
  // there.
  EXPECT_EQ(e.payload<CloudError>(), nullptr);  // only on its own link
  EXPECT_EQ(Error("plain").find<CloudError>(), nullptr);
  EXPECT_EQ(e.find<int>(), nullptr);
}

TEST(CloudError, NetworkKeepsTheClientsCauses) {
  // The client's error has its own cause. to_error must keep it, while message shows only the
  // client's top-level text.
  CloudError n = CloudError::network(Error("error sending request", Error("Connection refused")));
  EXPECT_EQ(n.message(), "error sending request");
  Error e = n.to_error();
  EXPECT_EQ(e.to_string(), "error sending request: Connection refused");
  ASSERT_NE(e.find<CloudError>(), nullptr);
  EXPECT_EQ(e.find<CloudError>()->kind(), K::Network);
}

}  // namespace
}  // namespace lurafe::cloud
