/*
 * Tests the binding generator three ways. Each reported failure must name the type at fault;
 * descriptions must become JSDoc blocks that keep their lines and cannot be closed early; and the
 * text generated for the real catalogue must hold known shapes, with its type exports sorted and
 * unique. Each failure case references one test descriptor in a fresh Registry and calls generate
 * with no commands, so only that type and what it references are written. The catalogue test fills
 * the registry through wire::command_list, as the tool's main does, so its expected snippets must
 * change with the real types.
 */
#include "generate.h"

#include <gtest/gtest.h>

#include "wire/types/build.h"
#include "wire/types/descriptors.h"

namespace lurafe::gen_bindings {
namespace {
using namespace wire::types;
using namespace wire::types::build;

// Test types for the failures: a second `Point` in another module, a reference the registry never saw,
// and a description holding the end of a comment.
Definition point_3d(Registry&) { return record({field("x", f64()), field("y", f64()), field("z", f64())}); }
// Has the same exported name as kPoint but sits in another module, which generate must reject.
const Descriptor kPoint3d{"test::space", "Point", "", &point_3d};
Definition dangling(Registry&) {
  // A Named reference whose id no descriptor registers, so resolving it fails.
  Declared ghost;
  ghost.kind = Declared::Kind::Named;
  ghost.id = "test::Ghost";
  return record({field("ghost", ghost)});
}
const Descriptor kDangling{"test", "Dangling", "", &dangling};
Definition broken(Registry&) {
  Declared bad;
  // A kind value outside the enumerators, to reach the unknown-declared-type failure.
  bad.kind = static_cast<Declared::Kind>(200);
  return record({field("bad", bad)});
}
const Descriptor kBroken{"test", "Broken", "", &broken};
Definition commented(Registry&) { return record({field("glob", text(), " Matches src/*/ and docs/**/*.md.")}); }
const Descriptor kCommented{"test", "Commented", " Two lines: the first,\n and */ the second.", &commented};

// On failure this records the error and returns empty text, so later checks fail on content rather
// than on a missing value.
std::string generated() {
  Registry registry;
  const auto commands = wire::command_list(registry);
  auto text = generate(registry, commands);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(GenBindings, FailuresNameTheType) {
  {
    Registry r;
    r.reference(kPoint);
    r.reference(kPoint3d);
    auto text = generate(r, {});
    ASSERT_FALSE(text);
    // The message names both full ids under the one exported name.
    EXPECT_EQ(text.error(), "the name Point is exported by two modules: lurafe_app::commands::canvas::Point and test::space::Point");
  }
  {
    Registry r;
    r.reference(kDangling);
    auto text = generate(r, {});
    ASSERT_FALSE(text);
    // The failure names both the missing id and the type that refers to it.
    EXPECT_EQ(text.error(), "unresolved reference to test::Ghost in test::Dangling");
  }
  {
    Registry r;
    r.reference(kBroken);
    auto text = generate(r, {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "unknown declared type in test::Broken");
  }
}

TEST(GenBindings, CommentsKeepTheirLinesAndCannotBeClosedEarly) {
  EXPECT_EQ(doc_comment("", ""), "");
  EXPECT_EQ(doc_comment(" One line.", "  "), "  /** One line. */\n");
  EXPECT_EQ(doc_comment(" Two lines: the first,\n and */ the second.", ""),
            "/**\n * Two lines: the first,\n * and *\\/ the second.\n */\n");
  Registry r;
  r.reference(kCommented);
  auto text = generate(r, {});
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(contains(*text, "  /** Matches src/*\\/ and docs/**\\/*.md. */\n  glob: string;\n")) << *text;
  // The cases show a capital after the first letter starting a new underscored, lower-case word,
  // and an all-lower name staying as it is.
  EXPECT_EQ(wire::types::to_snake_case("SignedIn"), "signed_in");
  EXPECT_EQ(wire::types::to_snake_case("LongImage"), "long_image");
  EXPECT_EQ(wire::types::to_snake_case("ok"), "ok");
}

TEST(GenBindings, ShapesOfTheCatalogue) {
  const std::string ts = generated();
  // Each snippet must appear verbatim, indentation and line breaks included, so a change in layout
  // fails here as surely as a change in a type.
  for (std::string_view part : {
           "export type Scope =\n"
           "  | { scope: \"project\" }\n"
           "  | { scope: \"pages\"; value: EntityId[] }\n"
           "  | { scope: \"region\"; value: { page: EntityId; bounds: Bounds } }\n"
           "  | { scope: \"entities\"; value: EntityId[] };\n",
           "  /** Show `user_code`; the browser was opened at `url`. */\n"
           "  | {\n      type: \"code\";\n      user_code: string;\n      url: string;\n    }\n",
           "export type PageImportSource =\n  | \"files\"\n  | \"folder\"\n  | { \"dropped\": string[] };\n",
           "export type TextAlignment =\n  | \"Start\"\n  | \"Center\"\n  | \"End\"\n  | \"Justify\";\n",
           "export type Result<T, E> =\n  | { \"ok\": T }\n  | { \"err\": E };\n",
           "export interface Channel<TSend> {\n",
           "export type JobId = Uuid;\n",
           "export type Uuid = string;\n",
           "export type Revision = number;\n",
           "export type ThumbnailBytes = number[];\n",
           "export type CanvasGeneration = number;\n",
           "export type Error = string;\n",
           "  defaults: Record<string, string>;\n",
           "  color: [number, number, number, number] | null;\n",
           "  area: [number, number, number, number];\n",
           "      content: TextContent;\n      typography: Typography | null;\n",
           "      /** A line the reader outlined (the Outline tool), not the pipeline's. */\n      manual: boolean;\n",
           "  bytes: number;\n",
           "  | {\n      type: \"raster\";\n      id: EntityId;\n      parent: EntityId | null;\n      visibility: LayerVisibility;\n"
           "      image: string | null;\n      name: string;\n      kind: RasterLayerKind;\n    }\n",
           "  { name: \"import\", binding: \"import\", args: [{ key: \"source\", channel: false }, { key: \"after\", "
           "channel: false }], result: \"null\" },\n",
           "  { name: \"report_timing\", binding: \"reportTiming\", args: [",
           "], result: null },\n",
           "  sign_in: { onEvent: Channel<SignInEvent> };\n",
           "  subscribe: { onCanvas: Channel<CanvasState>; onJob: Channel<Job>; onProject: Channel<ProjectInfo | null> };\n",
           "  get_project: ProjectInfo | null;\n",
           "  list_glossaries: Glossary[];\n",
           "  get_account: Record<string, never>;\n",
       })
    EXPECT_TRUE(contains(ts, part)) << part;
  // Sorted by exported name, each once; the generic list and box are written in place.
  std::vector<std::string> names;
  // For each line beginning with export, the name starts after the second space. In "\nexport type
  // Scope =" it gives "Scope", and "export interface Channel<TSend>" gives "Channel", stopping at
  // the first character that is not alphanumeric or underscore.
  for (std::size_t p = ts.find("\nexport "); p != std::string::npos; p = ts.find("\nexport ", p + 1)) {
    const std::size_t start = ts.find(' ', ts.find(' ', p + 1) + 1) + 1;
    std::size_t end = start;
    while (end < ts.size() && (std::isalnum(static_cast<unsigned char>(ts[end])) || ts[end] == '_')) ++end;
    names.push_back(ts.substr(start, end - start));
  }
  // Names from COMMANDS on are left out of the order checks; if COMMANDS is absent, every name is
  // kept.
  std::vector<std::string> types(names.begin(), std::find(names.begin(), names.end(), "COMMANDS"));
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end())) << ::testing::PrintToString(types);
  // On the sorted list, adjacent_find finds any name exported twice.
  EXPECT_EQ(std::adjacent_find(types.begin(), types.end()), types.end());
  EXPECT_EQ(std::count(types.begin(), types.end(), "Vec"), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), "Box"), 0);
  // Pins the number of type exports: adding or dropping a type in the catalogue must update it.
  EXPECT_EQ(types.size(), 82u);
}

}  // namespace
}  // namespace lurafe::gen_bindings
