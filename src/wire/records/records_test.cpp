// The payload records: what each reader accepts and refuses (with its reason), and the exact text
// each writer produces.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "wire/records/account.h"
#include "wire/records/canvas.h"
#include "wire/records/context.h"
#include "wire/records/editing.h"
#include "wire/records/fonts.h"
#include "wire/records/pipeline.h"
#include "wire/records/processing.h"
#include "wire/records/results.h"
#include "wire/records/settings.h"
#include "wire/translate_request.h"

namespace lurafe::wire {
namespace {

// Turns a literal JSON text into a `Json` value, so every reader case below is written as the raw
// text a decoder receives.
Json J(std::string_view text) { return Json::parse(text); }

// A hyphenated lowercase UUID; the expected writer outputs splice this same text in, so UUIDs must
// be written back in exactly this form.
const std::string kId = "0190f5a4-7b3c-7def-8123-456789abcdef";
// The parse result is dereferenced unchecked, so `kId` must stay a valid UUID text.
const record::EntityId kEntity(*parse_uuid(kId));

// One reader case: the JSON text, and the failure reason ("" when it must decode).
struct Case {
  // Raw JSON text handed to `J`.
  std::string json;
  // Must match the decoder's error text exactly, character for character.
  std::string reason;
};

// Decodes each case as `T`; an empty reason means the value must decode, and any other reason is
// compared with the error text.
template <class T>
void check_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto r = decode<T>(J(c.json));
    if (c.reason.empty()) {
      // The error is streamed only when decoding failed, since `r.error()` may be read only on a
      // failed result.
      EXPECT_TRUE(r.has_value()) << c.json << ": " << (r ? "" : r.error());
    } else {
      // ASSERT stops the test on an unexpected success, so the next line never reads `error()`
      // from a result that holds a value.
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error(), c.reason) << c.json;
    }
  }
}

// `Story` fills absent keys with defaults, and only `glossary` may be null. The array form is
// positional with up to eight elements (nine is refused), and a top-level value that is neither
// map nor array is refused.
TEST(ContextRecords, ReadWithDefaults) {
  check_cases<Story>({
      {"{}", ""},
      {R"({"glossary":null})", ""},
      {R"({"tone":null})", "invalid type: null, expected a string"},
      {R"({"series":3})", "invalid type: integer `3`, expected a string"},
      {R"({"characters":{}})", "invalid type: map, expected a sequence"},
      {R"(["a","b","c","d","e","f",[],null])", ""},
      {R"(["a","b","c","d","e","f",[],null,1])", "invalid length 9, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Story"},
      {"\"x\"", "invalid type: string \"x\", expected struct Story"},
  });
  // An empty object yields the default-constructed record.
  const Story empty = *decode<Story>(J("{}"));
  EXPECT_EQ(empty, Story{});
  EXPECT_FALSE(empty.glossary.has_value());
  // An empty glossary text stays present, as distinct from an absent one, so `""` and `null` are
  // not the same here.
  EXPECT_EQ(decode<Story>(J(R"({"glossary":""})"))->glossary, std::optional<std::string>(""));
  // Keys the record does not have are skipped and not written back; the incoming order does not matter.
  const Story s = *decode<Story>(J(R"({"later":{"deep":[1]},"glossary":"g1","series":"S","characters":[["Aki"]]})"));
  // `characters` here uses the array form of `Character`, giving only the name.
  EXPECT_EQ(s.series, "S");
  ASSERT_EQ(s.characters.size(), 1u);
  // The six unsent fields of the character are left empty.
  EXPECT_EQ(s.characters[0], (Character{"Aki", "", "", "", "", "", ""}));
  // Keys come out in record order, with `glossary` last, whatever order they came in, and the
  // unknown `later` key is dropped.
  EXPECT_EQ(to_json_text(s),
            R"({"series":"S","genre":"","setting":"","background":"","tone":"","honorifics":"",)"
            R"("characters":[{"name":"Aki","reading":"","translation":"","called":"","pronouns":"","role":"","speech":""}],)"
            R"("glossary":"g1"})");
  // One positional element is enough, and eight is one too many for a character's seven fields.
  check_cases<Character>({{R"(["a"])", ""}, {R"(["1","2","3","4","5","6","7","8"])", "invalid length 8, expected fewer elements in array"}});

  // The missing `name`, languages, `target` and `note` all default to empty text, and the writer
  // still emits them.
  const Glossary g = *decode<Glossary>(J(R"({"id":"g1","terms":[{"source":"先輩","kind":"honorific"}]})"));
  EXPECT_EQ(g.source_lang, "");
  EXPECT_EQ(g.terms.at(0).kind, "honorific");
  EXPECT_EQ(to_json_text(g), R"({"id":"g1","name":"","source_lang":"","target_lang":"","terms":[{"source":"先輩","target":"","kind":"honorific","note":""}]})");
  // A default `Story` writes its absent glossary as `null`, unlike its other empty fields, which
  // are written as `""`.
  const ProjectContextView view{Story{}, "notes", ContextSize{1, 2, 3, 4, 10, 4000}};
  EXPECT_EQ(to_json_text(view),
            R"({"story":{"series":"","genre":"","setting":"","background":"","tone":"","honorifics":"","characters":[],"glossary":null},)"
            R"("notes":"notes","size":{"story":1,"characters":2,"glossary":3,"notes":4,"total":10,"limit":4000}})");
}

