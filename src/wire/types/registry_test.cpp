/*
 * Tests the registry first on small local descriptors: a pair that holds one named type twice, a
 * node that refers to itself through a box, and a second descriptor claiming the real Point id. It
 * then checks the full catalogue that `command_list` fills in the `TypeCatalogue` fixture, pinning
 * the command and form counts and the generic entries. It also checks stored description
 * formatting, field and container attributes, and a few settled variant shapes.
 */
#include "wire/description_check.h"
#include "wire/types/registry.h"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "wire/catalogue.h"
#include "wire/types/build.h"
#include "wire/types/descriptors.h"

namespace lurafe::wire::types {
namespace {
using namespace build;

// Test types: one that holds two fields of one named type, and one that refers to itself through a box.
Definition pair_of_points(Registry& r) { return record({field("a", r.reference(kPoint)), field("b", r.reference(kPoint))}); }
// An empty description, and module "test", so the id is "test::PairOfPoints".
const Descriptor kPairOfPoints{"test", "PairOfPoints", "", &pair_of_points};
// Declared ahead so that `node` can reference `kNode` before its definition below.
extern const Descriptor kNode;
// The inner `reference(kNode)` runs while Node is still a placeholder and returns at once;
// `box_of` registers Box. `opt` builds a Nullable in place and registers nothing.
Definition node(Registry& r) {
  return record({field("value", u32()), field("next", opt(r.box_of(r.reference(kNode))))});
}
const Descriptor kNode{"test", "Node", "", &node};
// Claims the id of the real `Point` with another shape.
Definition other_point(Registry&) { return record({field("z", f64())}); }
// Same module and name as `kPoint`'s id but a different descriptor address, so `reference` records
// a conflict.
const Descriptor kOtherPoint{"lurafe_app::commands::canvas", "Point", "", &other_point};

// Throws instead of returning null, so a missing id fails the test with the id in the message.
const Entry& entry(const Registry& r, std::string_view id) {
  const Entry* e = r.find(id);
  if (e == nullptr) throw std::runtime_error("no entry " + std::string(id));
  return *e;
}
const Field& field_of(const Registry& r, std::string_view id, std::string_view key) {
  for (const Field& f : entry(r, id).definition.fields)
    if (f.key == key) return f;
  throw std::runtime_error("no field " + std::string(key) + " in " + std::string(id));
}

// `registry` is declared before `commands`, so it is constructed before `command_list` fills it
// during member initialisation. Each test gets a fresh pair.
struct TypeCatalogue : ::testing::Test {
  Registry registry;
  std::vector<CatalogueEntry> commands = command_list(registry);
};

TEST(Registry, OneEntryForTwoReferencesAndRecursionEnds) {
  Registry r;
  const Declared ref = r.reference(kPairOfPoints);
  EXPECT_EQ(ref.id, "test::PairOfPoints");
  // Point's build is entered once; the pair's second field finds it through the index.
  EXPECT_EQ(r.entries().size(), 2u);  // the pair and Point, once
  const auto& fields = entry(r, "test::PairOfPoints").definition.fields;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].type, fields[1].type);
  EXPECT_EQ(fields[0].type.id, "lurafe_app::commands::canvas::Point");
  // A later reference returns an equal `Declared` and adds no entry.
  EXPECT_EQ(r.reference(kPoint), fields[0].type);
  EXPECT_EQ(r.entries().size(), 2u);

  // The self reference meets the placeholder and the build ends; the stored entry is complete.
  Registry s;
  s.reference(kNode);
  const Entry& n = entry(s, "test::Node");
  EXPECT_FALSE(n.placeholder);
  ASSERT_EQ(n.definition.fields.size(), 2u);
  EXPECT_EQ(describe(n.definition.fields[1].type), "Option<Box<Node>>");
  // Two entries only, because Nullable is built in place and never registered.
  EXPECT_EQ(s.entries().size(), 2u);  // Node and Box
}

