/*
 * Tests the story cards, the stored JSON form, and the context helpers from cloud/context_text.h:
 * glossary term choice, per-part sizes and the cut at kContextLimit. Expected texts are spelled
 * out in full, so a change of label, separator or field order shows up as a string mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/context_text.h"
#include "cloud/story.h"

namespace lurafe::cloud {
namespace {

using wire::Character;
using wire::Glossary;
using wire::Story;
using wire::Term;

// Builds the long inputs for the limit test; n copies of piece, empty for n of zero.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

TEST(StoryCard, LinesForNonBlankFieldsInOrder) {
  Story s;
  s.tone = "  calm  ";
  EXPECT_EQ(story_card_text(s), "Tone: calm");

  // The ideographic space and the tab are both trimmed, while the line feed inside the setting
  // stays part of its value.
  s.series = "\u3000Blue\t";  // ideographic space is Unicode white space
  s.setting = "Tokyo, 1999\nsummer";
  s.honorifics = "drop";
  EXPECT_EQ(story_card_text(s), "Series: Blue\nTime and place: Tokyo, 1999\nsummer\nTone: calm\n"
                                "Honorifics: leave honorifics out");
  // A default story has every field empty, so no line is produced.
  EXPECT_EQ(story_card_text(Story{}), "");
}

TEST(StoryCard, HonorificsOnlyForExactWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"keep", "Honorifics: keep Japanese honorifics (-san, -sensei)"},
      {"translate", "Honorifics: translate honorifics (Mr., Doctor)"},
      {"drop", "Honorifics: leave honorifics out"},
      {"Keep", ""},
      {" keep", ""},
      {"", ""},
  };
  for (const auto& [word, line] : cases) {
    Story s;
    s.honorifics = word;
    EXPECT_EQ(story_card_text(s), line) << word;
  }
}

TEST(CharactersCard, LinesFromTrimmedParts) {
  std::vector<Character> cast(3);
  cast[0].name = "Aki";
  cast[0].reading = "aki";
  cast[0].role = "student";
  // A blank name drops this character although its translation is set.
  cast[1].name = "  ";
  cast[1].translation = "Nobody";
  cast[2].name = " Haru ";
  cast[2].translation = "Haru ";
  cast[2].pronouns = "he";
  cast[2].called = "Ha-chan";
  cast[2].speech = "curt";
  // A role of one space trims to nothing, so no "who" part appears for Haru.
  cast[2].role = " ";
  EXPECT_EQ(characters_card(cast),
            "Characters:\n- Aki (aki); who: student\n- Haru = Haru; pronouns: he; called: Ha-chan; speaks: curt");
  // One default character has an empty name, so even the header is absent.
  EXPECT_EQ(characters_card(std::vector<Character>(1)), "");
}

TEST(StoryJson, CompactEveryFieldAndBack) {
  Story s;
  s.genre = "drama";
  s.characters.push_back(Character{.name = "Aki"});
  EXPECT_EQ(story_to_json(Story{}),
            R"({"series":"","genre":"","setting":"","background":"","tone":"","honorifics":"","characters":[],"glossary":null})");
  // An empty glossary id is still a value, unlike the default of none that writes null.
  s.glossary = "";
  const std::string text = story_to_json(s);
  auto back = parse_story_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  ASSERT_TRUE(back->glossary);  // the empty id is kept, not turned into none
}

TEST(StoryJson, StrictReading) {
  // Unknown keys, trailing white space and the array form are all accepted.
  EXPECT_TRUE(parse_story_json(R"({"tone":"x","extra":[1,{"a":2}]} )" "\n\t"));
  EXPECT_TRUE(parse_story_json(R"(["s","g"])"));
  const char* bad[] = {
      R"({"tone":"a","tone":"b"})",  // a key twice
      R"({"tone":"a"} x)",           // text after the value
      R"({"tone":null})",            // null is no text
      R"({"characters":{}})",
      R"({"glossary":3})",
      R"(["","","","","","",[],null,"extra"])",
      R"(null)",
      R"({"characters":[{"name":1}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_story_json(text)) << text;
}

TEST(GlossaryTerms, ChosenGlossaryThenCharacters) {
  Glossary g{.id = "g1", .name = "n", .source_lang = "ja", .target_lang = "en", .terms = {}};
  g.terms = {Term{.source = " b ", .target = "B1"}, Term{.source = "a", .target = "A"},
             Term{.source = "b", .target = " B2 "}, Term{.source = "c", .target = "  "},
             Term{.source = "Aki", .target = "Akira"}};
  Glossary other = g;
  other.target_lang = "fr";
  Story s;
  s.glossary = "g1";
  s.characters = {Character{.name = "Aki", .translation = "Aki-kun"}, Character{.name = "Mei", .translation = "May"},
                  Character{.name = " ", .translation = "x"}};

  const std::vector<Glossary> list{g, Glossary{.id = "g1", .name = "second", .source_lang = "ja", .target_lang = "en",
                                               .terms = {Term{.source = "z", .target = "Z"}}}};
  auto terms = context::glossary_terms(s, "ja", list, "en");
  // Aki takes the glossary's Akira over the character's Aki-kun; " b " and "b" become one key,
  // where the later B2, trimmed, wins; c is dropped for its blank target; the second "g1" glossary
  // adds nothing, so z is absent.
  const context::GlossaryTerms want{{"Aki", "Akira"}, {"Mei", "May"}, {"a", "A"}, {"b", "B2"}};
  EXPECT_EQ(terms, want);

  // Another language pair, or no glossary of that id: the characters only.
  const context::GlossaryTerms names{{"Aki", "Aki-kun"}, {"Mei", "May"}};
  EXPECT_EQ(context::glossary_terms(s, "ja", std::vector<Glossary>{other}, "en"), names);
  EXPECT_EQ(context::glossary_terms(s, "ko", list, "en"), names);
  s.glossary = "nope";
  EXPECT_EQ(context::glossary_terms(s, "ja", list, "en"), names);
  // The first glossary with the id decides, even when a later one would fit.
  s.glossary = "g1";
  EXPECT_EQ(context::glossary_terms(s, "ja", std::vector<Glossary>{other, g}, "en"), names);
}

TEST(GlossaryTerms, AtMostTwoHundredAndNoCharactersAfterThat) {
  Glossary g{.id = "g", .name = "n", .source_lang = "ja", .target_lang = "en", .terms = {}};
  for (int i = 0; i < 250; ++i) g.terms.push_back(Term{.source = "t" + std::to_string(1000 + i), .target = "x"});
  // 251 entries hold 250 distinct sources, and the cut keeps the first 200 keys, t1000 to t1199.
  g.terms.insert(g.terms.begin() + 10, Term{.source = "t1000", .target = "again"});  // replaces, adds nothing
  Story s;
  s.glossary = "g";
  s.characters = {Character{.name = "Aki", .translation = "A"}};
  auto terms = context::glossary_terms(s, "ja", std::vector<Glossary>{g}, "en");
  ASSERT_EQ(terms.size(), 200u);
  EXPECT_EQ(terms.begin()->first, "t1000");
  EXPECT_EQ(terms.begin()->second, "again");  // the later rendering of t1000 wins
  EXPECT_EQ(terms.rbegin()->first, "t1199");
  // Once 200 terms are reached, the character name is not added.
  EXPECT_FALSE(terms.count("Aki"));
}

TEST(ContextSize, CountsScalarValuesPerPart) {
  Story s;
  s.tone = "calm";                                    // "Tone: calm" = 10
  // The four-byte emoji counts as one character, the same as "X" in the expected length.
  s.characters = {Character{.name = "\xF0\x9F\x98\x80", .translation = "Smile"}};  // one astral character
  Glossary g{.id = "g", .name = "n", .source_lang = "ja", .target_lang = "en", .terms = {Term{.source = "猫", .target = "cat"}}};
  s.glossary = "g";
  auto size = context::context_size(s, "  note  ", "ja", std::vector<Glossary>{g}, "en");
  EXPECT_EQ(size.story, 10u);
  EXPECT_EQ(size.characters, std::string_view("Characters:\n- X = Smile").size());
  // Each term counts its source and target characters plus two: 猫 and cat give 6, Aki and Akira
  // give 8.
  EXPECT_EQ(size.glossary, (1u + 3 + 2) + (1 + 5 + 2));
  // "note" after trimming is 4, plus 7 for "Notes: ".
  EXPECT_EQ(size.notes, 4u + 7);
  EXPECT_EQ(size.total, size.story + size.characters + size.glossary + size.notes);
  EXPECT_EQ(size.limit, 4000u);

  const auto empty = context::context_size(Story{}, " \n ", "ja", {}, "en");
  EXPECT_EQ(empty, (wire::ContextSize{0, 0, 0, 0, 0, 4000}));
}

TEST(ContextText, PartsJoinedAndCutAtTheLimit) {
  Story s;
  s.tone = "calm";
  s.characters = {Character{.name = "Aki"}};
  EXPECT_EQ(context::context_text(s, " watch the puns "), "Tone: calm\nCharacters:\n- Aki\nNotes: watch the puns");
  EXPECT_EQ(context::context_text(Story{}, "  "), "");

  // 5000 notes characters (two bytes each): "Notes: " and the first 3993 of them.
  const std::string notes = repeat("é", 5000);
  const std::string text = context::context_text(Story{}, notes);
  // 7 for "Notes: " plus 3993 é is exactly 4000 characters, the limit, though each é takes two
  // bytes.
  EXPECT_EQ(text, "Notes: " + repeat("é", 3993));
  const auto size = context::context_size(Story{}, notes, "ja", {}, "en");
  // The size still counts all 5000 notes plus the label, so total exceeds limit while the text is
  // cut.
  EXPECT_EQ(size.notes, 5007u);
  EXPECT_GT(size.total, size.limit);
}

TEST(ContextChars, CardsWithoutNotes) {
  Story s;
  s.series = "ab";
  s.characters = {Character{.name = "c"}};
  // The inputs are ASCII, so byte sizes equal character counts; notes play no part here.
  EXPECT_EQ(story_context_chars(s), std::string_view("Series: ab").size() + std::string_view("Characters:\n- c").size());
}

}  // namespace
}  // namespace lurafe::cloud