// `Point` reads `[x,y]` or an object whose unknown keys are ignored. An integer is accepted as
// f64, but a numeric string is not.
TEST(EditingRecords, PointsBrushesAndFrames) {
  check_cases<Point>({
      {"[3,4.5]", ""},
      {R"({"x":1,"y":2,"z":{"a":[1,2]}})", ""},
      {R"({"x":1})", "missing field `y`"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Point"},
      {R"({"x":"1","y":2})", "invalid type: string \"1\", expected f64"},
      // Every present key is read before a missing one is reported.
      {R"({"y":"2"})", "invalid type: string \"2\", expected f64"},
  });
  // The integer 3 reads as 3.0.
  EXPECT_EQ(*decode<Point>(J("[3,4.5]")), (Point{3, 4.5}));

  // The brush reads the same from the keyed form and from the positional form.
  const PaintBrush brush{12, {255, 0, 0, 255}};
  EXPECT_EQ(*decode<PaintBrush>(J(R"({"diameter":12,"color":[255,0,0,255]})")), brush);
  EXPECT_EQ(*decode<PaintBrush>(J("[12,[255,0,0,255]]")), brush);
  // A fractional diameter is kept, so the diameter is a float field.
  EXPECT_EQ(decode<PaintBrush>(J(R"({"diameter":12.5,"color":[0,0,0,0]})"))->diameter, 12.5f);
  // Each colour must be exactly four integers from 0 to 255. Too few and too many give different
  // messages, and 255.0 is refused as a float even though its value fits.
  check_cases<PaintBrush>({
      {R"({"diameter":1,"color":[1,2,3]})", "invalid length 3, expected an array of length 4"},
      {R"({"diameter":1,"color":[1,2,3,4,5]})", "invalid length 5, expected fewer elements in array"},
      {R"({"diameter":1,"color":[256,0,0,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"diameter":1,"color":[-1,0,0,0]})", "invalid value: integer `-1`, expected u8"},
      {R"({"diameter":1,"color":[255.0,0,0,0]})", "invalid type: floating point `255`, expected u8"},
      {R"({"diameter":1,"color":"red"})", "invalid type: string \"red\", expected an array of length 4"},
      {R"({"diameter":1,"color":null})", "invalid type: null, expected an array of length 4"},
      {R"({"diameter":1})", "missing field `color`"},
      {R"({})", "missing field `diameter`"},
      {"[12]", "invalid length 1, expected struct PaintBrush with 2 elements"},
  });

  // Positional order is x, y, width, height, angle_degrees, and a negative width is accepted as
  // read.
  EXPECT_EQ(*decode<Frame>(J("[1,2,-3,4,5]")), (Frame{1, 2, -3, 4, 5}));
  // Every one of the five fields is required, in either form.
  check_cases<Frame>({{"[1,2,3,4]", "invalid length 4, expected struct Frame with 5 elements"},
                      {R"({"x":1,"y":2,"width":3,"height":4})", "missing field `angle_degrees`"}});
  // Beyond the single-precision range: infinite from 1e39, FLT_MAX for a value that rounds to it.
  const Frame big = *decode<Frame>(J("[1e39,-1e39,3.4028235e38,1e-50,0]"));
  EXPECT_EQ(big.x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(big.y, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(big.width, std::numeric_limits<float>::max());
  // 1e-50 is below the smallest single-precision subnormal, so it reads as zero and is not
  // refused.
  EXPECT_EQ(big.height, 0.0f);

  // `element` must be a UUID string. A number is refused by type, and a malformed string fails
  // with the UUID parser's message, which quotes the input.
  check_cases<TransformFrame>({
      {R"({"element":")" "0190f5a4-7b3c-7def-8123-456789abcdef" R"(","frame":[1,2,3,4,5]})", ""},
      {R"({"element":5,"frame":[1,2,3,4,5]})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"element":"nope","frame":[1,2,3,4,5]})",
       "UUID parsing failed: invalid UUID text \"nope\": expected 32 hexadecimal digits, optionally grouped "
       "8-4-4-4-12 by hyphens, in braces or after \"urn:uuid:\""},
  });
}

// `auto_fit` is the one required field of `Typography`; every other field is optional.
TEST(EditingRecords, Typography) {
  const Typography only_fit = *decode<Typography>(J(R"({"auto_fit":true})"));
  // The designated initializer leaves every other member at its default, so equality proves
  // nothing else was set.
  EXPECT_EQ(only_fit, (Typography{.auto_fit = true}));
  // The twelve positional slots are preferred_font, font_weight, font_style, size, auto_fit,
  // color, stroke_color, stroke_width, alignment, writing_mode, line_height and letter_spacing.
  const Typography full = *decode<Typography>(J(
      R"(["Noto",700,"italic",12.5,false,[1,2,3,4],null,2,"Center","Vertical",1.2,null])"));
  EXPECT_EQ(full.font_weight, 700);
  EXPECT_EQ(full.font_style, FontStyle::Italic);
  EXPECT_EQ(full.alignment, TextAlignment::Center);
  EXPECT_EQ(full.writing_mode, WritingMode::Vertical);
  // The integer stroke width 2 is written as `2.0`, and absent optionals as `null`.
  EXPECT_EQ(to_json_text(full),
            R"({"preferred_font":"Noto","font_weight":700,"font_style":"italic","size":12.5,"auto_fit":false,)"
            R"("color":[1,2,3,4],"stroke_color":null,"stroke_width":2.0,"alignment":"Center","writing_mode":"Vertical",)"
            R"("line_height":1.2,"letter_spacing":null})");
  // The written text decodes back to an equal record.
  EXPECT_EQ(*decode<Typography>(J(to_json_text(full))), full);
  // Only snake_case keys are read: `fontStyle` is skipped as unknown, so `font_style` stays empty
  // rather than failing.
  EXPECT_FALSE(decode<Typography>(J(R"({"auto_fit":true,"fontStyle":"italic"})"))->font_style.has_value());
  // Variant names are case-sensitive, with lowercase for font styles and capitalised for alignment
  // and writing mode. A font style may also be a map with exactly one key. `font_weight` is a u16
  // (0 to 65535), so fractions and negatives fail. Twelve nulls fail only because slot five,
  // auto_fit, is null.
  check_cases<Typography>({
      {"{}", "missing field `auto_fit`"},
      {R"({"autoFit":true})", "missing field `auto_fit`"},
      {R"({"auto_fit":null})", "invalid type: null, expected a boolean"},
      {R"({"auto_fit":true,"font_style":{"italic":null}})", ""},
      {R"({"auto_fit":true,"font_style":"Italic"})", "unknown variant `Italic`, expected one of `normal`, `italic` or `oblique`"},
      {R"({"auto_fit":true,"alignment":"center"})",
       "unknown variant `center`, expected one of `Start`, `Center`, `End` or `Justify`"},
      {R"({"auto_fit":true,"writing_mode":"vertical"})", "unknown variant `vertical`, expected one of `Horizontal` or `Vertical`"},
      {R"({"auto_fit":true,"font_style":{}})", "invalid value: map, expected map with a single key"},
      {R"({"auto_fit":true,"font_style":{"italic":null,"normal":null}})", "invalid value: map, expected map with a single key"},
      {R"({"auto_fit":true,"font_style":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"auto_fit":true,"font_weight":700})", ""},
      {R"({"auto_fit":true,"font_weight":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"auto_fit":true,"font_weight":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"auto_fit":true,"font_weight":700.5})", "invalid type: floating point `700.5`, expected u16"},
      {R"({"auto_fit":true,"preferred_font":1})", "invalid type: integer `1`, expected a string"},
      {R"({"auto_fit":true,"size":"12"})", "invalid type: string \"12\", expected f32"},
      {"[null,null,null,null,true,null,null,null,null,null,null]", "invalid length 11, expected struct Typography with 12 elements"},
      {"[null,null,null,null,true,null,null,null,null,null,null,null,null]", "invalid length 13, expected fewer elements in array"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null]", "invalid type: null, expected a boolean"},
  });
  // An update reads as `{layer, typography}` or as a two-element array, and the layer is required.
  check_cases<TypographyUpdate>({
      {R"({"layer":")" "0190f5a4-7b3c-7def-8123-456789abcdef" R"(","typography":{"auto_fit":false}})", ""},
      {R"(["0190f5a4-7b3c-7def-8123-456789abcdef",{"auto_fit":false}])", ""},
      {R"({"typography":{"auto_fit":false}})", "missing field `layer`"},
      {R"(["0190f5a4-7b3c-7def-8123-456789abcdef"])", "invalid length 1, expected struct TypographyUpdate with 2 elements"},
  });
}

TEST(EditingRecords, PreferencesFormatsAndSources) {
  // Both fields are required even when they are empty.
  const FontPreferences empty = *decode<FontPreferences>(J(R"({"added":[],"defaults":{}})"));
  EXPECT_EQ(empty, FontPreferences{});
  EXPECT_EQ(to_json_text(empty), R"({"added":[],"defaults":{}})");
  const FontPreferences p = *decode<FontPreferences>(J(R"([["A",""],{"zh":"B","ja":"A","xx":""}])"));
  // Defaults are written sorted by language key (ja, xx, zh), whatever their input order, and
  // empty names and values are kept.
  EXPECT_EQ(to_json_text(p), R"({"added":["A",""],"defaults":{"ja":"A","xx":"","zh":"B"}})");
  // In the array form, `defaults` must still be a map; a list of pairs is refused.
  check_cases<FontPreferences>({
      {R"({"added":[]})", "missing field `defaults`"},
      {R"({"added":[],"defaults":{"en":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"added":[1],"defaults":{}})", "invalid type: integer `1`, expected a string"},
      {R"({"added":"A","defaults":{}})", "invalid type: string \"A\", expected a sequence"},
      {R"([[],[["en","A"]]])", "invalid type: sequence, expected a map"},
      {"[[]]", "invalid length 1, expected struct FontPreferences with 2 elements"},
  });

  // A format reads from its snake_case name or from a one-key map whose value is null.
  EXPECT_EQ(*decode<ExportFormat>(J("\"long_image\"")), ExportFormat::LongImage);
  EXPECT_EQ(*decode<ExportFormat>(J(R"({"pdf":null})")), ExportFormat::Pdf);
  // Names are case-sensitive, and a non-null map value is refused as not a unit variant.
  check_cases<ExportFormat>({
      {"\"longImage\"", "unknown variant `longImage`, expected one of `png`, `psd`, `cbz`, `pdf`, `long_image` or `slices`"},
      {"\"PNG\"", "unknown variant `PNG`, expected one of `png`, `psd`, `cbz`, `pdf`, `long_image` or `slices`"},
      {R"({"png":1})", "invalid type: integer `1`, expected unit variant"},
  });

  // `files` and `folder` carry nothing, so the bare name or the null-valued map both work.
  EXPECT_EQ(decode<PageImportSource>(J("\"files\""))->kind, PageImportSource::Kind::Files);
  EXPECT_EQ(decode<PageImportSource>(J(R"({"folder":null})"))->kind, PageImportSource::Kind::Folder);
  // `dropped` needs its list of paths, and the paths keep their given order without being sorted.
  const PageImportSource dropped = *decode<PageImportSource>(J(R"({"dropped":["/b/2.png","/a/1.png"]})"));
  EXPECT_EQ(dropped.dropped, (std::vector<std::filesystem::path>{"/b/2.png", "/a/1.png"}));
  // A bare `"dropped"` lacks its paths, so it is refused, and the array form is refused for every
  // variant.
  check_cases<PageImportSource>({
      {"\"dropped\"", "invalid type: string \"dropped\", expected newtype variant"},
      {R"({"dropped":"/a.png"})", "invalid type: string \"/a.png\", expected a sequence"},
      {R"({"dropped":[1]})", "invalid type: integer `1`, expected path string"},
      {"\"Files\"", "unknown variant `Files`, expected one of `files`, `folder` or `dropped`"},
      {"[\"files\"]", "invalid type: sequence, expected string or map"},
  });
}

// `Scope` is adjacently tagged: `scope` names the variant and `value` holds its content. Key order
// does not matter, extra keys are ignored, and `[tag, content]` also works.
TEST(PipelineRecords, ScopeOperationStage) {
  // The shared UUID wrapped in quotes, ready to splice into JSON texts.
  const std::string page = "\"" + kId + "\"";
  EXPECT_EQ(*decode<Scope>(J(R"({"scope":"project"})")), Scope{ScopeProject{}});
  // For `project`, a null `value` is accepted, and the `extra` key is ignored.
  EXPECT_EQ(*decode<Scope>(J(R"({"scope":"project","value":null,"extra":{"x":1}})")), Scope{ScopeProject{}});
  EXPECT_EQ(*decode<Scope>(J(R"({"value":[)" + page + R"(],"scope":"pages"})")), Scope{ScopePages{{kEntity}}});
  EXPECT_EQ(*decode<Scope>(J(R"(["entities",[)" + page + "]]")), Scope{ScopeEntities{{kEntity}}});
  EXPECT_EQ(*decode<Scope>(J(R"({"scope":"region","value":{"page":)" + page + R"(,"bounds":[1,2,3.5,4]}})")),
            Scope{(ScopeRegion{kEntity, {1, 2, 3.5, 4}})});
  // An empty page list is accepted.
  EXPECT_EQ(*decode<Scope>(J(R"({"scope":"pages","value":[]})")), Scope{ScopePages{}});
  // `project` refuses a non-null value, and `pages` requires `value`. A region's value must be an
  // object with `page` and four-number `bounds`; its array form is refused there.
  check_cases<Scope>({
      {R"({"scope":"project","value":0})", "invalid type: integer `0`, expected unit variant Scope::Project"},
      {R"({"scope":"pages"})", "missing field `value`"},
      {R"({"value":[]})", "missing field `scope`"},
      {R"({"scope":"Pages","value":[]})", "unknown variant `Pages`, expected one of `project`, `pages`, `region` or `entities`"},
      {R"({"scope":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"(["project"])", "invalid length 1, expected adjacently tagged enum Scope"},
      {"[]", "invalid length 0, expected adjacently tagged enum Scope"},
      {R"(["project",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"scope":"region","value":[)" + std::string(page) + R"(,[1,2,3,4]]})", "invalid type: sequence, expected struct variant Scope::Region"},
      {R"({"scope":"region","value":{"page":)" + std::string(page) + R"(}})", "missing field `bounds`"},
      {R"({"scope":"region","value":{"page":)" + std::string(page) + R"(,"bounds":[1,2,3]}})",
       "invalid length 3, expected struct Bounds with 4 elements"},
      {R"({"scope":"pages","value":["x"]})",
       "UUID parsing failed: invalid UUID text \"x\": expected 32 hexadecimal digits, optionally grouped 8-4-4-4-12 by "
       "hyphens, in braces or after \"urn:uuid:\""},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Scope"},
  });

  // `Operation` keeps its tag in `operation` beside the variant's own fields, and `stages` carries
  // an ordered list.
  const Operation ocr_translation = OperationStages{{Stage::Ocr, Stage::Translation}};
  EXPECT_EQ(*decode<Operation>(J(R"({"stages":["ocr","translation"],"operation":"stages"})")), ocr_translation);
  // `full` has no fields, so even an invalid `stage` key beside it is ignored.
  EXPECT_EQ(*decode<Operation>(J(R"({"operation":"full","stage":"nonsense"})")), Operation{OperationFull{}});
  EXPECT_EQ(*decode<Operation>(J(R"(["through","ocr"])")), Operation{OperationThrough{Stage::Ocr}});
  // A stage may also be given as a one-key map with a null value.
  EXPECT_EQ(*decode<Operation>(J(R"({"operation":"only","stage":{"inpainting":null}})")), Operation{OperationOnly{Stage::Inpainting}});
  check_cases<Operation>({
      {R"({"operation":"through"})", "missing field `stage`"},
      {R"({"operation":"Through","stage":"ocr"})", "unknown variant `Through`, expected one of `full`, `through`, `only` or `stages`"},
      {R"({"operation":"through","stage":"OCR"})",
       "unknown variant `OCR`, expected one of `detection`, `ocr`, `translation` or `inpainting`"},
      {R"({"stage":"ocr"})", "missing field `operation`"},
      {R"({"operation":"stages","stages":[]})", ""},
      {R"({"operation":"stages","stages":"ocr"})", "invalid type: string \"ocr\", expected a sequence"},
  });

  // A line request scopes to just that entity and runs OCR then translation.
  const Request line = request_for_line(kEntity);
  EXPECT_EQ(line.scope, Scope{ScopeEntities{{kEntity}}});
  EXPECT_EQ(line.operation, ocr_translation);
  // A page request scopes to that one page and runs inpainting only.
  const Request page_request = request_for_page(kEntity);
  EXPECT_EQ(page_request.scope, Scope{ScopePages{{kEntity}}});
  EXPECT_EQ(page_request.operation, Operation{OperationOnly{Stage::Inpainting}});
}

// An empty canvas writes null page and revision, and its zero width and height as `size:[0,0]`.
TEST(CanvasRecords, StateAndFramesWritten) {
  CanvasState none;
  none.generation = 3;
  EXPECT_EQ(to_json_text(none), R"({"page":null,"revision":null,"generation":3,"size":[0,0],"element_frames":[],"texts":[]})");
  CanvasState shown;
  shown.page = kEntity;
  // The largest u64 revision is written digit for digit, so it never passes through a double.
  shown.revision = record::Revision(18446744073709551615ULL);
  shown.generation = 1;
  shown.width = 800;
  shown.height = 1200;
  // An infinite width is written as `null`, 2 as `2.0`, and negative zero keeps its sign as
  // `-0.0`.
  shown.element_frames.push_back({kEntity, Frame{1.5f, 2, std::numeric_limits<float>::infinity(), 100, -0.0f}});
  // An empty fallback text is written as `""`, while the unset optionals are written as `null`.
  shown.texts.push_back({kEntity, 24, true, false, "", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(to_json_text(shown),
            R"({"page":")" + kId + R"(","revision":18446744073709551615,"generation":1,"size":[800,1200],)"
            R"("element_frames":[{"element":")" + kId + R"(","frame":{"x":1.5,"y":2.0,"width":null,"height":100.0,"angle_degrees":-0.0}}],)"
            R"("texts":[{"element":")" + kId + R"(","font_size":24.0,"vertical":true,"overflow":false,)"
            R"("fallback_characters":"","fallback_family":null,"missing_font":null,"missing_drawn":null}]})");
  // A written frame reads back unchanged (100 as 100.0).
  const Frame f{0.1f, 100, 3.4028235e38f, 1e-45f, 359.99f};
  // Both the float maximum and the smallest subnormal survive the round trip, so the writer emits
  // enough digits for a float to read back exactly.
  EXPECT_EQ(*decode<Frame>(J(to_json_text(f))), f);

  // A generation reads only from a non-negative JSON integer.
  EXPECT_EQ(decode<CanvasGeneration>(J("7"))->value, 7u);
  for (const char* bad : {"7.0", "-1", "\"7\"", "null"}) EXPECT_FALSE(decode<CanvasGeneration>(J(bad))) << bad;
  // A revision refuses `1e3` even though its value is whole, so only integer tokens count.
  for (const char* bad : {"1.5", "-1", "1e3"}) EXPECT_FALSE(decode<record::Revision>(J(bad))) << bad;
  EXPECT_EQ(decode<record::Revision>(J("18446744073709551615"))->value(), 18446744073709551615ULL);
}

TEST(ResultRecords, Written) {
  // The map's entries come out sorted by key, not in construction order.
  EXPECT_EQ(to_json_text(FontPreferences{{}, {{"zh", "B"}, {"ja", "A"}}}), R"({"added":[],"defaults":{"ja":"A","zh":"B"}})");
  EXPECT_EQ(to_json_text(ScriptSummary{"s.txt", "markers", false, 3, 10, 40, 2, {}, 0}),
            R"({"file":"s.txt","format":"markers","no_pages":false,"pages":3,"total":10,"lines":40,"sound_effects":2,"missing":[],"unmatched":0})");
  EXPECT_EQ(to_json_text(StartupState{}),
            R"({"jobs":[],"canvas":{"page":null,"revision":null,"generation":0,"size":[0,0],"element_frames":[],"texts":[]}})");
  // An absent optional result writes as bare `null`.
  EXPECT_EQ(to_json_text(std::optional<CanvasPagePreparation>{}), "null");
  // The page text is inserted verbatim, not quoted as a string.
  EXPECT_EQ(to_json_text(CanvasPagePreparation{record::Revision(4), R"({"id":"p"})"}), R"({"revision":4,"page":{"id":"p"}})");
  EXPECT_EQ(to_json_text(PageSelection{"{}", "[]"}), R"({"project":{},"page":[]})");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so exact output shows `bytes` is
  // written as an integer.
  EXPECT_EQ(to_json_text(ImportPreview{"a.cbz", "a", 1, 9007199254740993ULL, {{"1.png", 800, 1200}}}),
            R"({"label":"a.cbz","name":"a","pages":1,"bytes":9007199254740993,"images":[{"name":"1.png","width":800,"height":1200}]})");
  EXPECT_EQ(to_json_text(LayerCommit{record::Revision(5), kEntity}), R"({"revision":5,"layer":")" + kId + "\"}");
  EXPECT_EQ(to_json_text(FontDownload{"Noto", "a.ttf", 10, 20}), R"({"family":"Noto","file":"a.ttf","received":10,"total":20})");
  EXPECT_EQ(to_json_text(WebtoonPreview{2, {1.5, 0.75}, false}), R"({"pages":2,"ratios":[1.5,0.75],"gutter":false})");
  // `done` may exceed `total`, and no ratio is derived: 3 of 0 is written as given.
  EXPECT_EQ(to_json_text(TaskProgress{"a.cbz", 3, 0, true}), R"({"label":"a.cbz","done":3,"total":0,"writing":true})");

  // Only the id, state, one note and the block counts are set, so the rest prove what defaults
  // write.
  Job job;
  job.id = JobId{kEntity.bytes()};
  job.state = JobState::Stopped;
  job.notes.push_back({kEntity, std::nullopt, "no_text", std::nullopt});
  job.blocks = BlockProgress{1, 2};
  // Every key is written in declaration order. The state name is lowercase, empty lists are `[]`
  // and unset optionals are `null`.
  EXPECT_EQ(to_json_text(job),
            R"({"id":")" + kId + R"(","state":"stopped","completed":0,"total":0,"page":null,"stage":null,"model":null,)"
            R"("pages":[],"error":null,"blocked":[],"over":[],"failed":[],"changes":0,)"
            R"("notes":[{"page":")" + kId + R"(","line":null,"reason":"no_text","detail":null}],"blocks":{"done":1,"total":2},"follows":null})");
  // A job may name itself in `follows`; the writer does not check this.
  job.stage = Stage::Ocr;
  job.follows = job.id;
  // Only substrings are checked here, since the full text is fixed above.
  const std::string with_stage = to_json_text(job);
  EXPECT_NE(with_stage.find(R"("stage":"ocr")"), std::string::npos);
  EXPECT_NE(with_stage.find(R"("follows":")" + kId + "\"}"), std::string::npos);
  // A `JobId` writes as a bare UUID string, not as an object.
  EXPECT_EQ(to_json_text(JobId{kEntity.bytes()}), "\"" + kId + "\"");
  // The same string reads back to the identical UUID bytes.
  EXPECT_EQ(decode<JobId>(J("\"" + kId + "\""))->value, kEntity.bytes());
}

// Only the name, sources, faces and role are set; the rest show how default metadata writes.
TEST(FontRecords, Written) {
  FontFamily f;
  f.name = "Noto Sans";
  f.sources = {FontSource::Bundled, FontSource::Computer};
  f.faces.push_back({"NotoSans-Black", 950, std::nullopt, FontStyle::Oblique});
  f.faces.push_back({"NotoSans-Var", 400, FontRange{100, 900}, FontStyle::Normal});
  f.role = "sans";
  // Unset metadata writes nulls and empty lists. A face without a weight range writes `null`, and
  // a range writes as `{minimum, maximum}`.
  EXPECT_EQ(to_json_text(f),
            R"({"name":"Noto Sans","aliases":[],"metadata":{"primary_script":null,"scripts":[],"languages":[],"category":null,)"
            R"("classifications":[],"use_cases":[]},"sources":["bundled","computer"],)"
            R"("faces":[{"postscript_name":"NotoSans-Black","weight":950,"weight_range":null,"style":"oblique"},)"
            R"({"postscript_name":"NotoSans-Var","weight":400,"weight_range":{"minimum":100,"maximum":900},"style":"normal"}],)"
            R"("role":"sans","download_bytes":0})");
  EXPECT_EQ(to_json_text(InstalledFont{"A", {"ja", "en"}}), R"({"name":"A","languages":["ja","en"]})");
  EXPECT_EQ(to_json_text(PageBlock{kEntity, {0, 0, 0, 0}, "text", true}),
            R"({"region":")" + kId + R"(","area":[0,0,0,0],"source":"text","retouched":true})");
  // NaN cannot be written as a JSON number, so it becomes `null`.
  EXPECT_EQ(to_json_text(std::vector<Point>{{std::nan(""), 2}}), R"([{"x":null,"y":2.0}])");
}

TEST(SettingsRecords, WrittenAndReplyKeys) {
  // `en` sorts before `zh-Hans`, so the defaults are reordered.
  EXPECT_EQ(to_json_text(SavedSettings{true, 4, std::nullopt, {{"X"}, {{"zh-Hans", "B"}, {"en", "A"}}}}),
            R"({"keep_sound_effects":true,"concurrency":4,"default_model":null,"fonts":{"added":["X"],"defaults":{"en":"A","zh-Hans":"B"}}})");
  // Only these exact camelCase names map to their keys.
  EXPECT_EQ(page_registration_key("pageId"), PageRegistrationKey::PageId);
  EXPECT_EQ(page_registration_key("charged"), PageRegistrationKey::Charged);
  EXPECT_EQ(page_registration_key("credits"), PageRegistrationKey::Credits);
  EXPECT_EQ(page_registration_key("expiresAt"), PageRegistrationKey::ExpiresAt);
  // Any other name, including snake_case or differently cased spellings, falls back to `Ticket`.
  for (const char* other : {"ticket", "url", "page_id", "PageId", "expires_at"})
    EXPECT_EQ(page_registration_key(other), PageRegistrationKey::Ticket) << other;
}

TEST(AccountRecords, Written) {
  // Unset optionals write as `null`, and an unsigned-in account shows `false`.
  EXPECT_EQ(to_json_text(LurafeAccount{}), R"({"signed_in":false,"email":null,"credits":null,"base_only_credits":null,"device":null})");
  // A NaN credit figure writes as `null`, just like an absent one.
  const LurafeAccount a{true, "a@b.c", 12.3, std::nan(""), "desk"};
  EXPECT_EQ(to_json_text(a), R"({"signed_in":true,"email":"a@b.c","credits":12.3,"base_only_credits":null,"device":"desk"})");
  // The integer prices are written as `2.0` and `1.0`, and a NaN `line_price` as `null`.
  EXPECT_EQ(to_json_text(TranslationModels{{{"m1", 2, 1, std::nan(""), true}}, "m1", std::nullopt}),
            R"({"models":[{"id":"m1","read_page_price":2.0,"page_price":1.0,"line_price":null,"base":true}],"default":"m1","reader_default":null})");
  // The default model name is empty text, written as `""`, not `null`.
  EXPECT_EQ(to_json_text(TranslationModels{}), R"({"models":[],"default":"","reader_default":null})");
  EXPECT_EQ(to_json_text(ServiceStatus{"ok", std::nullopt}), R"({"imaging":"ok","since":null})");
  EXPECT_EQ(to_json_text(ConcurrencySetting{4, 16, std::nullopt}), R"({"requests":4,"max":16,"server_limit":null})");
  // Each sign-in event writes a `type` tag with its own fields beside it in the same object.
  EXPECT_EQ(to_json_text(SignInEvent{SignInCode{"AB-CD", "https://x"}}), R"({"type":"code","user_code":"AB-CD","url":"https://x"})");
  EXPECT_EQ(to_json_text(SignInEvent{SignInSignedIn{LurafeAccount{}}}),
            R"({"type":"signed_in","account":{"signed_in":false,"email":null,"credits":null,"base_only_credits":null,"device":null}})");
  EXPECT_EQ(to_json_text(SignInEvent{SignInFailed{"expired"}}), R"({"type":"failed","reason":"expired"})");
}

// The request writer leaves out absent per-line values instead of writing `null`.
TEST(TranslateRequestBody, AbsentValuesLeaveTheirKeysOut) {
  TranslateRequest r;
  r.lines.push_back({"l1", "こんにちは", std::nullopt, std::nullopt});
  // The top-level keys are written even when they are empty; only the line's absent `current` and
  // `note` are left out.
  EXPECT_EQ(encode_translate_request(r), R"({"glossary":[],"context":[],"notes":"","lines":[{"id":"l1","source":"こんにちは"}]})");
  r.glossary.push_back({"先輩", "senpai"});
  r.context = {"a", "b"};
  r.notes = "n";
  r.lines.push_back({"l2", "s", std::nullopt, "a note"});
  r.lines.push_back({"l3", "s", "now", "why"});
  // Each line writes `current` before `note`, and only the ones it has.
  EXPECT_EQ(encode_translate_request(r),
            R"({"glossary":[{"source":"先輩","target":"senpai"}],"context":["a","b"],"notes":"n","lines":[)"
            R"({"id":"l1","source":"こんにちは"},{"id":"l2","source":"s","note":"a note"},)"
            R"({"id":"l3","source":"s","current":"now","note":"why"}]})");
}

}  // namespace
}  // namespace lurafe::wire
