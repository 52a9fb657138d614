#include "pipeline/stages/service/translate.h"

#include "cloud/story.h"
#include "codec/codec.h"
#include "pipeline/stages/service/service_test_support.h"
#include "pipeline/stages/stage_scene_test_support.h"
#include "scene/stored/project_components.h"

namespace lurafe::pipeline::stages::service {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::requests_to;
using testing::Service;

// Builds a source line whose current translation is absent unless one is given.
SourceLine line(std::string text, std::optional<std::string> current = std::nullopt) {
  SourceLine l;
  l.text = std::move(text);
  l.current = std::move(current);
  return l;
}

// Feeds the same terms, story and lines to a reference script on its stdin. The C++ request must
// encode to exactly the script's "request", and the matched reply texts must equal its "upper"
// list.
TEST(TranslateRequest, BytesGlossaryOrderAndCaseMatchPython) {
  stages::testing::SceneFixture scene;
  wire::Story story;
  story.series = "Blue Sky";
  story.glossary = "g1";
  // The characters include a padded name, a blank name, a non-ASCII name and one name the glossary
  // also holds, so the script checks how these merge with the glossary terms.
  story.characters = {{"Émile", "", " Emil ", "", "", "", ""}, {"  ", "", "blank", "", "", "", ""},
                      {"Zoë", "", "Zoe", "", "", "", ""}, {"先輩", "", "ignored: the glossary has it", "", "", "", ""}};
  scene.user_edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_project_context(e, scene::ProjectContext{cloud::story_to_json(story)}));
  });
  wire::Glossary g;
  g.id = "g1";
  g.source_lang = "ja";
  g.target_lang = "en";
  // The terms include sources that differ only by case ("b" and "B"), a source padded with a space
  // and a tab, an empty source and non-ASCII sources, which test the byte order and the skipping
  // of terms.
  g.terms = {{"先輩", "senpai", "term", ""}, {"b", "Bee", "term", ""}, {"B", "big bee", "term", ""},
             {" a\t", " x ", "term", ""}, {"", "none", "term", ""}, {"é", "e acute", "term", ""}};
  const std::vector<wire::Glossary> glossaries{g};
  // The lines carry quotes, a newline, a DEL byte and a tab, which test the escaping in the
  // encoded request.
  const std::vector<SourceLine> lines{line("こんにちは"), line("a \"quoted\"\nline", "current one"), line("\x7f tab\t")};
  const wire::TranslateRequest r = build_request(*scene.snapshot(), glossaries, scene.page, "en", lines);
  // The reply texts have case mappings that change length or depend on the language, compared with
  // the script's upper-casing.
  const std::vector<std::string> texts{" hello ", "straße", "ﬁne ǆ", "ǅ über", "\u0131stanbul"};

  json spec = {{"context", r.context}, {"notes", r.notes}, {"texts", texts}};
  spec["terms"] = json::array();
  for (const auto& t : g.terms) spec["terms"].push_back({t.source, t.target});
  for (const auto& c : story.characters) spec["terms"].push_back({c.name, c.translation});
  spec["lines"] = json::array();
  for (const auto& l : lines)
    spec["lines"].push_back(l.current ? json{{"source", l.text}, {"current", *l.current}} : json{{"source", l.text}});
  const json expected = json::parse(
      testing::run_python(testing::source_dir() / "testdata/service/translate_reference.py", spec.dump()));
  EXPECT_EQ(wire::encode_translate_request(r), expected["request"].get<std::string>());
  EXPECT_NE(r.notes.find("Blue Sky"), std::string::npos);

  std::vector<cloud::TranslatedLine> reply;
  for (std::size_t i = 0; i < texts.size(); ++i) reply.push_back({std::to_string(i + 1), texts[i]});
  const auto matched = match_translations(reply, texts.size(), "en");
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(matched[i], expected["upper"][i].get<std::string>()) << i;
}

