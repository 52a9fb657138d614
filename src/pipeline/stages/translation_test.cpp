// The translation stage on fixture pages with scripted replies: which lines are sent and how, what is
// written onto which layer, narrowed runs one line at a time, the agreed amount, and the events.
#include "pipeline/stages/translation.h"

#include <gtest/gtest.h>

#include "pipeline/script_placement.h"
#include "pipeline/stages/stage_scene_test_support.h"
#include "pipeline/test_support.h"

namespace lurafe::pipeline::stages {
namespace {

using namespace testing;  // NOLINT: the fixture helpers
using pipeline::testing::TraceCapture;

// Both a failed read and a layer without a translation give nullopt.
std::optional<std::string> translation_of(const StageScene& s, const EntityId& layer) {
  auto t = scene::read_text_translation(*s.snapshot(), layer);
  if (!t || !*t) return std::nullopt;
  return (*t)->text;
}

// Four detected lines: "  Hello  " read by the service, "   " (blank), "World" typed by the reader
// with a translation of the reader's, and one without a source.
struct TranslationPage {
  StageScene s;
  // Initialised through build(), which uses s; this relies on s being declared before t.
  std::vector<DetectedText> t = build();

  std::vector<DetectedText> build() {
    // Four boxes in a two-by-two layout, returned in the same order as f.t indices 0 to 3.
    auto texts = s.detect({detected("text", {2, 2, 12, 12}), detected("text", {14, 2, 24, 12}), detected("text", {2, 14, 12, 24}),
                           detected("text", {14, 14, 24, 24})});
    s.generated(scene::producers::kOcr, [&](scene::SceneEdit& e, const ProducerStamp& stamp) {
      const scene::Origin o = scene::Origin::generated(stamp.generation);
      ASSERT_TRUE(scene::write_text_source(e, texts[0].line, scene::TextRecord{"  Hello  ", o, {}}));
      ASSERT_TRUE(scene::write_text_source(e, texts[1].line, scene::TextRecord{" \t\u3000", o, {}}));
    });
    s.edit([&](scene::SceneEdit& e) {
      ASSERT_TRUE(scene::write_text_source(e, texts[2].line, scene::TextRecord{"World", scene::Origin::user(), {}}));
      ASSERT_TRUE(scene::write_text_translation(
          e, texts[2].layer, scene::TextRecord{"mine", scene::Origin::user(), scene::LanguageTag{"en"}}));
    });
    return texts;
  }
};

TEST(TranslationStage, CollectsTheLinesWithASourceText) {
  TranslationPage f;
  StageScene& s = f.s;
  const StageContext c = s.context(Stage::Translation);
  auto lines = lines_to_translate(*s.snapshot(), s.page(), "en", c);
  ASSERT_TRUE(lines) << lines.error().to_string();
  // t[1] drops out as blank and t[3] because it has no source; "  Hello  " arrives trimmed, and
  // each line brings its English layer.
  EXPECT_EQ(*lines, (std::vector<SourceLine>{{"Hello", std::nullopt, f.t[0].line, f.t[0].layer},
                                             {"World", std::nullopt, f.t[2].line, f.t[2].layer}}));
  // Another language has no layers yet; a region scope takes the lines of the regions it overlaps.
  auto french = lines_to_translate(*s.snapshot(), s.page(), "fr", c);
  // No French group exists, so even the first line comes without a layer.
  EXPECT_EQ((*french)[0].layer, std::nullopt);
  StageContext region = c;
  region.region = PageRegion{s.page(), Bounds{0, 13, 13, 13}};
  // A region scope keeps only the lines recognized from regions it covers, here one of the two.
  EXPECT_EQ(lines_to_translate(*s.snapshot(), s.page(), "en", region)->size(), 1u);
  // Lines remain, so the stage reports not done.
  EXPECT_FALSE(*s.is_done(*translation_stage(), c));

  StageScene blank;
  auto t = blank.detect({detected("text", {2, 2, 12, 12})});
  // A detected line with no source leaves nothing to translate.
  EXPECT_TRUE(*blank.is_done(*translation_stage(), blank.context(Stage::Translation)));
  blank.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_text_source(e, t[0].line, scene::TextRecord{"  ", scene::Origin::user(), {}}));
  });
  EXPECT_TRUE(*blank.is_done(*translation_stage(), blank.context(Stage::Translation)));
  // Run anyway: nothing changes and nothing is sent.
  auto out = blank.run(*translation_stage(), blank.context(Stage::Translation));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->patch.operations().empty());
  // No step was recorded, because the no-lines shortcut returns before the image load and the
  // model fetch.
  EXPECT_EQ(blank.steps().steps(), std::vector<std::string>{});
}