TEST(Registry, ListsShareTheGenericListAndDifferInTheirArgument) {
  Registry r;
  const Declared a = r.list_of(u32());
  const Declared b = r.list_of(r.reference(kEntityId));
  EXPECT_EQ(a.id, "std::vec::Vec");
  EXPECT_EQ(b.id, a.id);
  // Same id and entry, but the args differ: a Primitive u32 against a Named EntityId.
  EXPECT_NE(a.args, b.args);
  const Entry& vec = entry(r, "std::vec::Vec");
  EXPECT_EQ(vec.generics, std::vector<std::string>{"T"});
  // The generic list is defined as a Sequence over the open parameter T.
  EXPECT_EQ(describe(vec.definition.type), "[T]");
  std::size_t vecs = 0;
  for (const Entry& e : r.entries()) vecs += e.id == "std::vec::Vec";
  EXPECT_EQ(vecs, 1u);
}

TEST(Registry, AClashIsReportedAndNeverStoredOverTheFirst) {
  Registry r;
  r.reference(kPoint);
  r.reference(kOtherPoint);
  ASSERT_EQ(r.conflicts().size(), 1u);
  EXPECT_EQ(r.conflicts()[0], "lurafe_app::commands::canvas::Point");
  // The first registration holds: Point keeps its field "x", not the clashing "z".
  EXPECT_EQ(entry(r, "lurafe_app::commands::canvas::Point").definition.fields.at(0).key, "x");
}

TEST_F(TypeCatalogue, FormsAndCommands) {
  // Pinned catalogue sizes: 96 commands and 35 distinct result forms. Adding a command or a new
  // success type changes these numbers.
  ASSERT_EQ(commands.size(), 96u);
  EXPECT_TRUE(registry.conflicts().empty());
  EXPECT_EQ(registry.result_forms().size(), 35u);
  std::set<std::string> messages;
  // Collected into a set of rendered message types, so only which messages exist is compared.
  for (const Form& f : registry.channel_forms()) messages.insert(describe(f.reference.args.at(0)));
  EXPECT_EQ(messages, (std::set<std::string>{"SignInEvent", "CanvasState", "Job", "Option<ProjectInfo>", "TaskProgress",
                                             "FontDownload"}));
  for (const CatalogueEntry& c : commands) {
    // Every command except "report_timing" has a result, and that result's second argument is the
    // command error.
    EXPECT_EQ(c.result.has_value(), c.name != "report_timing") << c.name;
    if (c.result) {
      EXPECT_EQ(c.result->args.at(1).id, "lurafe_app::commands::Error") << c.name;
    }
  }
  // The generic forms are registered once with open parameters; each filled form has its own definition.
  const Entry& result = entry(registry, "std::result::Result");
  EXPECT_EQ(result.generics, (std::vector<std::string>{"T", "E"}));
  ASSERT_EQ(result.definition.variants.size(), 2u);
  EXPECT_EQ(result.definition.variants[0].name, "ok");
  EXPECT_EQ(result.definition.variants[1].name, "err");
  const Entry& channel = entry(registry, "lurafe_shell::ipc::Channel");
  EXPECT_EQ(channel.generics, std::vector<std::string>{"TSend"});
  // The channel is registered without a definition, so only its filled forms carry a shape.
  EXPECT_EQ(channel.definition.kind, Definition::Kind::None);
  for (const Form& f : registry.result_forms()) {
    // Only the `Result<(), Error>` form is checked: substitution put Unit into the ok field and
    // the command error into the err field.
    if (describe(f.reference) != "Result<(), Error>") continue;
    EXPECT_EQ(f.definition.variants[0].fields.at(0).type.kind, Declared::Kind::Unit);
    EXPECT_EQ(f.definition.variants[1].fields.at(0).type.id, "lurafe_app::commands::Error");
  }
  const Entry& error = entry(registry, "lurafe_app::commands::Error");
  // The command error is a Type definition whose override makes it travel as a String.
  EXPECT_TRUE(error.definition.attributes.type_override);
  EXPECT_EQ(error.definition.type.kind, Declared::Kind::String);
  // Every entry is finished, and one without a description has it empty.
  for (const Entry& e : registry.entries()) EXPECT_FALSE(e.placeholder) << e.id;
  // A type without a description stores an empty string.
  EXPECT_EQ(entry(registry, "lurafe_app::commands::account::LurafeAccount").description, "");
}