TEST(TranslateRequest, ReplyIdsAndTheLetteringCase) {
  // Only three lines exist. "1" gives HELLO; "+2" and then "02" both mean id 2, and the later one
  // wins as TWO AGAIN. The ids "0", "-1", "x", "1.0", "", "4" and the overflowing one are all
  // dropped. The blank text for "3" leaves it nullopt, and the final blank text for "1" does not
  // erase HELLO.
  const std::vector<cloud::TranslatedLine> reply = {
      {"1", " hello "}, {"+2", "two"}, {"02", "two again"}, {"0", "zero"}, {"-1", "minus"}, {"x", "x"},
      {"1.0", "one point"}, {"", "empty"}, {"4", "beyond"}, {"18446744073709551616", "too big"},
      {"3", "  "}, {"1", ""}};
  EXPECT_EQ(match_translations(reply, 3, "en"),
            (std::vector<std::optional<std::string>>{"HELLO", "TWO AGAIN", std::nullopt}));
  // These tags take the upper-case lettering, as "en" does.
  for (const char* lang : {"en-GB", "fr", "pt-BR", "es-419", "de-CH"})
    EXPECT_EQ(match_translations(reply, 1, lang)[0], "HELLO") << lang;
  // These keep the trimmed text in its own case, including "EN" written in capitals.
  for (const char* lang : {"es", "pt-PT", "zh-Hans", "ko", "EN"})
    EXPECT_EQ(match_translations(reply, 1, lang)[0], "hello") << lang;
  // UINT64_MAX itself fits; a lone sign and a trailing space are rejected.
  EXPECT_EQ(read_line_id("+18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(read_line_id("+"), std::nullopt);
  EXPECT_EQ(read_line_id("1 "), std::nullopt);
}

TEST(TranslateRequest, ThePicture) {
  // 1536x2048 is halved to fit a 768 longer side, giving 576x768 and keeping the RGB layout. A
  // 700x500 grey page is already within 768, so it keeps its size and its Gray8 layout.
  auto png = page_picture(page::Rgb8(1536, 2048, 9));
  ASSERT_TRUE(png);
  auto back = codec::decode(png->span());
  ASSERT_TRUE(back);
  EXPECT_EQ((std::pair{page::image_width(*back), page::image_height(*back)}), (std::pair{576u, 768u}));
  EXPECT_TRUE(std::holds_alternative<page::Rgb8>(*back));
  auto small = codec::decode(page_picture(page::Gray8(700, 500, 3))->span());
  EXPECT_EQ((std::pair{page::image_width(*small), page::image_height(*small)}), (std::pair{700u, 500u}));
  EXPECT_TRUE(std::holds_alternative<page::Gray8>(*small));
}

// The context of a request: the translations of the nearest two earlier pages that have any, the
// farther page first and each page's lines in their order; a page whose translations are all blank
// counts as having none, later pages and other languages are not looked at.
TEST(TranslateRequest, RecentPagesTheFartherFirst) {
  stages::testing::StageScene s;
  // The fixture's own page comes first, and pages 2 to 6 are appended after it, so pages[i] is the
  // i-th page in the order.
  std::vector<EntityId> pages{s.page()};
  s.edit([&](scene::SceneEdit& e) {
    for (int i = 2; i <= 6; ++i) {
      auto page = e.create_page(scene::Page{std::to_string(i), 40, 30}, scene::SiblingPosition::end());
      ASSERT_TRUE(page);
      pages.push_back(*page);
    }
  });
  // Lines on a page, each with its translation in "en" (none when empty).
  const auto lettered = [&](const EntityId& page, std::vector<std::string> translations) {
    std::vector<DetectedRegion> regions;
    for (std::size_t i = 0; i < translations.size(); ++i) {
      // The regions are 10 units apart and 8 wide, so the regions of one page never overlap.
      const float x = 2.0f + 10.0f * static_cast<float>(i);
      regions.push_back(stages::testing::detected("text", {x, 2, x + 8, 12}));
    }
    std::vector<EntityId> layers;
    // Detection writes the regions as generated layers; the translations are then written by the
    // user in a separate edit, one per layer in the same order.
    s.generated(scene::producers::kDetection, [&](scene::SceneEdit& e, const ProducerStamp& stamp) {
      auto writes = stages::write_detected_regions(e, *s.snapshot(), page, "en", regions, stamp);
      ASSERT_TRUE(writes) << writes.error().to_string();
      ASSERT_TRUE(stages::link_detected_regions(e, *writes));
      for (const auto& link : writes->links) layers.push_back(link.layer);
    });
    s.edit([&](scene::SceneEdit& e) {
      for (std::size_t i = 0; i < translations.size(); ++i) {
        if (translations[i].empty()) continue;
        ASSERT_TRUE(scene::write_text_translation(
            e, layers[i], scene::TextRecord{translations[i], scene::Origin::user(), *scene::parse_language_tag("en")}));
      }
    });
  };
  lettered(pages[0], {"one a", "one b"});
  lettered(pages[1], {"two"});
  lettered(pages[2], {"  ", ""});  // blank: a page without translations
  lettered(pages[3], {"four a", "", "four c"});
  lettered(pages[5], {"six"});
  const auto context = [&](std::size_t page, std::string_view language = "en") {
    return collect_recent_page_lines(*s.snapshot(), pages[page], language);
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(context(0), Lines{});
  EXPECT_EQ(context(1), (Lines{"one a", "one b"}));
  EXPECT_EQ(context(2), (Lines{"one a", "one b", "two"}));
  EXPECT_EQ(context(3), (Lines{"one a", "one b", "two"}));  // the blank page is passed over
  // Page 3 and page 1 supply the two pages; blank page 2 is passed over, and page 0 is not reached
  // once two are found.
  EXPECT_EQ(context(4), (Lines{"two", "four a", "four c"}));
  EXPECT_EQ(context(5), (Lines{"two", "four a", "four c"}));  // page 5 has no lines at all
  // No page has translations in "fr", so the context is empty.
  EXPECT_EQ(context(5, "fr"), Lines{});
  // An id that is not in the page order gives an empty context rather than an error.
  EXPECT_EQ(collect_recent_page_lines(*s.snapshot(), stages::testing::eid(4242), "en"), Lines{});
  // The request carries it as its context.
  const std::vector<SourceLine> one{line("x")};
  // build_request takes its context from the same walk, even with no glossaries.
  EXPECT_EQ(build_request(*s.snapshot(), {}, pages[4], "en", one).context, (Lines{"two", "four a", "four c"}));
}

struct TranslateCall : ::testing::Test {
  Service service;
  stages::testing::SceneFixture scene;
  Image image = testing::shared(testing::grey_page(300, 400, 5));

  PageTranslationRequest request(std::vector<SourceLine> lines, bool resume = false, bool line_scope = false) {
    PageTranslationRequest r;
    r.snapshot = scene.snapshot();
    r.page = scene.page;
    r.image = image;
    r.language = "en";
    r.lines = std::move(lines);
    r.model = "standard";
    r.agree = 7;
    r.resume = resume;
    r.line_scope = line_scope;
    return r;
  }
  std::vector<json> posts() const { return requests_to(service.log(), "/api/v1/translate"); }
};

TEST_F(TranslateCall, NoLinesNoRequestNoContext) {
  // Removing the context shows that an empty request needs none, and the empty log shows nothing
  // was sent, not even a registration.
  cloud::LurafeContext::uninstall_for_tests();
  auto r = service.run(translate_page_lines(request({})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, "standard");
  EXPECT_TRUE(r->translations.empty());
  EXPECT_TRUE(service.log().empty());
}

TEST_F(TranslateCall, TheBodyAndTheLines) {
  auto r = service.run(translate_page_lines(request({line("one"), line("two", "2")}, true)));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->model, "standard");
  EXPECT_EQ(r->translations, (std::vector<std::optional<std::string>>{"EN: ONE", "EN: TWO"}));
  const auto page_id = service.context->service_page_id(scene.page);
  ASSERT_TRUE(page_id);
  ASSERT_EQ(posts().size(), 1u);
  // The post carries only the call's parameters, and "resume" appears because it is true. The
  // lines themselves travel in the upload.
  EXPECT_EQ(posts()[0]["body"], R"({"agree":7,"lines":2,"model":"standard","pageId":")" + *page_id +
                                    R"(","resume":true,"scope":"page","sourceLang":"ja","targetLang":"en"})");
  const json upload = requests_to(service.log(), "/upload/").back();
  // The upload's first part is the encoded request. It has an empty glossary, context and notes
  // because the scene has none, and the current text appears only on the line that has one.
  EXPECT_EQ(upload["parts"][0]["text"],
            R"({"glossary":[],"context":[],"notes":"","lines":[{"id":"1","source":"one"},{"id":"2","source":"two","current":"2"}]})");
  EXPECT_EQ(upload["parts"][1]["filename"], "page.png");

  service.standin.clear_log();
  ASSERT_TRUE(service.run(translate_page_lines(request({line("one")}, false, true))));
  // Without resume the key is absent, and line scope is sent as "line".
  EXPECT_EQ(posts()[0]["body"], R"({"agree":7,"lines":1,"model":"standard","pageId":")" + *page_id +
                                    R"(","scope":"line","sourceLang":"ja","targetLang":"en"})");
}

