#include "wire/catalogue.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lurafe::wire {
namespace {

TEST(Catalogue, HoldsTheCommandsInOrder) {
  auto specs = command_specs();
  ASSERT_EQ(specs.size(), 96u);
  // Spot checks at the borders of each group.
  EXPECT_EQ(specs[0].name, "get_account");
  EXPECT_EQ(specs[14].name, "sign_out");
  EXPECT_EQ(specs[15].name, "subscribe");
  EXPECT_EQ(specs[28].name, "close_project");
  EXPECT_EQ(specs[29].name, "import");
  EXPECT_EQ(specs[41].name, "report_timing");
  EXPECT_EQ(specs[42].name, "select_page");
  EXPECT_EQ(specs[59].name, "redo");
  EXPECT_EQ(specs[60].name, "process");
  EXPECT_EQ(specs[65].name, "get_fonts");
  EXPECT_EQ(specs[71].name, "get_canvas_manifest");
  EXPECT_EQ(specs[77].name, "translate_pages");
  EXPECT_EQ(specs[95].name, "import_script");
  std::set<std::string_view> unique;
  std::set<std::size_t> lengths;
  for (const auto& s : specs) {
    unique.insert(s.name);
    lengths.insert(s.name.size());
  }
  EXPECT_EQ(unique.size(), 96u);
  EXPECT_EQ(*lengths.begin(), 4u);
  EXPECT_EQ(*lengths.rbegin(), 26u);
  for (std::size_t n : {5u, 23u, 25u}) EXPECT_FALSE(lengths.count(n)) << n;
}

TEST(Catalogue, FindsExactNamesOnly) {
  for (std::size_t i = 0; i < kCommandCount; ++i) EXPECT_EQ(find_command(command_specs()[i].name), i);
  for (std::string_view bad : {"Undo", "undo ", " undo", "UNDO", "und", "redo_", "abc", "abcde",
                               "get_canvas_page_resourcex", "get_canvas_page_manifest_", "xxxxxxxxxxxxxxxxxxxxxxx",
                               "xxxxxxxxxxxxxxxxxxxxxxxxxxx", "plugin:window|close", ""}) {
    EXPECT_FALSE(find_command(bad).has_value()) << bad;
  }
  EXPECT_FALSE(find_command(std::string_view("undo\0", 5)).has_value());
}

TEST(Catalogue, EntriesLeaveInjectedArgumentsOut) {
  TypeCollection types;
  auto entries = command_list(types);
  ASSERT_EQ(entries.size(), 96u);
  auto find = [&](std::string_view name) -> const CatalogueEntry& {
    for (const auto& e : entries)
      if (e.name == name) return e;
    throw std::runtime_error("missing");
  };
  for (auto name : {"get_account", "get_project", "list_projects", "close_project", "get_project_context"})
    EXPECT_TRUE(find(name).arguments.empty()) << name;

  const auto& sign_in = find("sign_in");
  ASSERT_EQ(sign_in.arguments.size(), 1u);
  EXPECT_EQ(sign_in.arguments[0].name, "on_event");
  EXPECT_EQ(sign_in.arguments[0].type->kind, TypeKind::Channel);
  EXPECT_EQ(sign_in.arguments[0].type->inner->name, "SignInEvent");

  const auto& subscribe = find("subscribe");
  ASSERT_EQ(subscribe.arguments.size(), 3u);
  EXPECT_EQ(subscribe.arguments[2].name, "on_project");
  EXPECT_EQ(subscribe.arguments[2].type->inner->kind, TypeKind::Nullable);

  const auto& model = find("set_default_model");
  ASSERT_EQ(model.arguments.size(), 1u);
  EXPECT_EQ(model.arguments[0].type->kind, TypeKind::Nullable);

  for (const auto& e : entries) {
    EXPECT_FALSE(e.deprecation.has_value());
    EXPECT_EQ(e.asynchronous, e.name != "report_timing") << e.name;
    EXPECT_EQ(e.result.has_value(), e.name != "report_timing") << e.name;
  }
  EXPECT_EQ((*find("sign_out").result)->kind, TypeKind::Unit);
  EXPECT_EQ((*find("get_thumbnail").result)->name, "ThumbnailBytes");
  EXPECT_TRUE(types.contains("Error"));
  EXPECT_TRUE(types.contains("EntityId"));
  EXPECT_TRUE(types.contains("TaskProgress"));
}

TEST(Catalogue, KeysAreCamelCaseOfDeclaredNames) {
  for (const auto& spec : command_specs()) {
    for (const auto& arg : spec.arguments) EXPECT_EQ(arg.key, camel_case_key(arg.name)) << spec.name;
  }
  EXPECT_EQ(camel_case_key("expected_revision"), "expectedRevision");
  EXPECT_EQ(camel_case_key("right_to_left"), "rightToLeft");
  EXPECT_EQ(camel_case_key("refresh"), "refresh");
}

TEST(Catalogue, DescriptionLinesBeginWithABlank) {
  const auto& specs = command_specs();
  EXPECT_EQ(specs[41].description,
            " A timing measured in the UI, written to the app log (to find what is slow\n on the reader's machine).");
  EXPECT_EQ(specs[0].description, "");
  for (const auto& s : specs) {
    if (s.description.empty()) continue;
    EXPECT_EQ(s.description[0], ' ') << s.name;
    EXPECT_EQ(s.description.find("\n\n"), std::string_view::npos);
    for (std::size_t p = s.description.find('\n'); p != std::string_view::npos; p = s.description.find('\n', p + 1))
      EXPECT_EQ(s.description[p + 1], ' ') << s.name;
  }
}

}  // namespace
}  // namespace lurafe::wire