TEST_F(TypeCatalogue, DescriptionsAsStored) {
  EXPECT_EQ(entry(registry, "lurafe_app::commands::fonts::FontDownload").description,
            " How far a family's download is: bytes received of the total, over all\n of its faces still to fetch.");
  EXPECT_EQ(field_of(registry, "lurafe_app::commands::processing::Job", "pages").description,
            " The pages in hand: a stage of theirs has started and not every stage\n"
            " of theirs is over. What the project page shows as translating.");
  EXPECT_EQ(entry(registry, "lurafe_app::commands::lifecycle::PageImportSource").description,
            " Where a volume comes from: a file dialog, a folder dialog, or files and\n folders dropped on the window.");
  EXPECT_EQ(entry(registry, "lurafe_app::commands::context::ProjectContextView").description,
            " The open project's story and characters, its notes for the translator,\n"
            " and what the translator gets (the side card).");

  // No description points at a design record or carries a phrase of the interface in another script.
  auto check = [&](const std::string& where, const std::string& text) {
    // `has_design_code` must report nothing for any description.
    EXPECT_FALSE(has_design_code(text)) << where << ": " << text;
    for (unsigned char c : text) {
      // UTF-8 lead bytes of CJK (E3-E9) and full-width forms (EF): none.
      EXPECT_FALSE(c >= 0xE3 && c <= 0xE9) << where << ": " << text;
    }
    // An empty text is allowed. Otherwise the text and every line after a newline must begin with
    // a blank. A text ending in "\n" makes `at()` throw, which also fails the test.
    if (text.empty()) return;
    EXPECT_EQ(text.front(), ' ') << where;
    for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1))
      EXPECT_EQ(text.at(p + 1), ' ') << where;
  };
  // Checks the entry, field and variant descriptions of every registered type.
  for (const Entry& e : registry.entries()) {
    check(e.id, e.description);
    for (const Field& f : e.definition.fields) check(e.id + "." + f.key, f.description);
    for (const Variant& v : e.definition.variants) check(e.id + "::" + v.name, v.description);
  }
}