TEST_F(TranslateCall, AForgottenPageIsRegisteredOnceMore) {
  ASSERT_TRUE(service.run(translate_page_lines(request({line("one")}))));
  const std::string first = *service.context->service_page_id(scene.page);
  service.standin.control("POST", "/_standin/forget", json{{"pageId", first}}.dump());
  service.standin.clear_log();
  auto r = service.run(translate_page_lines(request({line("one")})));
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string second = *service.context->service_page_id(scene.page);
  EXPECT_NE(second, first);
  const auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  // The first post used the old id and the retry used the new one. Only one segment request was
  // logged, which is the registration done again.
  EXPECT_NE(p[0]["body"].get<std::string>().find(first), std::string::npos);
  EXPECT_NE(p[1]["body"].get<std::string>().find(second), std::string::npos);
  EXPECT_EQ(requests_to(service.log(), "/api/v1/segment").size(), 1u);

  // Expired twice: the second is the error.
  const json expired = {{"status", 404}, {"body", R"({"error":"page_expired"})"}};
  // Both attempts are answered as expired, so the retry inside translate_page_lines also fails and
  // its error is returned.
  service.script("POST /api/v1/translate", json::array({expired, expired}));
  auto failed = service.run(translate_page_lines(request({line("one")})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "page expired");
}

TEST_F(TranslateCall, UploadRetriesRepeatTheWholeCall) {
  const json busy = {{"status", 503}, {"body", R"({"error":"busy"})"}};
  // The upload fails twice with 503 before succeeding. Each retry repeats the post as well as the
  // upload, giving three of each, after waits of 3s and then 10s on the scaled clock.
  service.script("POST /upload/translate", json::array({busy, busy}));
  auto r = service.run(translate_page_lines(request({line("one")})));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(posts().size(), 3u);
  std::size_t uploads = 0;
  for (const json& e : requests_to(service.log(), "/upload/"))
    uploads += e["parts"].size() == 2 && e["parts"][0]["name"] == "request";
  EXPECT_EQ(uploads, 3u);
  EXPECT_EQ(service.clock->waits(), (std::vector<cloud::Clock::Duration>{3s, 10s}));

  const json not_json = {{"status", 200}, {"body", "x"}};
  // A 200 reply whose body is not JSON fails at once. The empty waits show that it is not retried.
  service.script("POST /upload/translate", not_json);
  service.clock->clear_waits();
  auto bad = service.run(translate_page_lines(request({line("one")})));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("unexpected response: "), std::string::npos);
  EXPECT_TRUE(service.clock->waits().empty());
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