TEST(TranslationStage, WritesTheRepliesOntoTheLayers) {
  struct Case {
    std::vector<std::optional<std::string>> reply;
    std::optional<std::string> hello, world;  // afterwards
  };
  // Each case runs on a fresh page; the reply entries map by index onto Hello, then World.
  const Case cases[] = {
      {{" Hola ", "Mundo"}, " Hola ", "Mundo"},     // as returned, not trimmed; the reader's replaced
      {{"Hola"}, "Hola", "mine"},                   // fewer replies: the rest stay
      {{std::nullopt, "Mundo"}, std::nullopt, "Mundo"},
      {{}, std::nullopt, "mine"},
  };
  for (const Case& c : cases) {
    TranslationPage f;
    StageScene& s = f.s;
    // The amount 35 must reach the request and be gone once the run succeeds.
    s.steps().agreed[s.page()] = 35;
    std::vector<TranslateRequest> requests;
    s.steps().on_translate = [&](const StageContext&, const TranslateRequest& r) {
      requests.push_back(r);
      return PageTranslation{"model-b", c.reply};
    };
    StageContext context = s.context(Stage::Translation);
    // The settings ask for model-a with resume, so the request carries model-a, while the log and
    // the stamp use model-b from the reply.
    context.settings = std::make_shared<const StageSettings>(StageSettings{"model-a", nullptr, true});
    TraceCapture log;
    auto out = s.run(*translation_stage(), context);
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].model, "model-a");
    EXPECT_EQ(requests[0].language, "en");
    EXPECT_EQ(requests[0].lines.size(), 2u);
    EXPECT_EQ(requests[0].agree, 35u);
    EXPECT_FALSE(requests[0].line_scope);
    EXPECT_TRUE(requests[0].resume);
    EXPECT_TRUE(s.steps().agreed.empty()) << "the amount serves one translation";
    std::size_t translated = 0;
    for (const auto& r : c.reply) translated += r ? 1 : 0;
    // The logged count is the non-null replies: 2, 1, 1 and 0 across the four cases.
    EXPECT_EQ(log.matching("translating"),
              (std::vector<std::string>{"INFO lurafe_pipeline::stages::translation: translating page=\"" +
                                        s.page().to_string() + "\" lines=2 translated=" + std::to_string(translated) +
                                        " model=\"model-b\""}));
    // The last case writes nothing, so its patch is applied only when it has operations.
    if (!out->patch.operations().empty()) s.apply(*out);
    EXPECT_EQ(translation_of(s, f.t[0].layer), c.hello);
    EXPECT_EQ(translation_of(s, f.t[2].layer), c.world);
    if (c.hello) {
      auto t = scene::read_text_translation(*s.snapshot(), f.t[0].layer);
      // The stamp carries the OCR producer, the replying model as metadata, and the run's
      // language.
      EXPECT_EQ((*t)->origin.generation->producer.view(), scene::producers::kOcr);
      EXPECT_EQ((*t)->origin.generation->metadata, "model-b");
      EXPECT_EQ((*t)->language, scene::LanguageTag{"en"});
    }
  }
}

TEST(TranslationStage, NarrowedRunsSendOneLineAtATime) {
  // failing 0 never fails; 2 makes the second request fail.
  for (int failing : {0, 2}) {
    TranslationPage f;
    StageScene& s = f.s;
    s.edit([&](scene::SceneEdit& e) {
      // A source for the fourth line makes three lines to send.
      ASSERT_TRUE(scene::write_text_source(e, f.t[3].line, scene::TextRecord{"Three", scene::Origin::user(), {}}));
    });
    s.steps().agreed[s.page()] = 4;
    std::vector<TranslateRequest> requests;
    // Reply i names model "m<i>" and has two entries, the last being the sent text plus "!"; the
    // third reply is an empty list.
    s.steps().on_translate = [&](const StageContext&, const TranslateRequest& r) -> Result<PageTranslation, Error> {
      requests.push_back(r);
      if (static_cast<int>(requests.size()) == failing) return unexpected(Error("the service is busy"));
      if (requests.size() == 3) return PageTranslation{"m3", {}};
      return PageTranslation{"m" + std::to_string(requests.size()), {"first", r.lines[0].text + "!"}};
    };
    StageContext context = s.context(Stage::Translation);
    context.settings = std::make_shared<const StageSettings>(StageSettings{std::nullopt, nullptr, true});
    // A non-null entity set is what makes the run narrowed.
    context.entities = std::make_shared<const EntitySet>(
        EntitySet{f.t[0].region, f.t[0].line, f.t[2].line, f.t[3].line, f.t[3].region});
    auto out = s.run(*translation_stage(), context);
    std::vector<std::string> sent;
    for (const TranslateRequest& r : requests) {
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_TRUE(r.line_scope);
      EXPECT_FALSE(r.resume);
      // No model was requested, so the fake's fetch_models answer is used.
      EXPECT_EQ(r.model, "fake-model");
      sent.push_back(r.lines[0].text);
    }
    if (failing) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().to_string(), "the service is busy");
      // The failure on the second request ends the loop after two sends, and nothing is written.
      EXPECT_EQ(sent, (std::vector<std::string>{"Hello", "World"}));
      EXPECT_EQ(s.steps().agreed[s.page()], 4u) << "a failed translation keeps the amount";
      continue;
    }
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(sent, (std::vector<std::string>{"Hello", "World", "Three"}));
    s.apply(*out);
    // Only the last entry of the reply is used, so "first" never lands.
    EXPECT_EQ(translation_of(s, f.t[0].layer), "Hello!");
    EXPECT_EQ(translation_of(s, f.t[2].layer), "World!");
    EXPECT_EQ(translation_of(s, f.t[3].layer), std::nullopt) << "an empty reply list leaves the line alone";
    auto t = scene::read_text_translation(*s.snapshot(), f.t[0].layer);
    EXPECT_EQ((*t)->origin.generation->metadata, "m3") << "the last reply's model stamps the page";
  }
}

