/*
 * Drives the glossary commands through a command table and checks both their JSON answers and the
 * glossaries file on disk. One fixture has a service context over a temporary directory; the other
 * has none, so the command frame refuses. The cases pin how the store reshapes what it saves,
 * replacement by id, and which inputs the store refuses and which fail argument parsing.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/commands/command_test_support.h"
#include "app/commands/glossaries.h"
#include "app/commands/service_context_test_support.h"
#include "base/test_support.h"

namespace lurafe::app::commands {
namespace {

struct GlossaryCommandsTest : testing::CommandTest, testing::WithServiceContext {
  GlossaryCommandsTest() : WithServiceContext(states, dir.path()) { register_glossary_commands(table); }
};

TEST_F(GlossaryCommandsTest, SaveListDeleteThroughTheCommands) {
  EXPECT_EQ(answer("list_glossaries", "{}"), "[]");
  // The padded name comes back trimmed, source_lang is filled as ja, the blank positional term is
  // dropped and the kept term's missing fields are empty.
  const std::string saved = answer("save_glossary", R"({"glossary":{"name":" Blue ","target_lang":"en","terms":[{"source":"a"},["  "]]}})");
  const std::string id = test::jq(".id", saved);
  // jq keeps the JSON quotes, so the id is spliced back in below as a JSON string.
  ASSERT_EQ(id.substr(0, 2), "\"g") << saved;
  EXPECT_EQ(saved, R"({"id":)" + id + R"(,"name":"Blue","source_lang":"ja","target_lang":"en","terms":[{"source":"a","target":"","kind":"","note":""}]})");
  EXPECT_EQ(answer("list_glossaries", "{}"), "[" + saved + "]");
  EXPECT_EQ(test::jq(".", test::read_text(glossaries_file())), "[" + saved + "]");

  // Positional form, replacing in place.
  const std::string replaced = answer("save_glossary", R"({"glossary":[)" + id + R"(,"Red","","en"]})");
  EXPECT_EQ(test::jq(".name", replaced), "\"Red\"");
  // Saving with an existing id replaced that glossary instead of adding one.
  EXPECT_EQ(test::jq("length", answer("list_glossaries", "{}")), "1");

  // An unknown id answers null, the same as a real delete.
  EXPECT_EQ(call("delete_glossary", R"({"id":"unknown"})").text, "null");
  EXPECT_EQ(call("delete_glossary", R"({"id":)" + id + "}").text, "null");
  EXPECT_EQ(answer("list_glossaries", "{}"), "[]");
  EXPECT_EQ(test::read_text(glossaries_file()), "[]");
}

TEST_F(GlossaryCommandsTest, RefusalsAndBadArguments) {
  // With both a blank name and an unread language, the name refusal is the one answered.
  EXPECT_EQ(answer("save_glossary", R"({"glossary":{"name":"  ","source_lang":"xx"}})"), "a glossary needs a name");
  EXPECT_EQ(answer("save_glossary", R"({"glossary":{"name":"n","source_lang":"fr","target_lang":"en"}})"),
            "Lurafe doesn't read fr");
  const char* bad[] = {R"({"glossary":{"terms":{}}})", R"({"glossary":{"name":1}})", R"({"glossary":null})", R"({})"};
  for (const char* body : bad) {
    const std::string r = answer("save_glossary", body);
    EXPECT_NE(r.find("invalid args `glossary` for command `save_glossary`"), std::string::npos) << body << ": " << r;
  }
  EXPECT_NE(answer("delete_glossary", R"({"id":3})").find("invalid args `id`"), std::string::npos);
  EXPECT_EQ(answer("list_glossaries", "{}"), "[]");
}

struct GlossaryCommandsWithoutAccount : testing::CommandTest {
  GlossaryCommandsWithoutAccount() { register_glossary_commands(table); }
};

TEST_F(GlossaryCommandsWithoutAccount, TheFrameRefuses) {
  EXPECT_NE(answer("list_glossaries", "{}").find("state not managed for field `account`"), std::string::npos);
}

}  // namespace
}  // namespace lurafe::app::commands