TEST_F(TypeCatalogue, AttributesOfTheTypes) {
  // Every field the program holds as a 64-bit count is overridden to f64.
  const std::vector<std::pair<std::string, std::vector<std::string>>> overridden = {
      {"lurafe_app::commands::project::ProjectSummary", {"pages", "done", "blocked", "bytes", "opened", "created"}},
      {"lurafe_app::commands::project::EditionSummary", {"done"}},
      {"lurafe_app::commands::project::PageSummary", {"layer_count", "texts", "to_retouch"}},
      {"lurafe_app::commands::project::WebtoonInfo", {"slices"}},
      {"lurafe_app::commands::processing::Job", {"completed", "total", "changes"}},
      {"lurafe_app::commands::processing::BlockProgress", {"done", "total"}},
      {"lurafe_app::commands::TaskProgress", {"done", "total"}},
      {"lurafe_app::commands::lifecycle::ImportPreview", {"pages", "bytes"}},
      {"lurafe_app::commands::webtoon::WebtoonPreview", {"pages"}},
      {"lurafe_desktop::CanvasState", {"generation"}},
  };
  // For each listed type, the overridden keys must be exactly the listed ones and each must be
  // typed f64. An extra override or a missing one fails the set comparison.
  for (const auto& [id, keys] : overridden) {
    std::set<std::string> expected(keys.begin(), keys.end()), found;
    for (const Field& f : entry(registry, id).definition.fields) {
      if (!f.type_override) continue;
      found.insert(f.key);
      EXPECT_EQ(f.type, f64()) << id << "." << f.key;
    }
    EXPECT_EQ(found, expected) << id;
  }
  // Newtypes whose single field is overridden to f64.
  for (std::string_view id : {"lurafe_app::commands::canvas::CanvasGeneration", "lurafe_storage::ids::Revision"}) {
    const Field& f = entry(registry, id).definition.fields.at(0);
    EXPECT_TRUE(f.type_override) << id;
    EXPECT_EQ(f.type, f64()) << id;
  }
  // The three byte wrappers: one definition, a list of u8 by override.
  const Definition& bytes = entry(registry, "lurafe_app::commands::output::ThumbnailBytes").definition;
  // Compared with the defaulted `==`, so fields, descriptions and attributes must all match.
  EXPECT_EQ(entry(registry, "lurafe_app::commands::canvas::CanvasBytes").definition, bytes);
  EXPECT_EQ(entry(registry, "lurafe_app::commands::fonts::FontPreviewBytes").definition, bytes);
  EXPECT_TRUE(bytes.fields.at(0).type_override);
  EXPECT_EQ(describe(bytes.fields.at(0).type), "Vec<u8>");

  const std::set<std::string> snake = {
      "lurafe_app::commands::account::SignInEvent",       "lurafe_app::commands::project::Layer",
      "lurafe_app::commands::project::GroupRole",         "lurafe_app::commands::processing::JobState",
      "lurafe_pipeline::stage::Stage",                    "lurafe_scene::components::layers::FontStyle",
      "lurafe_scene::components::layers::TextLayoutKind", "lurafe_scene::components::layers::RasterLayerKind",
      "lurafe_app::commands::output::ExportFormat",       "lurafe_app::commands::lifecycle::PageImportSource",
      "lurafe_app::commands::fonts::FontSource",          "lurafe_pipeline::scope::Scope",
      "lurafe_pipeline::request::Operation"};
  for (const Entry& e : registry.entries()) {
    const auto& a = e.definition.attributes;
    // Renamed means snake_case in both directions. Every entry outside the set must not be
    // renamed.
    const bool renamed = a.rename_serialize == "snake_case" && a.rename_deserialize == "snake_case";
    EXPECT_EQ(renamed, snake.count(e.id) == 1) << e.id;
    // The `defaults` attribute is set exactly on entries of module "lurafe_pipeline::context",
    // except ContextSize.
    EXPECT_EQ(a.defaults, e.module == "lurafe_pipeline::context" && e.name != "ContextSize") << e.id;
    // No field in the catalogue may be left out.
    for (const Field& f : e.definition.fields) EXPECT_FALSE(f.optional) << e.id << "." << f.key;
  }
  EXPECT_EQ(entry(registry, "lurafe_app::commands::account::SignInEvent").definition.attributes.tag, "type");
  EXPECT_EQ(entry(registry, "lurafe_app::commands::project::Layer").definition.attributes.tag, "type");
  // A tag without content means internal tagging; Scope pairs a tag with content, which means
  // adjacent tagging.
  EXPECT_EQ(entry(registry, "lurafe_pipeline::request::Operation").definition.attributes.tag, "operation");
  const auto& scope = entry(registry, "lurafe_pipeline::scope::Scope").definition.attributes;
  EXPECT_EQ(scope.tag, "scope");
  EXPECT_EQ(scope.content, "value");
  const Definition& job_id = entry(registry, "lurafe_app::commands::processing::JobId").definition;
  EXPECT_TRUE(job_id.attributes.transparent);
  // JobId travels as its one field, a `uuid::Uuid`.
  EXPECT_EQ(job_id.fields.at(0).type.id, "uuid::Uuid");
  // Settled shapes: the raster layer keeps `name`, the alignment keeps `Justify`.
  const auto& layers = entry(registry, "lurafe_app::commands::project::Layer").definition.variants;
  // Positions are pinned: variant 2 is Raster with "name" as its fifth field, and variant 1's
  // sixth field is a boxed TextContent. Reordering variants or fields fails these checks.
  ASSERT_EQ(layers.size(), 5u);
  EXPECT_EQ(layers[2].name, "Raster");
  EXPECT_EQ(layers[2].fields.at(4).key, "name");
  EXPECT_EQ(describe(layers[1].fields.at(5).type), "Box<TextContent>");
  EXPECT_EQ(entry(registry, "lurafe_scene::components::layers::TextAlignment").definition.variants.at(3).name, "Justify");
}

}  // namespace
}  // namespace lurafe::wire::types
