/*
 * Tests for the command catalogue, checked from several sides. They cover the spec list from
 * command_specs (its count, the names at group borders, unique names and the spread of name
 * lengths) and exact-name lookup through find_command. They also cover the entries that
 * command_list builds into a types::Registry, the camel-case argument keys, and the shape and
 * characters of description text. The main check rebuilds one text row per spec and compares it
 * with kTable. A change to any command's name, argument order, key, type or result therefore fails
 * at that entry's index. Each test fetches its data afresh and shares no state with the others.
 */
#include "wire/description_check.h"
#include "wire/catalogue.h"

#include <cctype>
#include <set>
#include <vector>
#include <string>

#include <gtest/gtest.h>

namespace lurafe::wire {
namespace {

TEST(Catalogue, HoldsTheCommandsInOrder) {
  auto specs = command_specs();
  // ASSERT rather than EXPECT, so the indexed spot checks below never read past the end of a
  // shorter list.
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
  // A set only reaches 96 members when every name differs, so this catches duplicates without a
  // pairwise comparison.
  std::set<std::string_view> unique;
  std::set<std::size_t> lengths;
  for (const auto& s : specs) {
    unique.insert(s.name);
    lengths.insert(s.name.size());
  }
  EXPECT_EQ(unique.size(), 96u);
  // The shortest names are "undo" and "redo" (4 characters), and the longest is
  // "create_project_from_import" (6+1+7+1+4+1+6 = 26).
  EXPECT_EQ(*lengths.begin(), 4u);
  EXPECT_EQ(*lengths.rbegin(), 26u);
  // These lengths must have no names at all; the bad lookups below include probes of these sizes,
  // such as "abcde" (5) and the 25-character "get_canvas_page_resourcex".
  for (std::size_t n : {5u, 23u, 25u}) EXPECT_FALSE(lengths.count(n)) << n;
}

TEST(Catalogue, FindsExactNamesOnly) {
  // Every name maps back to its own position, so find_command's result can index command_specs
  // directly.
  for (std::size_t i = 0; i < kCommandCount; ++i) EXPECT_EQ(find_command(command_specs()[i].name), i);
  // Rejected probes cover changed case, added spaces, a prefix ("und"), names with one extra
  // character and the empty string; none may match even partly.
  for (std::string_view bad : {"Undo", "undo ", " undo", "UNDO", "und", "redo_", "abc", "abcde",
                               "get_canvas_page_resourcex", "get_canvas_page_manifest_", "xxxxxxxxxxxxxxxxxxxxxxx",
                               "xxxxxxxxxxxxxxxxxxxxxxxxxxx", "plugin:window|close", ""}) {
    EXPECT_FALSE(find_command(bad).has_value()) << bad;
  }
  // A view of length 5 holding "undo" plus a NUL must fail, so the match has to compare the whole
  // view length and not stop at the NUL.
  EXPECT_FALSE(find_command(std::string_view("undo\0", 5)).has_value());
}

TEST(Catalogue, EntriesLeaveInjectedArgumentsOut) {
  types::Registry types;
  auto entries = command_list(types);
  ASSERT_EQ(entries.size(), 96u);
  // Throws when a name is absent, so the test fails on that name instead of going on with a bad
  // reference.
  auto find = [&](std::string_view name) -> const CatalogueEntry& {
    for (const auto& e : entries)
      if (e.name == name) return e;
    throw std::runtime_error("missing");
  };
  // Per kTable, each of these has only injected arguments (account!, project!, library!, handle!),
  // and command_list leaves all of them out.
  for (auto name : {"get_account", "get_project", "list_projects", "close_project", "get_project_context"})
    EXPECT_TRUE(find(name).arguments.empty()) << name;

  // In kTable sign_in is account! followed by onEvent; dropping account! leaves the channel alone,
  // with the snake-case name and camel-case key.
  const auto& sign_in = find("sign_in");
  ASSERT_EQ(sign_in.arguments.size(), 1u);
  EXPECT_EQ(sign_in.arguments[0].name, "on_event");
  EXPECT_TRUE(sign_in.arguments[0].channel);
  EXPECT_EQ(sign_in.arguments[0].key, "onEvent");
  EXPECT_EQ(types::describe(sign_in.arguments[0].type), "Channel<SignInEvent>");

  // subscribe drops handle!, so its three channels remain, and on_project is the third of them.
  const auto& subscribe = find("subscribe");
  ASSERT_EQ(subscribe.arguments.size(), 3u);
  EXPECT_EQ(subscribe.arguments[2].name, "on_project");
  EXPECT_EQ(types::describe(subscribe.arguments[2].type), "Channel<Option<ProjectInfo>>");

  const auto& model = find("set_default_model");
  ASSERT_EQ(model.arguments.size(), 1u);
  // The model argument is "optional string" in kTable, which must come out as a Nullable declared
  // type.
  EXPECT_EQ(model.arguments[0].type.kind, types::Declared::Kind::Nullable);

  for (const auto& e : entries) {
    EXPECT_FALSE(e.deprecation.has_value());
    // report_timing is the one synchronous command and the one with no result ("no result entry"
    // in kTable); every other command has both.
    EXPECT_EQ(e.asynchronous, e.name != "report_timing") << e.name;
    EXPECT_EQ(e.result.has_value(), e.name != "report_timing") << e.name;
  }
  // A "nothing" result becomes the Unit kind.
  EXPECT_EQ(find("sign_out").success->kind, types::Declared::Kind::Unit);
  // success holds the plain type, while result wraps it with the shared Error type.
  EXPECT_EQ(types::describe(*find("get_thumbnail").success), "ThumbnailBytes");
  EXPECT_EQ(types::describe(*find("get_thumbnail").result), "Result<ThumbnailBytes, Error>");
  // Building the entries must also register named types in the registry under their full paths.
  EXPECT_NE(types.find("lurafe_app::commands::Error"), nullptr);
  EXPECT_NE(types.find("lurafe_scene::id::EntityId"), nullptr);
  EXPECT_NE(types.find("lurafe_app::commands::TaskProgress"), nullptr);
}

TEST(Catalogue, KeysAreCamelCaseOfDeclaredNames) {
  for (const auto& spec : command_specs()) {
    // The loop covers injected arguments too, so their keys must also follow the rule.
    for (const auto& arg : spec.arguments) EXPECT_EQ(arg.key, camel_case_key(arg.name)) << spec.name;
  }
  // Underscores are dropped and the next letter is upper-cased; a name without underscores stays
  // unchanged.
  EXPECT_EQ(camel_case_key("expected_revision"), "expectedRevision");
  EXPECT_EQ(camel_case_key("right_to_left"), "rightToLeft");
  EXPECT_EQ(camel_case_key("refresh"), "refresh");
}

TEST(Catalogue, DescriptionLinesBeginWithABlank) {
  const auto& specs = command_specs();
  // Index 41 is report_timing; its second line also starts with a space.
  EXPECT_EQ(specs[41].description,
            " A timing measured in the UI, written to the app log (to find what is slow\n on the reader's machine).");
  // An empty description is allowed and skips the checks below.
  EXPECT_EQ(specs[0].description, "");
  for (const auto& s : specs) {
    if (s.description.empty()) continue;
    EXPECT_EQ(s.description[0], ' ') << s.name;
    // No blank lines inside a description.
    EXPECT_EQ(s.description.find("\n\n"), std::string_view::npos);
    // Walks every newline and requires the character right after it to be a space.
    for (std::size_t p = s.description.find('\n'); p != std::string_view::npos; p = s.description.find('\n', p + 1))
      EXPECT_EQ(s.description[p + 1], ' ') << s.name;
  }
}


// Every entry against the command tables: "name|arguments|result", each argument as key:type for one
// that travels and name! for one the shell injects, types as the tables write them.
constexpr std::string_view kTable = R"(get_account|account!|LurafeAccount
get_models|refresh:boolean;account!|TranslationModels
set_default_model|model:optional string;account!|nothing
get_service_status|account!|ServiceStatus
get_project_context|project!;account!|ProjectContextView
set_project_context|story:Story;handle!;project!;account!|ProjectContextView
list_glossaries|account!|list of Glossary
save_glossary|glossary:Glossary;account!|Glossary
delete_glossary|id:string;account!|nothing
get_keep_sound_effects|account!|boolean
set_keep_sound_effects|keep:boolean;account!|nothing
get_concurrency|account!|ConcurrencySetting
set_concurrency|requests:u32;account!|ConcurrencySetting
sign_in|account!;onEvent:channel of SignInEvent|nothing
sign_out|account!|nothing
subscribe|handle!;onCanvas:channel of CanvasState;onJob:channel of Job;onProject:channel of optional ProjectInfo|StartupState
remove_import_images|indices:list of u32;pending!|ImportPreview
cut_import_webtoon|onProgress:channel of TaskProgress;pending!|WebtoonPreview
get_webtoon_thumbnail|index:u32;pending!|ThumbnailBytes
get_project|project!|optional ProjectInfo
get_pages|project!|list of PageSummary
get_page|project!|optional Page
list_projects|library!;project!|list of ProjectSummary
create_project|name:string;handle!|nothing
open_project|name:string;handle!|nothing
delete_project|name:string;handle!|nothing
rename_project|name:string;newName:string;handle!|string
project_folder|name:string;library!|string
close_project|handle!|nothing
import|source:PageImportSource;after:optional EntityId;window!;desktop!;project!;processing!;canvas_channel!|nothing
choose_import|source:PageImportSource;onProgress:channel of TaskProgress;window!;pending!|optional ImportPreview
get_import_thumbnail|index:u32;pending!|ThumbnailBytes
create_project_from_import|name:string;sourceLanguage:string;targetLanguage:string;rightToLeft:boolean;inOrder:boolean;webtoon:boolean;handle!|nothing
find_import_language|handle!|optional string
set_source_language|sourceLanguage:string;handle!|nothing
set_target_language|targetLanguage:string;handle!|nothing
select_edition|language:string;handle!|nothing
add_edition|language:string;model:optional string;handle!|JobId
set_project_model|model:string;handle!|nothing
set_translate_in_order|inOrder:boolean;handle!|nothing
set_translator_notes|notes:string;handle!|nothing
report_timing|label:string;detail:string|no result entry
select_page|desktop!;page:EntityId;project!;canvas_channel!|PageSelection
rename_page|page:EntityId;label:string;desktop!;project!;canvas_channel!|nothing
delete_pages|pages:list of EntityId;desktop!;project!;canvas_channel!|nothing
move_pages|pages:list of EntityId;before:optional EntityId;desktop!;project!;canvas_channel!|nothing
set_source_text|layer:EntityId;text:string;desktop!;project!;canvas_channel!|nothing
set_translation|layer:EntityId;text:optional string;desktop!;project!;canvas_channel!;handle!|nothing
add_mask|page:EntityId;x:f64;y:f64;width:f64;height:f64;desktop!;project!;canvas_channel!|EntityId
remove_mask|mask:EntityId;desktop!;project!;canvas_channel!|nothing
clear_masks|page:EntityId;desktop!;project!;canvas_channel!|nothing
retranslate_page|page:EntityId;model:optional string;handle!;desktop!;canvas_channel!|JobId
set_typography|updates:list of TypographyUpdate;desktop!;project!;canvas_channel!|nothing
preview_translation|layer:EntityId;text:optional string;desktop!;project!;canvas_channel!|nothing
fill_box|layers:list of EntityId;desktop!;project!;canvas_channel!|nothing
set_visibility|layers:list of EntityId;visible:optional boolean;opacity:optional f32;desktop!;project!;canvas_channel!|nothing
delete_layers|layers:list of EntityId;desktop!;project!;canvas_channel!|nothing
move_layer|layer:EntityId;parent:EntityId;index:u32;desktop!;project!;canvas_channel!|Page
undo|desktop!;project!;canvas_channel!;handle!|nothing
redo|desktop!;project!;canvas_channel!;handle!|nothing
process|handle!;scope:Scope;operation:Operation;project!;processing!;job_channel!|JobId
stop_job|job:JobId;processing!|nothing
export|window!;format:ExportFormat;pages:optional list of EntityId;onProgress:channel of TaskProgress;project!;desktop!|optional string
get_thumbnail|page:EntityId;project!|ThumbnailBytes
get_project_cover|name:string;project!;library!|ThumbnailBytes
get_fonts|desktop!;account!|list of FontFamily
get_font_preview|familyName:string;text:optional string;desktop!|FontPreviewBytes
download_font|family:string;onProgress:channel of FontDownload;desktop!;account!|nothing
get_installed_fonts|desktop!|list of InstalledFont
get_font_preferences|account!|FontPreferences
set_font_preferences|preferences:FontPreferences;desktop!;account!|nothing
get_canvas_manifest|generation:CanvasGeneration;desktop!|CanvasBytes
get_canvas_resource|generation:CanvasGeneration;resource:string;desktop!|CanvasBytes
prepare_canvas_page|page:EntityId;desktop!;project!|optional CanvasPagePreparation
get_canvas_page_manifest|page:EntityId;revision:Revision;desktop!|CanvasBytes
get_canvas_page_resource|page:EntityId;revision:Revision;resource:string;desktop!|CanvasBytes
commit_transform|expectedRevision:Revision;elements:list of TransformFrame;desktop!;project!;canvas_channel!|optional Revision
translate_pages|pages:list of EntityId;model:optional string;agree:optional f64;handle!|JobId
clear_translations|page:EntityId;layers:list of EntityId;handle!;desktop!;canvas_channel!|optional JobId
read_line|layer:EntityId;agree:f64;handle!|JobId
commit_paint|expectedRevision:Revision;layer:optional EntityId;points:list of Point;brush:PaintBrush;desktop!;project!;canvas_channel!|LayerCommit
add_text_box|frame:Frame;desktop!;project!;canvas_channel!|LayerCommit
commit_erase|expectedRevision:Revision;layer:EntityId;points:list of Point;diameter:f32;desktop!;project!;canvas_channel!|LayerCommit
retouch_page|page:EntityId;blocks:list of EntityId;handle!|JobId
page_blocks|page:EntityId;current!|list of PageBlock
translate_line|layer:EntityId;model:optional string;agree:f64;desktop!;project!;canvas_channel!;handle!|nothing
add_line|page:EntityId;x:f64;y:f64;width:f64;height:f64;agree:f64;handle!;desktop!;canvas_channel!|JobId
agree_page|page:EntityId;credits:f64;handle!;desktop!;canvas_channel!|JobId
set_lines_used|page:EntityId;layers:list of EntityId;used:boolean;handle!;desktop!;canvas_channel!|optional JobId
delete_lines|page:EntityId;layers:list of EntityId;handle!;desktop!;canvas_channel!|optional JobId
swap_lines|page:EntityId;a:EntityId;b:EntityId;handle!;desktop!;canvas_channel!|optional JobId
place_line|page:EntityId;index:u32;layer:EntityId;handle!;desktop!;canvas_channel!|optional JobId
order_is_right|page:EntityId;handle!;desktop!;canvas_channel!|nothing
choose_script|window!|optional string
read_script|path:string;handle!|ScriptSummary
import_script|path:string;day:string;handle!|JobId)";

// Writes a type the way kTable does, recursing through inner for lists, optionals and channels.
// For example, export's Nullable of List of Named EntityId becomes "optional list of EntityId".
std::string type_text(const TypeRef* t) {
  switch (t->kind) {
    case TypeKind::Bool: return "boolean";
    case TypeKind::U32: return "u32";
    case TypeKind::F32: return "f32";
    case TypeKind::F64: return "f64";
    case TypeKind::String: return "string";
    case TypeKind::List: return "list of " + type_text(t->inner);
    case TypeKind::Nullable: return "optional " + type_text(t->inner);
    case TypeKind::Unit: return "nothing";
    case TypeKind::Named: return std::string(t->named->name);
    case TypeKind::Channel: return "channel of " + type_text(t->inner);
  }
  // Reached only for a kind the switch does not name; "?" then makes that row mismatch.
  return "?";
}

TEST(Catalogue, EveryEntryMatchesTheTables) {
  std::vector<std::string> expected;
  // Splits kTable on newlines; the last row has no trailing newline, so end falls back to the
  // table size.
  for (std::size_t start = 0; start < kTable.size();) {
    std::size_t end = kTable.find('\n', start);
    if (end == std::string_view::npos) end = kTable.size();
    expected.emplace_back(kTable.substr(start, end - start));
    start = end + 1;
  }
  // ASSERT, because expected[i] below must exist for every command.
  ASSERT_EQ(expected.size(), kCommandCount);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const CommandSpec& c = command_specs()[i];
    std::string row(c.name);
    row += '|';
    for (std::size_t a = 0; a < c.arguments.size(); ++a) {
      const ArgumentSpec& arg = c.arguments[a];
      if (a) row += ';';
      // An injected argument must have no type and is written by its name plus "!", while a
      // travelling one is written by key. That is why kTable shows "canvas_channel!" but
      // "onProgress:".
      if (arg.injected) {
        EXPECT_EQ(arg.type, nullptr) << c.name;
        row += std::string(arg.name) + "!";
      } else {
        row += std::string(arg.key) + ":" + type_text(arg.type);
      }
    }
    row += '|';
    // A null result prints "no result entry", which only report_timing's row uses.
    row += c.result ? type_text(c.result) : std::string("no result entry");
    // The index in the message points at the failing row.
    EXPECT_EQ(row, expected[i]) << "entry " << i;
  }
}