TEST(TranslationStage, ALineWithoutALayerGetsOneInTheLanguagesGroup) {
  TranslationPage f;
  StageScene& s = f.s;
  StageContext context = s.context(Stage::Translation);
  // French has no group yet, so each line with a source gets a new layer.
  context.edition_language = std::make_shared<const std::string>("fr");
  auto out = s.run(*translation_stage(), context);
  ASSERT_TRUE(out) << out.error().to_string();
  s.apply(*out);
  auto group = s.snapshot()->page_text_group(s.page(), "fr");
  ASSERT_TRUE(group && *group);
  auto members = (*group)->text_group_members();
  ASSERT_TRUE(members);
  // One member for each of the two lines that have a source.
  ASSERT_EQ(members->size(), 2u);
  std::vector<std::string> texts;
  for (const scene::EntityRef& layer : *members) {
    auto content = layer.presented_content();
    ASSERT_TRUE(content);
    texts.push_back(*translation_of(s, layer.id()));
    auto fits = scene::find_fits_to_relation(*s.snapshot(), layer.id());
    ASSERT_TRUE(fits && *fits) << "tied to the region its line was read from";
  }
  // The default fake reply appends " (translated)" to each sent line.
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello (translated)", "World (translated)"}));
  EXPECT_EQ(translation_of(s, f.t[2].layer), "mine") << "the English layer is left alone";
}


TEST(TranslationStage, APageWaitingForTheScriptGetsItPlaced) {
  StageScene s;  // no lines at all
  auto script = std::make_shared<ScriptPlacement>();
  script->file = "volume.txt";
  script->pages = std::make_shared<const std::map<EntityId, std::vector<page::script::ScriptLine>>>(
      std::map<EntityId, std::vector<page::script::ScriptLine>>{{s.page(), {{"Hi!", std::nullopt, false}}}});
  StageContext context = s.context(Stage::Translation);
  context.settings = std::make_shared<const StageSettings>(StageSettings{std::nullopt, script, false});
  // Without the script in the settings the empty page is done; with it the page is not.
  EXPECT_TRUE(*s.is_done(*translation_stage(), s.context(Stage::Translation)));
  EXPECT_FALSE(*s.is_done(*translation_stage(), context));

  bool reader_edit = false;
  // The placement fake checks for a plain edit, the page-wide gray image and right-to-left, then
  // adds one text content so the patch is not empty.
  s.steps().on_place = [&](scene::SceneEdit& edit, const StageContext&, const codec::Gray8& gray, bool right_to_left) {
    reader_edit = !edit.is_pipeline();
    EXPECT_EQ(gray.width(), s.width());
    EXPECT_TRUE(right_to_left) << "a project without a direction reads Japanese, right to left";
    auto line = edit.write_text_content(s.page(), scene::SiblingPosition::end());
    EXPECT_TRUE(line);
    return Result<PlacementSummary, Error>(PlacementSummary{1, 2, true});
  };
  TraceCapture log;
  auto out = s.run(*translation_stage(), context);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(reader_edit);
  EXPECT_FALSE(out->patch.operations().empty());
  EXPECT_EQ(s.steps().steps(), (std::vector<std::string>{"place_script"})) << "no service call";
  // The summary {1, 2, true} shows up in the log as placed, left and check.
  EXPECT_EQ(log.matching("script placed"),
            (std::vector<std::string>{"INFO lurafe_pipeline::stages::translation: script placed page=\"" +
                                      s.page().to_string() + "\" placed=1 left=2 check=true"}));
}

}  // namespace
}  // namespace lurafe::pipeline::stages
