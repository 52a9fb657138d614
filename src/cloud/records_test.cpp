// The strict readers of the service's replies.
#include <gtest/gtest.h>

#include "cloud/pages.h"
#include "cloud/reply_reader.h"
#include "cloud/results.h"

namespace lurafe::cloud {
namespace {

template <class T>
std::string failure(const Result<T, std::string>& r) {
  // Gives the error text of a failed read, or "(read)" for a success, so an assertion message
  // always shows what happened.
  return r ? std::string("(read)") : r.error();
}

TEST(ReplyReader, ValueRules) {
  // Whitespace around the value, including CR, LF and tab, is accepted.
  EXPECT_TRUE(parse_reply_value(" {} \r\n\t"));
  // `rfind(..., 0) == 0` checks that the message begins with the phrase.
  EXPECT_EQ(failure(parse_reply_value("{} {}")).rfind("trailing characters", 0), 0u) << failure(parse_reply_value("{} {}"));
  EXPECT_FALSE(parse_reply_value(""));
  EXPECT_FALSE(parse_reply_value("{\"a\":}"));
  // 600 nested arrays pass the 512-level limit the message names.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  EXPECT_NE(failure(parse_reply_value(deep)).find("nested deeper than 512 levels"), std::string::npos) << failure(parse_reply_value(deep));
  // The bad token sits on the second line of the text, and the message must say so.
  EXPECT_NE(failure(parse_reply_value("{\"a\":1,\n \"b\":x}")).find("line 2"), std::string::npos);
}

TEST(FoundPageJson, Table) {
  struct Case {
    std::string text;
    std::optional<FoundPage> page;
  };
  // An empty `page` means the text must be refused. A null status is refused while a null price
  // reads as none. Unknown fields, even nested ones, are skipped. The array form takes one to four
  // elements in field order. A repeated known field is refused even with an equal value, but a
  // repeated unknown one is not. Trailing text and a bare string are refused.
  const std::vector<Case> cases = {
      {R"({"pageId":"p"})", FoundPage{"p", "open", {}, {}}},
      {R"({"pageId":"p","status":null})", {}},
      {R"({"pageId":"p","status":"over"})", FoundPage{"p", "over", {}, {}}},
      {R"({"pageId":"p","price":null})", FoundPage{"p", "open", {}, {}}},
      {R"({"pageId":"p","price":2})", FoundPage{"p", "open", 2.0, {}}},
      {R"({"pageId":"p","price":"2"})", {}},
      {R"({"pageId":"p","expiresAt":"t","extra":{"a":[1,{"b":null}]}})", FoundPage{"p", "open", {}, "t"}},
      {R"(["p"])", FoundPage{"p", "open", {}, {}}},
      {R"(["p","over",3,"t"])", FoundPage{"p", "over", 3.0, "t"}},
      {R"(["p","over",3,"t",5])", {}},
      {R"([])", {}},
      {R"({"pageId":"p","pageId":"p"})", {}},
      {R"({"pageId":"p","x":1,"x":2})", FoundPage{"p", "open", {}, {}}},
      {R"({"pageId":"p"} x)", {}},
      {R"("p")", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_found_page_json(c.text);
    ASSERT_EQ(r.has_value(), c.page.has_value()) << c.text << " -> " << failure(r);
    if (r) {
      EXPECT_EQ(*r, *c.page) << c.text;
    }
  }
  EXPECT_EQ(failure(parse_found_page_json(R"({"pageId":"p","pageId":"q"})")), "duplicate field `pageId`");
  EXPECT_EQ(failure(parse_found_page_json(R"({"status":"open"})")), "missing field `pageId`");
  // With no price the refusal names 1 credit, the default over_allowance_error applies.
  FoundPage over{"p", "over", {}, {}};
  EXPECT_EQ(over.over_allowance_error().message(),
            "this needs 1 credits: the page is over the allowance, handle it by hand");
}

TEST(AgreedPageJson, ObjectAndArrayForms) {
  // In array form the order is pageId, credits, price; in object form key order does not matter.
  EXPECT_EQ(*parse_agreed_page_json(R"(["p",3,2.5])"), (AgreedPage{"p", 3.0, 2.5}));
  EXPECT_EQ(*parse_agreed_page_json(R"({"price":1,"credits":2,"pageId":"p"})"), (AgreedPage{"p", 2.0, 1.0}));
  // Unlike FoundPage, AgreedPage takes no shorter array: two elements fail against the three it
  // needs.
  EXPECT_EQ(failure(parse_agreed_page_json(R"(["p",3])")),
            "invalid length 2, expected struct AgreedPage with 3 elements");
  // A required number set to null is refused.
  EXPECT_FALSE(parse_agreed_page_json(R"({"pageId":"p","credits":null,"price":1})"));
}

TEST(TicketRecordsJson, FlattenedTicket) {
  auto charge = parse_page_charge_json(
      R"({"pageId":"p","charged":true,"credits":4,"expiresAt":null,"ticket":"t","url":"http://localhost:1/upload/1","other":{"x":[]}})");
  ASSERT_TRUE(charge) << charge.error();
  EXPECT_EQ(charge->ticket, (Ticket{"t", "http://localhost:1/upload/1"}));
  EXPECT_EQ(charge->credits, 4.0);
  EXPECT_EQ(charge->expires_at, std::nullopt);
  EXPECT_EQ(failure(parse_page_charge_json(R"({"pageId":"p","charged":true,"credits":4,"ticket":"t"})")),
            "missing field `url`");
  EXPECT_EQ(failure(parse_page_charge_json(
                R"({"pageId":"p","charged":true,"credits":4,"ticket":"t","ticket":"t","url":"u"})")),
            "duplicate field `ticket`");
  // This record has no array form.
  EXPECT_FALSE(parse_page_charge_json(R"(["p",true,4,null,"t","u"])"));

  EXPECT_EQ(*parse_call_ticket_json(R"({"ticket":"t","url":"u"})"), (CallTicket{{}, {"t", "u"}}));
  // An absent model and a null one read the same.
  EXPECT_EQ(*parse_call_ticket_json(R"({"model":null,"ticket":"t","url":"u"})"), (CallTicket{{}, {"t", "u"}}));
  EXPECT_EQ(*parse_call_ticket_json(R"({"model":"m","ticket":"t","url":"u"})"), (CallTicket{"m", {"t", "u"}}));

  EXPECT_TRUE(parse_redraw_started_json(R"({"id":"7","credits":1,"ticket":"t","url":"u"})"));
  // A number is never turned into a string field.
  EXPECT_EQ(failure(parse_redraw_started_json(R"({"id":7,"credits":1,"ticket":"t","url":"u"})")),
            "invalid type: integer `7`, expected a string");
}

TEST(PolygonsJson, Table) {
  // A point is an array of exactly two numbers, and an empty polygon is allowed. Without price and
  // within, they read as 0 and true.
  auto p = parse_polygons_json(R"({"bubbles":[[[1,2],[3.5,4]]],"sfx":[],"glyphs":[[]]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->bubbles, (std::vector<Polygon>{{{1.0f, 2.0f}, {3.5f, 4.0f}}}));
  EXPECT_EQ(p->glyphs, (std::vector<Polygon>{{}}));
  EXPECT_EQ(p->price, 0.0);
  EXPECT_TRUE(p->within);
  EXPECT_FALSE(parse_polygons_json(R"({"bubbles":[],"sfx":[],"glyphs":[],"within":false})")->within);
  // Three elements suffice and the last two take their defaults, yet the length message still
  // counts all five.
  EXPECT_TRUE(parse_polygons_json("[[],[],[]]"));
  EXPECT_EQ(failure(parse_polygons_json("[[],[]]")), "invalid length 2, expected struct Polygons with 5 elements");
  // Refused in turn: a null within, points of three or one numbers, string coordinates, a missing
  // glyphs, a repeated glyphs and a second value after the first.
  for (std::string bad : {R"({"bubbles":[],"sfx":[],"glyphs":[],"within":null})",
                          R"({"bubbles":[[[1,2,3]]],"sfx":[],"glyphs":[]})", R"({"bubbles":[[[1]]],"sfx":[],"glyphs":[]})",
                          R"({"bubbles":[[["1","2"]]],"sfx":[],"glyphs":[]})", R"({"bubbles":[],"sfx":[]})",
                          R"({"bubbles":[],"sfx":[],"glyphs":[],"glyphs":[]})", R"({"bubbles":[],"sfx":[],"glyphs":[]}{})"})
    EXPECT_FALSE(parse_polygons_json(bad)) << bad;
  EXPECT_EQ(failure(parse_polygons_json(R"({"bubbles":[],"sfx":[]})")), "missing field `glyphs`");
}

TEST(ReadResponseJson, Table) {
  // Segments may mix the object and the array form within one list.
  auto r = parse_read_response_json(R"({"segments":[{"id":2,"source":"a","kind":"dialogue"},[0,"b","sfx"]]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->segments, (std::vector<ReadSegment>{{2, "a", "dialogue"}, {0, "b", "sfx"}}));
  // An id must be a non-negative integer; 2.0 is refused even though it has no fraction.
  EXPECT_EQ(failure(parse_read_response_json(R"({"segments":[{"id":2.0,"source":"a","kind":"k"}]})")),
            "invalid type: floating point `2`, expected u64");
  EXPECT_EQ(failure(parse_read_response_json(R"({"segments":[{"id":-1,"source":"a","kind":"k"}]})")),
            "invalid value: integer `-1`, expected u64");
  EXPECT_FALSE(parse_read_response_json(R"({"segments":null})"));
  EXPECT_FALSE(parse_read_response_json(R"({})"));
}

TEST(TranslatedLinesJson, Table) {
  // The unknown usage object is skipped. Here, unlike in ReadSegment, the id must be a string.
  auto t = parse_translated_lines_json(R"({"lines":[{"id":"1","translation":"x"}],"usage":{"tokens":[1,2]}})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->lines, (std::vector<TranslatedLine>{{"1", "x"}}));
  EXPECT_FALSE(parse_translated_lines_json(R"({"lines":[{"id":1,"translation":"x"}]})"));
  // Empty text has no value to read and fails.
  EXPECT_FALSE(parse_translated_lines_json(""));
}

TEST(RequestBodies, CompactInKeyOrder) {
  EXPECT_EQ(page_body("ab"), R"({"imageHash":"ab"})");
  // The keys come out in byte order whatever order the arguments take, and a whole number of
  // credits still gets `.0`.
  EXPECT_EQ(page_agree_body("p", 3, std::nullopt), R"({"credits":3.0,"pageId":"p"})");
  EXPECT_EQ(page_agree_body("p", 2.5, "m"), R"({"credits":2.5,"model":"m","pageId":"p"})");
  EXPECT_EQ(page_agree_body("p", std::numeric_limits<double>::infinity(), std::nullopt), R"({"credits":null,"pageId":"p"})");
  EXPECT_EQ(segment_body("h", "ko", SegmentModel{"m"}), R"({"imageHash":"h","model":"m","sourceLang":"ko"})");
  EXPECT_EQ(segment_body("h", "ja", SegmentModel{}), R"({"imageHash":"h","sourceLang":"ja"})");
  EXPECT_EQ(segment_body("h", "ja", SegmentScript{}), R"({"imageHash":"h","script":true,"sourceLang":"ja"})");
  EXPECT_EQ(redraw_body("p", 640, 480), R"({"pageId":"p","size":"640x480"})");
  // These outputs show read_body's numbers as crops then agree. translate_body writes `resume`
  // only when its last flag is true, and then in its byte-order place.
  EXPECT_EQ(read_body("p", "ja", 2, Scope::Line, 7), R"({"agree":7,"crops":2,"pageId":"p","scope":"line","sourceLang":"ja"})");
  EXPECT_EQ(translate_body("p", "m", Scope::Page, "ja", "en", 3, 0, false),
            R"({"agree":0,"lines":3,"model":"m","pageId":"p","scope":"page","sourceLang":"ja","targetLang":"en"})");
  EXPECT_EQ(translate_body("p", "m", Scope::Page, "ja", "en", 3, 0, true),
            R"({"agree":0,"lines":3,"model":"m","pageId":"p","resume":true,"scope":"page","sourceLang":"ja","targetLang":"en"})");
}

}  // namespace
}  // namespace lurafe::cloud
