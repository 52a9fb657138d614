// A block's default typography: the reader's family for the language from the installed context, else
// the built-in dialogue family; weight 700; the bubble flag passed on; the caller's stamp.
#include "pipeline/columns.h"

#include <gtest/gtest.h>

#include "cloud/context.h"
#include "fonts/system.h"
#include "page/typeset.h"

namespace lurafe::columns {
namespace {

std::shared_ptr<cloud::LurafeContext> make_context() {
  cloud::GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";  // nothing is sent
  auto gateway = cloud::Gateway::create("0.0.0-test", options);
  if (!gateway) ADD_FAILURE() << gateway.error().to_string();
  return std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
}

struct AnalyseBlock : ::testing::Test {
  void SetUp() override { cloud::LurafeContext::uninstall_for_tests(); }
  void TearDown() override { cloud::LurafeContext::uninstall_for_tests(); }
};

scene::Origin stamp() {
  return scene::Origin::generated(
      scene::Generation{scene::ProducerId::unchecked("dev.lurafe.pipeline.ocr"), std::nullopt, std::nullopt});
}

TEST_F(AnalyseBlock, FamilyWeightFlagAndStamp) {
  page::Gray8 light(40, 40);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) light.row(y)[x] = 240;
  const page::PageRect box{0, 0, 40, 40};

  // No context installed: the built-in family for the tag.
  const scene::Typography plain = analyse_block(light, box, true, "ja", stamp());
  EXPECT_EQ(plain.preferred_font, fonts::default_dialogue_family("ja"));
  EXPECT_EQ(plain.font_weight, 700);
  EXPECT_EQ(plain.origin, stamp());
  // Apart from family, weight and stamp it is the page's default typography of the box.
  scene::Typography expected = page::typeset::default_typography(light, box, true, *plain.preferred_font, 700);
  expected.origin = stamp();
  EXPECT_EQ(plain, expected);
  // The flag reaches the default: outside a bubble light ground gets a white stroke, inside none.
  EXPECT_FALSE(plain.stroke_color);
  EXPECT_TRUE(analyse_block(light, box, false, "ja", stamp()).stroke_color);

  auto context = make_context();
  cloud::FontPreferences preferences;
  preferences.defaults = {{"ja", "Reader's Pick"}, {"en", "Other"}};
  context->set_font_preferences(preferences);
  ASSERT_TRUE(cloud::LurafeContext::install(context));
  EXPECT_EQ(analyse_block(light, box, true, "ja", stamp()).preferred_font, "Reader's Pick");
  EXPECT_EQ(cloud::LurafeContext::with_settings("en"), "Other");
  // Keys are compared exactly; a language without a choice gets the built-in family.
  EXPECT_EQ(cloud::LurafeContext::with_settings("JA"), fonts::default_dialogue_family("JA"));
  EXPECT_EQ(cloud::LurafeContext::with_settings("ko"), fonts::default_dialogue_family("ko"));
}

}  // namespace
}  // namespace lurafe::columns