TEST(Catalogue, DescriptionsAreCleanForGeneratedCode) {
  for (const auto& s : command_specs()) {
    const std::string_view d = s.description;
    // Also prints the description, so the offending text shows in the failure.
    EXPECT_FALSE(has_design_code(d)) << s.name << ": " << d;
    // Text of another language's interface: only ASCII and the menu arrow and middle dot of the UI.
    std::string rest(d);
    // Erases every copy of the two allowed multi-byte characters; find restarts from the beginning
    // after each erase.
    for (std::string_view allowed : {"\u203a", "\u00b7"}) {
      for (std::size_t p = rest.find(allowed); p != std::string::npos; p = rest.find(allowed)) rest.erase(p, allowed.size());
    }
    // The cast to unsigned char makes UTF-8 bytes compare as 0x80 or above instead of as negative
    // values.
    for (char ch : rest) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << s.name << ": " << d;
  }
  // Text that has_design_code must flag, in several case and bracket forms.
  for (std::string_view sample : {" notes (design 5b)", " (Design 2d)", " a code (D64)", " see D60.", " SC2 rule", " step T1"})
    EXPECT_TRUE(has_design_code(sample)) << sample;
  // Text that must pass, though it holds digits next to D or the word "design".
  for (std::string_view sample : {" The first page", " 2D pages", " a DPI of 300", " designed by"})
    EXPECT_FALSE(has_design_code(sample)) << sample;
  // Checks one exact description, reaching it through find_command's index.
  EXPECT_EQ(command_specs()[*find_command("project_folder")].description, " The project's folder, for Show in file manager.");
}

}  // namespace
}  // namespace lurafe::wire
