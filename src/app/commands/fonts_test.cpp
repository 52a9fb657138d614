/*
 * Tests the font commands and their helpers in three layers. font_list and clean_preferences are
 * checked as plain functions over hand-built sets. Three fixtures then register the commands on
 * the CommandTest harness. FontCommands joins a LurafeContext to a loopback CatalogueServer and a
 * settings file in a temporary folder. FontPreview reads the preview's WebP bytes back with the
 * webpinfo and dwebp tools. FontCommandsBeforeTheContext covers calls made before any AccountState
 * is managed. Each fixture's constructor must set the font system on the canvas before any command
 * is called, since every command reads it from the desktop state.
 */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "app/commands/fonts.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "fonts/catalogue_test_support.h"
#include "cloud/account.h"
#include "cloud/context.h"
#include "fonts/system.h"
#include "render/error.h"
#include "render/preview.h"

namespace lurafe::app::commands {
namespace {

namespace fs = std::filesystem;
namespace lf = ::lurafe::fonts;
using lf::testing::CatalogueServer;

// Builds a set face with no weight range and a 64-character string of 'a' in the field between the
// style and the bytes.
lf::SetFace face(std::string file, std::uint16_t weight, lf::FaceStyle style, std::uint64_t bytes, bool bundled) {
  return lf::SetFace{std::move(file), weight, std::nullopt, style, bytes, std::string(64, 'a'), bundled};
}

// The set covers four cases: a fully carried family, a faceless one, a mixed one whose two carried
// faces have odd file names, and one whose missing bytes overflow 32 bits.
TEST(FontList, SourcesSizesAndFaceOrder) {
  lf::FontSet set;
  set.families.push_back({"Carried", lf::FamilyRole::Dialogue, {"en"}, "", "", {face("C.ttf", 400, lf::FaceStyle::Normal, 5, true)}});
  set.families.push_back({"Empty", lf::FamilyRole::Sfx, {}, "", "", {}});
  set.families.push_back({"Two", lf::FamilyRole::Narration, {"ja", "en"}, "", "", {
      face("Two-BoldItalic.ttf", 700, lf::FaceStyle::Italic, 10, false),
      face("Two-Regular.ttf", 400, lf::FaceStyle::Normal, 20, false),
      face("Two-Italic.ttf", 400, lf::FaceStyle::Italic, 30, false),
      face("Two-Bold.ttf", 700, lf::FaceStyle::Normal, 40, false),
      face("Two.x.y", 700, lf::FaceStyle::Normal, 1, true),
      face("Twoplain", 700, lf::FaceStyle::Normal, 1, true)}});
  set.families.push_back({"Huge", lf::FamilyRole::Dialogue, {}, "", "", {
      face("H1.ttf", 400, lf::FaceStyle::Normal, 3'000'000'000, false),
      face("H2.ttf", 700, lf::FaceStyle::Normal, 3'000'000'000, false)}});
  // The DejaVu family has one oblique face with an empty postscript name. "Ärger Sans" is
  // installed, but "ärger sans" differs in a non-ASCII letter, so the list holds five families,
  // not six.
  lf::InstalledFamily dejavu{"DejaVu Sans", {"en", "fr"}, {lf::InstalledFace{"", std::nullopt, 400, lf::InstalledStyle::Oblique}}};
  lf::InstalledFamily accented{"Ärger Sans", {}, {}};

  struct Case {
    const char* name;
    std::set<std::string, std::less<>> registered;
    const char* two_source;
    std::uint32_t two_missing;
  };
  // In "one face missing" only Two-BoldItalic (10 bytes) is unregistered. Registering C.ttf
  // changes nothing, since Carried is bundled anyway.
  const std::vector<Case> cases{
      {"nothing registered", {}, "available", 100},
      {"one face missing", {"C.ttf", "Two-Regular.ttf", "Two-Italic.ttf", "Two-Bold.ttf"}, "available", 10},
      {"all there", {"Two-BoldItalic.ttf", "Two-Regular.ttf", "Two-Italic.ttf", "Two-Bold.ttf", "Two.x.y", "Twoplain"},
       "downloaded", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = font_list(set, c.registered, {"dejavu sans", "Gone Sans", "ärger sans"}, {dejavu, accented});
    const auto json = nlohmann::json::parse(wire::to_json_text(list));
    ASSERT_EQ(json.size(), 5u);  // set families, then the one added family found
    EXPECT_EQ(json[0]["sources"], nlohmann::json::array({"bundled"}));
    EXPECT_EQ(json[0]["download_bytes"], 0);
    EXPECT_EQ(json[1]["sources"], nlohmann::json::array({"bundled"}));  // no faces
    EXPECT_EQ(json[2]["sources"], nlohmann::json::array({c.two_source}));
    EXPECT_EQ(json[2]["download_bytes"], c.two_missing);
    // 3,000,000,000 + 3,000,000,000 is clamped to the 32-bit maximum.
    EXPECT_EQ(json[3]["download_bytes"], 4294967295u);
    EXPECT_EQ(json[4]["name"], "DejaVu Sans");
  }
  // With nothing added, the installed list is never consulted.
  const auto json = nlohmann::json::parse(wire::to_json_text(font_list(set, {}, {}, {dejavu})));
  ASSERT_EQ(json.size(), 4u);  // nothing added: no computer family
  std::vector<std::string> names;
  for (const auto& f : json[2]["faces"]) names.push_back(f["postscript_name"]);
  // "Two.x" comes from "Two.x.y" with its last extension cut. The four 400/700 normal faces
  // precede the italics.
  EXPECT_EQ(names, (std::vector<std::string>{"Two-Regular", "Two-Bold", "Two.x", "Twoplain", "Two-Italic", "Two-BoldItalic"}));
  // Fields that font_list never sets serialize as null or empty arrays.
  EXPECT_EQ(json[2]["metadata"], nlohmann::json::parse(
                                     R"({"primary_script":null,"scripts":[],"languages":["ja","en"],"category":"narration","classifications":[],"use_cases":[]})"));
  EXPECT_EQ(json[2]["role"], "narration");
}

TEST(FontPreferencesCleaning, TrimsDropsAndKeepsExactKeys) {
  wire::FontPreferences given;
  given.added = {"  Comic Sans  ", "comic sans", "   ", "Second"};
  // "EN" and "pt-br" fail the exact tag match, "fr" has a blank family, and the "zh-Hant" value
  // keeps its surrounding spaces.
  given.defaults = {{"en", "Comic Neue"}, {"EN", "X"}, {"pt-br", "X"}, {"fr", "   "}, {"zh-Hant", "  Noto Sans CJK TC "}};
  const wire::FontPreferences kept = clean_preferences(given);
  EXPECT_EQ(kept.added, (std::vector<std::string>{"Comic Sans", "Second"}));
  EXPECT_EQ(kept.defaults, (std::map<std::string, std::string>{{"en", "Comic Neue"}, {"zh-Hant", "  Noto Sans CJK TC "}}));
  // An empty record cleans to an empty record.
  EXPECT_EQ(clean_preferences({}), wire::FontPreferences{});
}

// The service context over the loopback catalogue, its settings kept in `settings`.
struct FontCommands : testing::CommandTest {
  CatalogueServer server;
  storage::testing::TempDir fonts_dir;
  // Keeping the settings in their own folder inside the temporary folder lets the test make that
  // folder read-only.
  fs::path settings_folder = fonts_dir.path() / "app-data";
  fs::path settings = settings_folder / "settings.json";
  std::shared_ptr<cloud::LurafeContext> context;

  FontCommands() {
    register_fonts_commands(table);
    // The hub receives the progress records sent on the "__CHANNEL__:7" channel.
    app.set_channels(hub);
    cloud::GatewayOptions options;
    // The gateway is pointed at the loopback catalogue, so every face request lands on `server`.
    options.base_address = server.base();
    auto gateway = cloud::Gateway::create("0.0.0-test", options);
    if (!gateway) ADD_FAILURE() << gateway.error().to_string();
    context = std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
    rt.block_on(context->load_settings(settings));
    // Managing the AccountState is what lets the commands find the "account" state.
    states.manage(std::make_shared<cloud::AccountState>(context));
    // The fonts are downloaded into a folder under the same temporary folder.
    canvas->set_font_system(std::make_shared<lf::FontSystem>(lf::built_in_font_set(), fonts_dir.path() / "fonts"));
  }
};

TEST_F(FontCommands, PreferencesRoundTripCleanedIntoTheSettingsFile) {
  // " DejaVu Sans " and "dejavu sans" collapse into one name, and the "EN" default is dropped.
  auto r = call("set_font_preferences",
                R"({"preferences":{"added":[" DejaVu Sans ","dejavu sans"],"defaults":{"ja":"M PLUS Rounded 1c","EN":"x"}}})");
  ASSERT_FALSE((r.kind == shell::IpcReply::Kind::Error)) << r.text;
  const std::string cleaned = R"({"added":["DejaVu Sans"],"defaults":{"ja":"M PLUS Rounded 1c"}})";
  EXPECT_EQ(call("get_font_preferences", "{}").text, cleaned);
  // jq reads the file's `fonts` key, showing that the cleaned record is what was saved.
  EXPECT_EQ(test::run("jq -c .fonts '" + settings.string() + "'"), cleaned + "\n");
  EXPECT_EQ(canvas->font_system()->added_families(), std::vector<std::string>{"DejaVu Sans"});
  EXPECT_EQ(context->family_for_language("ja"), "M PLUS Rounded 1c");
  // Korean has no kept default, so the set's own family is used.
  EXPECT_EQ(context->family_for_language("ko"), "Noto Sans KR");

  // Without `defaults` nothing changes.
  auto bad = call("set_font_preferences", R"({"preferences":{"added":[]}})");
  EXPECT_TRUE((bad.kind == shell::IpcReply::Kind::Error));
  EXPECT_EQ(call("get_font_preferences", "{}").text, cleaned);

  // A settings file that cannot be written (its folder is read-only: the file is replaced, not
  // written in place) fails the call, yet the new record is in force.
  if (::geteuid() != 0) {
    ::chmod(settings.c_str(), 0400);
    ::chmod(settings_folder.c_str(), 0500);
    // The chmod is skipped when running as root, since root ignores these permissions.
    auto failed = call("set_font_preferences", R"({"preferences":{"added":[],"defaults":{}}})");
    EXPECT_TRUE((failed.kind == shell::IpcReply::Kind::Error));
    EXPECT_EQ(call("get_font_preferences", "{}").text, R"({"added":[],"defaults":{}})");
    // The emptied defaults are already in force, so Japanese falls back to the set's family even
    // though the save failed.
    EXPECT_EQ(context->family_for_language("ja"), "Noto Sans JP");
    // The file still holds the previous record.
    EXPECT_EQ(test::run("jq -c .fonts '" + settings.string() + "'"), cleaned + "\n");
    ::chmod(settings_folder.c_str(), 0700);
    ::chmod(settings.c_str(), 0600);
  }
}

TEST_F(FontCommands, FontListAndDownloadThroughTheCommands) {
  const auto list = [&] {
    auto r = call("get_fonts", "{}");
    EXPECT_FALSE((r.kind == shell::IpcReply::Kind::Error)) << r.text;
    return nlohmann::json::parse(r.text);
  };
  auto before = list();
  const lf::SetFamily& patrick = *lf::find_by_name(*lf::built_in_font_set(), "Patrick Hand");
  const auto family_json = [&](const nlohmann::json& j, std::string_view name) {
    for (const auto& f : j) {
      if (f["name"] == name) return f;
    }
    return nlohmann::json();
  };
  EXPECT_EQ(family_json(before, "Playpen Sans")["sources"][0], "bundled");
  EXPECT_EQ(family_json(before, "Patrick Hand")["sources"][0], "available");
  // Before downloading, nothing of Patrick Hand is registered, so it is Available with missing
  // bytes.
  EXPECT_EQ(family_json(before, "Patrick Hand")["download_bytes"], patrick.faces[0].bytes);

  // The loopback server serves each face of the family from the test fonts folder.
  for (const lf::SetFace& f : patrick.faces) server.serve(f.file, fs::path(LURAFE_FONT_FACES) / "catalogue" / f.file);
  const std::uint32_t progress = 7;
  // "__CHANNEL__:7" is resolved by the harness to hub channel 7, which is read back below.
  auto r = call("download_font", R"({"family":"patrick hand","onProgress":"__CHANNEL__:7"})");
  ASSERT_FALSE((r.kind == shell::IpcReply::Kind::Error)) << r.text;
  const auto records = hub->on(progress);
  ASSERT_FALSE(records.empty());
  // The last progress record reports received equal to total for the face.
  const auto last = nlohmann::json::parse(records.back());
  EXPECT_EQ(last, nlohmann::json::parse(fmt::format(R"({{"family":"patrick hand","file":"{}","received":{},"total":{}}})",
                                                    patrick.faces[0].file, patrick.faces[0].bytes,
                                                    patrick.faces[0].bytes)));
  auto after = list();
  // After the download the faces are registered, so the list shows the family as Downloaded with
  // nothing missing.
  EXPECT_EQ(family_json(after, "Patrick Hand")["sources"][0], "downloaded");
  EXPECT_EQ(family_json(after, "Patrick Hand")["download_bytes"], 0);

  auto missing = call("download_font", R"({"family":"Nope","onProgress":"__CHANNEL__:7"})");
  ASSERT_TRUE((missing.kind == shell::IpcReply::Kind::Error));
  // An unknown family fails with the name as given.
  EXPECT_EQ(missing.text, "Nope is not a font of Lurafe's set");
}

TEST_F(FontCommands, ProvisioningFetchesTheLanguagesFamilyOnly) {
  // English: a carried family, nothing fetched; a chosen computer family: nothing either.
  ASSERT_TRUE(rt.block_on(fonts::ensure_language_family(app, "en")));
  context->set_font_preferences(wire::FontPreferences{{}, {{"ko", "DejaVu Sans"}}});
  ASSERT_TRUE(rt.block_on(fonts::ensure_language_family(app, "ko")));
  // English uses a carried family, and Korean's chosen family is outside the set, so the server
  // received no request.
  EXPECT_TRUE(server.requests().empty());
  // Korean by the set's own family: its faces come from the catalogue.
  context->set_font_preferences({});
  for (const lf::SetFace& f : lf::find_by_name(*lf::built_in_font_set(), "Noto Sans KR")->faces)
    server.serve(f.file, fs::path(LURAFE_FONT_FACES) / "catalogue" / f.file);
  ASSERT_TRUE(rt.block_on(fonts::ensure_language_family(app, "ko")));
  // Clearing the preferences brings back Noto Sans KR, whose faces are fetched.
  EXPECT_EQ(server.requests().size(), 2u);

  // Without a fonts folder, a carried family's language still goes on.
  canvas->set_font_system(std::make_shared<lf::FontSystem>(lf::built_in_font_set(), std::nullopt));
  EXPECT_TRUE(rt.block_on(fonts::ensure_language_family(app, "en")));
  // Japanese's family must be fetched, so the missing folder now fails the call.
  auto ja = rt.block_on(fonts::ensure_language_family(app, "ja"));
  ASSERT_FALSE(ja);
  EXPECT_EQ(ja.error().to_string(), "this computer has no folder for Lurafe's fonts");
}

// preview_text trims the text and joins its words with single spaces; absent or all-white-space
// text gives the family name.
TEST(FontPreviewText, WordsJoinedBySingleSpacesElseTheFamilyName) {
  const struct {
    std::optional<std::string> text;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Playpen sans"},
      {"", "Playpen sans"},
      {" \t\r\n\v\f", "Playpen sans"},
      {"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8\xC2\x85", "Playpen sans"},  // ideographic space, NBSP, LS, NEL
      {"Hello", "Hello"},
      {"  two\t\twords \n", "two words"},
      {"a\xE3\x80\x80" "b\xE2\x80\xA9" "c\xC2\xA0" "d", "a b c d"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E"},
      {"x\xE2\x80\x8By", "x\xE2\x80\x8By"},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(render::preview::preview_text(c.text, "Playpen sans"), c.expected);
  }
}

// The preview command over the built-in font set (no service context needed).
struct FontPreview : testing::CommandTest {
  storage::testing::TempDir fonts_dir;
  // The same font system is kept in a member so its prepared() state can be checked.
  std::shared_ptr<lf::FontSystem> system =
      std::make_shared<lf::FontSystem>(lf::built_in_font_set(), fonts_dir.path() / "fonts");
  FontPreview() {
    register_fonts_commands(table);
    canvas->set_font_system(system);
  }

  struct Picture {
    std::string info;  // "<width> x <height> alpha" as webpinfo reads it, or its complaint
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // as dwebp decodes it
  };
  // Reads the reply's bytes with the WebP tools (independent of our codec).
  Picture read(const Bytes& webp) {
    Picture out;
    const fs::path file = fonts_dir.path() / "preview.webp";
    const fs::path pam = fonts_dir.path() / "preview.pam";
    test::write_all(file, std::vector<std::uint8_t>(webp.data(), webp.data() + webp.size()));
    int status = -1;
    const std::string info = test::run("webpinfo '" + file.string() + "' 2>&1", &status);
    if (status != 0 || info.find("No error detected.") == std::string::npos) {
      out.info = "webpinfo: " + info;
      return out;
    }
    // Counts as "lossy alpha" only when the header shows an ALPH chunk and a lossy format
    // together.
    const bool alpha = info.find("Chunk ALPH") != std::string::npos && info.find("Format: Lossy") != std::string::npos;
    const auto at = info.find("Canvas size ");
    // The message treats a missing "Canvas size" line as the lack of an extended header.
    if (at == std::string::npos) {
      out.info = "no extended header: " + info;
      return out;
    }
    std::sscanf(info.c_str() + at, "Canvas size %u x %u", &out.width, &out.height);
    out.info = fmt::format("{} x {}{}", out.width, out.height, alpha ? " lossy alpha" : "");
    EXPECT_EQ(test::run("dwebp -quiet -pam '" + file.string() + "' -o '" + pam.string() + "' 2>&1 && echo ok"), "ok\n");
    std::ifstream in(pam, std::ios::binary);
    std::string line;
    // Skips the PAM text header up to its ENDHDR line; the binary pixels follow.
    while (std::getline(in, line) && line != "ENDHDR") {
    }
    // Assumes four bytes per pixel. The gcount check below shows whether dwebp wrote exactly width
    // × height RGBA bytes.
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    in.read(reinterpret_cast<char*>(out.rgba.data()), static_cast<std::streamsize>(out.rgba.size()));
    EXPECT_EQ(static_cast<std::size_t>(in.gcount()), out.rgba.size());
    return out;
  }
};

TEST_F(FontPreview, RawWebpNinetySixHighForSetInstalledAndFallbackFamilies) {
  const struct {
    const char* body;
  } cases[] = {
      {R"({"familyName":"Playpen Sans","text":"Hello preview"})"},       // a carried family of the set
      {R"({"familyName":"Playpen Sans","text":"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"})"},  // drawn by fallback
      {R"({"familyName":"DejaVu Sans","text":null})"},                    // the family's own name
  };
  std::vector<std::uint32_t> widths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call("get_font_preview", c.body);
    EXPECT_TRUE((r.kind == shell::IpcReply::Kind::Bytes)) << r.text;
    if (r.kind != shell::IpcReply::Kind::Bytes) continue;
    // The RIFF tag at bytes 0–4 and the WEBP tag at bytes 8–12 need at least 12 bytes.
    ASSERT_GT(r.bytes.size(), 12u);
    EXPECT_EQ(r.bytes.as_string_view().substr(0, 4), "RIFF");
    EXPECT_EQ(r.bytes.as_string_view().substr(8, 4), "WEBP");
    const Picture p = read(r.bytes);
    // Every case must come out 96 pixels high with lossy alpha.
    ASSERT_EQ(p.info, fmt::format("{} x 96 lossy alpha", p.width));
    widths.push_back(p.width);
    // Black glyphs on a transparent ground: the corners are clear, some pixels opaque, those dark.
    std::size_t opaque = 0, clear = 0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      if (p.rgba[i + 3] == 255) {
        ++opaque;
        // Opaque pixels must be dark, with no channel above 40.
        EXPECT_LE(std::max({p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]}), 40) << "pixel " << i / 4;
      } else if (p.rgba[i + 3] == 0) {
        ++clear;
      }
    }
    // More than 2% of the pixels must be opaque and more than a third clear; the first and last
    // pixels must be transparent.
    EXPECT_GT(opaque, p.rgba.size() / 4 / 50);
    EXPECT_GT(clear, p.rgba.size() / 4 / 3);
    EXPECT_EQ(p.rgba[3], 0);
    EXPECT_EQ(p.rgba[p.rgba.size() - 1], 0);
  }
  // Text 96 pixels high is several times wider than high.
  for (std::uint32_t w : widths) EXPECT_GT(w, 200u);
}

TEST_F(FontPreview, FailuresAndTheOrderOfTheSteps) {
  // The build count is read first so that the builds made by this test alone can be counted.
  const std::uint64_t builds = lf::FontRegistry::builds_started();
  // Arguments are read first: a bad call loads nothing.
  const struct {
    const char* body;
    std::string expected;
  } frame_errors[] = {
      {R"({})", "invalid args `familyName` for command `get_font_preview`: command get_font_preview missing required key familyName"},
      {R"({"familyName":null})", "invalid args `familyName` for command `get_font_preview`: invalid type: null, expected a string"},
      {R"({"familyName":3})", ""},
      {R"({"familyName":"Playpen Sans","text":["a"]})", ""},
  };
  for (const auto& c : frame_errors) {
    SCOPED_TRACE(c.body);
    auto r = call("get_font_preview", c.body);
    ASSERT_TRUE((r.kind == shell::IpcReply::Kind::Error));
    // An empty expected text means only the "invalid args `" prefix is checked.
    if (!c.expected.empty()) {
      EXPECT_EQ(r.text, c.expected);
    }
    EXPECT_TRUE(r.text.starts_with("invalid args `")) << r.text;
  }
  // Failed argument checks leave the font system unprepared and start no registry build.
  EXPECT_FALSE(system->prepared());
  EXPECT_EQ(lf::FontRegistry::builds_started(), builds);

  // The registry is loaded once, then the family resolved: an unknown one stops there, with the name as
  // given.
  auto unknown = call("get_font_preview", R"({"familyName":"No Such  Family","text":"x"})");
  ASSERT_TRUE((unknown.kind == shell::IpcReply::Kind::Error));
  EXPECT_EQ(unknown.text, "font resource operation failed: no font found for family No Such  Family");
  // Resolving the family requires the registry, so even a failed resolve prepares the system.
  EXPECT_TRUE(system->prepared());
  auto blank = call("get_font_preview", R"({"familyName":"","text":"x"})");
  EXPECT_EQ(blank.text, "font resource operation failed: no font found for family ");
  auto fine = call("get_font_preview", R"({"familyName":"DejaVu Sans","text":"ok"})");
  EXPECT_TRUE((fine.kind == shell::IpcReply::Kind::Bytes)) << fine.text;
  // The unknown, blank and valid calls share a single registry build.
  EXPECT_EQ(lf::FontRegistry::builds_started(), builds + 1);
}

// Rendering failures keep their chain inside the font resource failure; a picture too wide for WebP fails
// before anything is drawn.
TEST(FontPreviewRaster, TooWideAndRendererFailures) {
  raster::VectorScene scene;
  bool drawn = false;
  const render::preview::SceneRenderer counting = [&](const raster::VectorScene& s, std::uint32_t w, std::uint32_t h) {
    drawn = true;
    return render::preview::direct_renderer()(s, w, h);
  };
  // A width of 16384 is rejected before the renderer runs, so `drawn` stays false.
  auto wide = render::preview::rasterize_font_preview(scene, 16384, counting);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().to_string(),
            "failed to rasterize the font preview: the preview is 16384 pixels wide and WebP holds at most 16383");
  EXPECT_FALSE(drawn);
  // 16383 is the largest width accepted.
  auto edge = render::preview::rasterize_font_preview(scene, 16383, counting);
  EXPECT_TRUE(edge) << edge.error().to_string();
  EXPECT_TRUE(drawn);

  const render::preview::SceneRenderer broken = [](const raster::VectorScene&, std::uint32_t, std::uint32_t)
      -> Result<raster::RgbaImage, Error> { return unexpected(Error("the device is lost")); };
  auto failed = render::preview::rasterize_font_preview(scene, 10, broken);
  ASSERT_FALSE(failed);
  // Wrapping the error in font_resource keeps the chain: the renderer's message ends the text.
  EXPECT_EQ(render::RendererError::font_resource(failed.error()).to_error().to_string(),
            "font resource operation failed: failed to rasterize the font preview: the device is lost");
}

// Before the start-up task has installed the service context.
struct FontCommandsBeforeTheContext : testing::CommandTest {
  storage::testing::TempDir fonts_dir;
  FontCommandsBeforeTheContext() {
    register_fonts_commands(table);
    canvas->set_font_system(std::make_shared<lf::FontSystem>(lf::built_in_font_set(), fonts_dir.path() / "fonts"));
  }
};

TEST_F(FontCommandsBeforeTheContext, CommandsWaitForTheAccountProvisioningUsesTheBuiltInFamilies) {
  // Both commands need the account state, so they fail here.
  for (const char* name : {"get_fonts", "get_font_preferences"}) {
    SCOPED_TRACE(name);
    auto r = call(name, "{}");
    EXPECT_TRUE((r.kind == shell::IpcReply::Kind::Error)) << r.text;
  }
  // get_installed_fonts needs only the desktop state.
  EXPECT_TRUE((call("get_installed_fonts", "{}").kind != shell::IpcReply::Kind::Error));
  // The built-in set's family: carried for English; Korean's is fetched, and there is no client here.
  EXPECT_TRUE(rt.block_on(fonts::ensure_language_family(app, "en")));
  // Without an account, Korean falls back to the built-in Noto Sans KR, whose faces must be
  // fetched. No client is available, so the error names its first face file.
  auto ko = rt.block_on(fonts::ensure_language_family(app, "ko"));
  ASSERT_FALSE(ko);
  EXPECT_EQ(ko.error().to_string(), fmt::format("could not download {}: the translation service's client could not be made",
                                                lf::find_by_name(*lf::built_in_font_set(), "Noto Sans KR")->faces[0].file));
}

}  // namespace
}  // namespace lurafe::app::commands
