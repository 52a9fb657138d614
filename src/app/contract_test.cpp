// The type registry against the real writers and readers: every registered record and union is
// written by the code that writes it for the interface (or, for the argument types, read by the code
// that reads it), and the JSON has the registry's shape: keys in field order (the tag first), every
// field present, nullable ones as null in the sample with nothing set, overridden numbers as integers,
// and each variant of a union met once at least. A registered type without a sample fails.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/common.h"
#include "library/page_summary.h"
#include "library/shelf.h"
#include "scene/components/app_writers.h"
#include "scene/test_support.h"
#include "wire/catalogue.h"
#include "wire/records/account.h"
#include "wire/records/canvas.h"
#include "wire/records/context.h"
#include "wire/records/editing.h"
#include "wire/records/fonts.h"
#include "wire/records/pipeline.h"
#include "wire/records/processing.h"
#include "wire/records/results.h"
#include "wire/types/descriptors.h"
#include "wire/types/registry.h"

namespace lurafe::app {
namespace {

using Json = nlohmann::ordered_json;
using wire::types::Declared;
using wire::types::Definition;
using wire::types::Entry;
using wire::types::Field;
using wire::types::Primitive;
using wire::types::Registry;
using wire::types::Variant;

// Keys are listed in document order, which ordered_json keeps, so the field-order check can
// compare them against the registry's field order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Walks one JSON value against a declared type, noting what it met and every disagreement.
class Contract {
 public:
  // Only a reference to the registry is kept, so the registry must outlive the walk.
  explicit Contract(const Registry& registry) : registry_(registry) {}

  // `absent`: the sample has nothing set, so every nullable value in it must be null.
  void sample(const Declared& type, const std::string& text, bool absent, const std::string& name) {
    Json v;
    // A parse failure is recorded as a problem and that sample is skipped, so one malformed writer
    // does not stop the other checks.
    try {
      v = Json::parse(text);
    } catch (const std::exception& e) {
      problems_.push_back(name + ": not JSON: " + e.what());
      return;
    }
    // Walks from the top with no integer override; overrides come only from fields and newtypes.
    check(type, v, name, absent, false);
  }

  // Problems in the order found, each as "path: what".
  const std::vector<std::string>& problems() const { return problems_; }
  // Ids of registered named types the walk reached, nested ones included. A type counts as reached
  // even when its sample disagreed, because the disagreement is already recorded in problems.
  const std::set<std::string>& covered() const { return covered_; }
  // Per union id, the names of the variants met.
  const std::map<std::string, std::set<std::string>>& variants() const { return variants_; }

 private:
  void fail(const std::string& path, const std::string& what) { problems_.push_back(path + ": " + what); }

  // Checks one value against one declared type. absent is passed all the way down. integer marks a
  // float type whose field asks for an integer, which must then be written as an unsigned JSON
  // number.
  void check(const Declared& t, const Json& v, const std::string& path, bool absent, bool integer) {
    using K = Declared::Kind;
    switch (t.kind) {
      case K::Primitive:
        switch (t.primitive) {
          case Primitive::Bool:
            if (!v.is_boolean()) fail(path, "not a boolean: " + v.dump());
            return;
          case Primitive::U8:
          case Primitive::U16:
          case Primitive::U32: {
            // The bound depends on the width: U8 allows up to 255, U16 up to 65535 and U32 up to
            // 4294967295. A 300 in a U8 fails, and so does any negative number, because it is not
            // an unsigned JSON number.
            const std::uint64_t max = t.primitive == Primitive::U8 ? 0xFF : t.primitive == Primitive::U16 ? 0xFFFF : 0xFFFFFFFF;
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) fail(path, "not an unsigned integer in range: " + v.dump());
            return;
          }
          case Primitive::F32:
          case Primitive::F64:
            // With the override, a value written as 1.0 parses as a float rather than an unsigned
            // integer and is reported; the walk's own test relies on this message.
            if (integer) {
              if (!v.is_number_unsigned()) fail(path, "an overridden integer written as " + v.dump());
            } else if (!v.is_number()) {
              fail(path, "not a number: " + v.dump());
            }
            return;
        }
        return;
      case K::String:
        if (!v.is_string()) fail(path, "not a string: " + v.dump());
        return;
      case K::Unit:
        if (!v.is_null()) fail(path, "not null: " + v.dump());
        return;
      // null is accepted for any nullable. In a nothing-set sample a non-null value is a problem,
      // and its inner type is still checked.
      case K::Nullable:
        if (v.is_null()) return;
        if (absent) fail(path, "set in the sample with nothing set: " + v.dump());
        check(t.args.at(0), v, path, absent, integer);
        return;
      // The length must match exactly. Elements are checked without the integer override, which
      // applies to the field's own value and not to its members.
      case K::Fixed:
        if (!v.is_array() || v.size() != t.length) {
          fail(path, "not an array of " + std::to_string(t.length) + ": " + v.dump());
          return;
        }
        for (std::size_t i = 0; i < v.size(); ++i) check(t.args.at(0), v[i], path + "[" + std::to_string(i) + "]", absent, false);
        return;
      // Only the values are checked against args[1]; the object's keys are not checked.
      case K::Map:
        if (!v.is_object()) {
          fail(path, "not an object: " + v.dump());
          return;
        }
        for (auto it = v.begin(); it != v.end(); ++it) check(t.args.at(1), it.value(), path + "." + it.key(), absent, false);
        return;
      // A sequence or generic description cannot be matched against a concrete value, so meeting
      // one is itself a problem.
      case K::Sequence:
      case K::Generic: fail(path, "an open generic type in a sample"); return;
      case K::Named: named(t, v, path, absent, integer); return;
    }
  }

  // Vec and Box are handled by shape before the registry lookup. Box is transparent and keeps the
  // integer flag.
  void named(const Declared& t, const Json& v, const std::string& path, bool absent, bool integer) {
    if (t.id == "std::vec::Vec") {
      if (!v.is_array()) {
        fail(path, "not an array: " + v.dump());
        return;
      }
      for (std::size_t i = 0; i < v.size(); ++i) check(t.args.at(0), v[i], path + "[" + std::to_string(i) + "]", absent, false);
      return;
    }
    if (t.id == "std::boxed::Box") return check(t.args.at(0), v, path, absent, integer);
    // An id the registry does not know is a problem and is not marked covered.
    const Entry* e = registry_.find(t.id);
    if (e == nullptr) return fail(path, "unregistered " + t.id);
    covered_.insert(e->id);
    const Definition& d = e->definition;
    const std::string here = path + " (" + e->name + ")";
    switch (d.kind) {
      case Definition::Kind::Record:
        if (!v.is_object()) return fail(here, "not an object: " + v.dump());
        fields(d.fields, v, here, absent);
        return;
      // A newtype is checked through its single field, using that field's own override instead of
      // the outer one.
      case Definition::Kind::Newtype: return check(d.fields.at(0).type, v, here, absent, d.fields.at(0).type_override);
      case Definition::Kind::Type: return check(d.type, v, here, absent, integer);
      case Definition::Kind::Union: return union_value(*e, v, here, absent);
      case Definition::Kind::None: return fail(here, "a type without a definition in a sample");
    }
  }

  // The keys must equal the registry's field keys in order. skip drops leading keys first, which
  // is the tag of an internally tagged union.
  void fields(const std::vector<Field>& fs, const Json& object, const std::string& path, bool absent,
              std::size_t skip = 0) {
    std::vector<std::string> want;
    for (const Field& f : fs) want.push_back(f.key);
    std::vector<std::string> got = keys_of(object);
    // The skip is clamped to the key count, so an object with fewer keys than skip yields an empty
    // list instead of an invalid erase.
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(skip, got.size())));
    // On a key mismatch the walk stops. This also keeps object.at from throwing on a missing key.
    if (got != want) {
      fail(path, "keys " + Json(got).dump() + ", registry " + Json(want).dump());
      return;
    }
    for (const Field& f : fs) check(f.type, object.at(f.key), path + "." + f.key, absent, f.type_override);
  }

  // Recognises three encodings: a tag key first with the fields beside it, a tag key plus a
  // content key, and the untagged form, which is a bare string for a unit variant or a one-key
  // object for the others.
  void union_value(const Entry& e, const Json& v, const std::string& path, bool absent) {
    const Definition& d = e.definition;
    // Tags are compared with the variant name converted to snake case only when the union declares
    // that rename; otherwise the name is used as it is.
    const bool renamed = d.attributes.rename_serialize == "snake_case";
    auto tag_of = [&](const Variant& x) { return renamed ? wire::types::to_snake_case(x.name) : x.name; };
    auto find = [&](const std::string& tag) -> const Variant* {
      for (const Variant& x : d.variants)
        if (tag_of(x) == tag) return &x;
      return nullptr;
    };
    const Variant* variant = nullptr;
    // The tag must be the first key and must be a string. Anything else fails before any variant
    // is looked up.
    if (d.attributes.tag) {
      const std::string& key = *d.attributes.tag;
      if (!v.is_object() || v.empty() || v.begin().key() != key || !v.begin().value().is_string())
        return fail(path, "the tag \"" + key + "\" is not the first key: " + v.dump());
      variant = find(v.begin().value().get<std::string>());
      if (variant == nullptr) return fail(path, "unknown tag " + v.begin().value().dump());
      if (d.attributes.content) {
        const std::string& content = *d.attributes.content;
        const std::vector<std::string> keys = keys_of(v);
        if (variant->shape == Variant::Shape::Unit) {
          // A unit variant may carry the tag alone, or the tag plus a content key holding null. A
          // third key, or content that is not null, is a problem.
          if (keys.size() > 2 || (keys.size() == 2 && (keys[1] != content || !v.at(content).is_null())))
            fail(path, "a unit variant with content: " + v.dump());
        } else if (keys != std::vector<std::string>{key, content}) {
          fail(path, "keys " + Json(keys).dump() + ", want the tag and \"" + content + "\"");
        } else if (variant->shape == Variant::Shape::Unnamed) {
          check(variant->fields.at(0).type, v.at(content), path + "." + content, absent, false);
        } else if (!v.at(content).is_object()) {
          fail(path, "content is not an object");
        } else {
          fields(variant->fields, v.at(content), path + "." + content, absent);
        }
      } else {
        // For internal tagging, the variant's fields follow the tag in the same object, so the
        // first key is skipped.
        fields(variant->fields, v, path, absent, 1);
      }
    } else if (v.is_string()) {
      variant = find(v.get<std::string>());
      if (variant == nullptr || variant->shape != Variant::Shape::Unit) return fail(path, "unknown variant " + v.dump());
    } else if (v.is_object() && v.size() == 1) {
      variant = find(v.begin().key());
      if (variant == nullptr || variant->shape == Variant::Shape::Unit) return fail(path, "unknown variant " + v.dump());
      if (variant->shape == Variant::Shape::Unnamed)
        check(variant->fields.at(0).type, v.begin().value(), path + "." + v.begin().key(), absent, false);
      else
        fields(variant->fields, v.begin().value(), path + "." + v.begin().key(), absent);
    } else {
      return fail(path, "neither a variant name nor a one-key object: " + v.dump());
    }
    // Reached only past the early returns. A field mismatch inside fields does not return here, so
    // the variant still counts as met and its problem stays listed.
    variants_[e.id].insert(variant->name);
  }

  const Registry& registry_;
  std::vector<std::string> problems_;
  std::set<std::string> covered_;
  std::map<std::string, std::set<std::string>> variants_;
};

// A page with an artwork, a raster, an image layer, and a text group with one translated, typeset line
// outlined by the reader; one analysis region.
struct PageFixture {
  std::shared_ptr<const scene::SceneSnapshot> snapshot;
  scene::EntityId page;
};

// Like the page view test's fixture, but it also adds an image entity with a square outline and
// its own asset, a relation between the text and the region, source and translated text, and a
// typography with every field set. In the full Page sample the text layer's nullable fields are
// therefore set.
PageFixture build_page() {
  using namespace lurafe::scene;
  const SceneSnapshot empty = scene::testing::snapshot_of(SceneState::empty(DocumentId::generate()));
  SceneEdit edit = empty.edit();
  PageFixture f;
  f.page = *edit.create_page(Page{"p1", 1000, 1500}, SiblingPosition::end());
  EXPECT_TRUE(edit.add_asset(f.page, "source", "image/png", {}, Bytes::copy_of(std::string_view("art"))));
  const EntityId raster = *edit.create_entity(f.page, SiblingPosition::end());
  EXPECT_TRUE(edit.write_stamped<kinds::RasterLayer>(raster, RasterLayer{Origin::user(), "paint 1", RasterLayerKind::Paint}));
  const EntityId image = *edit.create_entity(f.page, SiblingPosition::end());
  Geometry square;
  square.polygon = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(edit.write_stamped<kinds::Geometry>(image, square));
  EXPECT_TRUE(edit.add_asset(image, "source", "image/png", {}, Bytes::copy_of(std::string_view("logo"))));
  Geometry box;
  box.polygon = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  const EntityId region = *scene::app::create_text_region(edit, f.page, SiblingPosition::end(), box, std::string("bubble 1"));
  const EntityId text = *edit.write_text_content(f.page, SiblingPosition::end());
  EXPECT_TRUE(edit.create_relation(relation_kinds::kRecognizedFrom, text, region));
  EXPECT_TRUE(edit.write_stamped<kinds::TextSource>(text, TextRecord{"やあ", Origin::user(), LanguageTag{"ja"}}));
  const EntityId layer = *edit.write_text_layers(f.page, LanguageTag{"en"}, SiblingPosition::end(), text, TextLayout{});
  EXPECT_TRUE(edit.write_stamped<kinds::TextTranslation>(layer, TextRecord{"hey", Origin::user(), LanguageTag{"en"}}));
  Typography t;
  t.origin = Origin::user();
  t.preferred_font = "Noto";
  t.font_weight = 700;
  t.font_style = FontStyle::Italic;
  t.size = 24.5f;
  t.color = Color{1, 2, 3, 255};
  t.stroke_color = Color{0, 0, 0, 255};
  t.stroke_width = 2;
  t.alignment = TextAlignment::Justify;
  t.writing_mode = WritingMode::Vertical;
  t.line_height = 1.2f;
  t.letter_spacing = 0.1f;
  // Every optional typography field is set, so each one is written as a value rather than null.
  EXPECT_TRUE(edit.write_stamped<kinds::Typography>(layer, t));
  ScenePatch patch = *SceneEdit::finish(std::move(edit));
  BlobSnapshot blobs;
  blobs.document = patch.result()->document();
  blobs.revision = patch.result()->revision();
  std::set<BlobId> ids;
  for (const PendingBlob& p : patch.blobs()) ids.insert(p.id);
  blobs.blobs = std::make_shared<MemoryBlobSet>(ids);
  // The snapshot gets the blob ids the patch staged, as in the page view test.
  f.snapshot = std::make_shared<const SceneSnapshot>(*SceneSnapshot::create(patch.result(), blobs));
  return f;
}

// Every optional Job field is set, so the full sample has no null that could hide a shape error.
// blocked, over and failed share the one page list.
wire::Job full_job() {
  wire::Job j;
  j.id = wire::JobId{new_uuid_v7()};
  j.state = wire::JobState::Stopped;
  j.completed = 3;
  j.total = 4;
  j.page = record::EntityId::generate();
  j.stage = wire::Stage::Ocr;
  j.model = "m1";
  j.pages = {record::EntityId::generate()};
  j.error = "the service failed";
  j.blocked = j.over = j.failed = j.pages;
  j.changes = 2;
  // The note refers to the job's own page.
  j.notes = {wire::JobNote{*j.page, record::EntityId::generate(), "no_text", "why"}};
  j.blocks = wire::BlockProgress{1, 2};
  j.follows = wire::JobId{new_uuid_v7()};
  return j;
}

// Each canvas field and list holds a value, so the nested frame and text records are walked too.
wire::CanvasState full_canvas() {
  wire::CanvasState c;
  c.page = record::EntityId::generate();
  c.revision = record::Revision(9);
  c.generation = 4;
  c.width = 800;
  c.height = 1200;
  c.element_frames = {wire::TransformFrame{record::EntityId::generate(), wire::Frame{1, 2, 30, 40, 5}}};
  c.texts = {wire::TextState{record::EntityId::generate(), 12, true, false, "", "Noto", "Missing", "Noto"}};
  return c;
}

// registry is declared before commands, so it exists when command_list fills it while the
// catalogue is built; reordering these members would break that.
struct Contracts : testing::CommandTest {
  Registry registry;
  std::vector<wire::CatalogueEntry> commands = wire::command_list(registry);

  // Turns a descriptor into the registry's reference to its type.
  Declared ref(const wire::types::Descriptor& d) { return registry.reference(d); }
};

TEST_F(Contracts, EveryRegisteredTypeAgreesWithItsWriterOrReader) {
  using namespace wire::types;
  // Types that registered in conflicting ways would make every later check unreliable.
  ASSERT_TRUE(registry.conflicts().empty());
  Contract c(registry);
  // Each record is sampled twice: default constructed as a nothing-set sample, where every
  // nullable must be null, and fully set as an ordinary sample.
  auto both = [&](const Declared& type, const std::string& empty_text, const std::string& full_text, const std::string& name) {
    c.sample(type, empty_text, true, name + " (nothing set)");
    c.sample(type, full_text, false, name);
  };

  // Account and service records.
  both(ref(kLurafeAccount), wire::to_json_text(wire::LurafeAccount{}),
       wire::to_json_text(wire::LurafeAccount{true, "a@b.c", 12.3, 1.5, "desk"}), "LurafeAccount");
  both(ref(kTranslationModels), wire::to_json_text(wire::TranslationModels{}),
       wire::to_json_text(wire::TranslationModels{{{"m1", 1.5, 1, 0.1, true}}, "m1", "m1"}), "TranslationModels");
  both(ref(kServiceStatus), wire::to_json_text(wire::ServiceStatus{}),
       wire::to_json_text(wire::ServiceStatus{"busy", "2026-01-01T00:00:00Z"}), "ServiceStatus");
  both(ref(kConcurrencySetting), wire::to_json_text(wire::ConcurrencySetting{}),
       wire::to_json_text(wire::ConcurrencySetting{5, 10, 8}), "ConcurrencySetting");
  // One sample for each SignInEvent variant, so the union's coverage check meets all three.
  for (const wire::SignInEvent& e : {wire::SignInEvent{wire::SignInCode{"ABCD-EFGH", "https://example.invalid/device"}},
                                     wire::SignInEvent{wire::SignInSignedIn{wire::LurafeAccount{}}},
                                     wire::SignInEvent{wire::SignInFailed{"denied"}}})
    c.sample(ref(kSignInEvent), wire::to_json_text(e), false, "SignInEvent");

  // Context and glossaries.
  wire::ProjectContextView view;
  view.story.series = "S";
  view.story.characters = {wire::Character{"名", "な", "Na", "", "", "", ""}};
  view.story.glossary = "g1";
  view.notes = "notes";
  view.size = wire::ContextSize{1, 2, 3, 4, 10, 100};
  both(ref(kProjectContextView), wire::to_json_text(wire::ProjectContextView{}), wire::to_json_text(view), "ProjectContextView");
  both(ref(kGlossary), wire::to_json_text(wire::Glossary{}),
       wire::to_json_text(wire::Glossary{"g1", "G", "ja", "en", {{"名", "Na", "name", ""}}}), "Glossary");

  // Jobs, progress and the start-up state, the canvas state from the desktop.
  both(ref(kJob), wire::to_json_text(wire::Job{}), wire::to_json_text(full_job()), "Job");
  both(ref(kTaskProgress), wire::to_json_text(wire::TaskProgress{}),
       wire::to_json_text(wire::TaskProgress{"a.cbz", 3, 3000000000u, true}), "TaskProgress");
  // The nothing-set canvas sample is the state the desktop reports, not a default-constructed
  // record.
  both(ref(kCanvasState), wire::to_json_text(commands::desktop(app).canvas_state()), wire::to_json_text(full_canvas()), "CanvasState");
  both(ref(kStartupState), wire::to_json_text(wire::StartupState{}),
       wire::to_json_text(wire::StartupState{{full_job()}, full_canvas()}), "StartupState");
  c.sample(ref(kJobId), wire::to_json_text(wire::JobId{new_uuid_v7()}), false, "JobId");

  // Import, webtoon, script.
  both(ref(kImportPreview), wire::to_json_text(wire::ImportPreview{}),
       wire::to_json_text(wire::ImportPreview{"vol", "Vol", 2, 3000000000u, {{"1.png", 800, 1200}}}), "ImportPreview");
  both(ref(kWebtoonPreview), wire::to_json_text(wire::WebtoonPreview{}),
       wire::to_json_text(wire::WebtoonPreview{12, {1.5, 2}, true}), "WebtoonPreview");
  both(ref(kScriptSummary), wire::to_json_text(wire::ScriptSummary{}),
       wire::to_json_text(wire::ScriptSummary{"s.txt", "markers", false, 3, 4, 10, 2, {4}, 1}), "ScriptSummary");

  // Fonts and canvas records.
  wire::FontFamily family;
  family.name = "Noto";
  family.aliases = {"ノト"};
  family.metadata = wire::FontMetadata{"Latn", {"Latn"}, {"en"}, "sans", {"x"}, {"dialogue"}};
  family.sources = {wire::FontSource::Bundled, wire::FontSource::Computer};
  family.faces = {wire::FontFace{"Noto-Regular", 400, std::nullopt, wire::FontStyle::Normal},
                  wire::FontFace{"Noto-Var", 400, wire::FontRange{100, 900}, wire::FontStyle::Italic}};
  family.role = "dialogue";
  family.download_bytes = 7;
  both(ref(kFontFamily), wire::to_json_text(wire::FontFamily{}), wire::to_json_text(family), "FontFamily");
  both(ref(kFontDownload), wire::to_json_text(wire::FontDownload{}),
       wire::to_json_text(wire::FontDownload{"Noto", "a.ttf", 10, 20}), "FontDownload");
  both(ref(kInstalledFont), wire::to_json_text(wire::InstalledFont{}),
       wire::to_json_text(wire::InstalledFont{"Sans", {"en", "ko"}}), "InstalledFont");
  both(ref(kFontPreferences), wire::to_json_text(wire::FontPreferences{}),
       wire::to_json_text(wire::FontPreferences{{"Sans"}, {{"ko", "Sans"}, {"en", "Noto"}}}), "FontPreferences");
  both(ref(kLayerCommit), wire::to_json_text(wire::LayerCommit{}),
       wire::to_json_text(wire::LayerCommit{record::Revision(3), record::EntityId::generate()}), "LayerCommit");
  both(ref(kPageBlock), wire::to_json_text(wire::PageBlock{}),
       wire::to_json_text(wire::PageBlock{record::EntityId::generate(), {1, 2, 30, 40}, "src", true}), "PageBlock");
  c.sample(ref(kCanvasGeneration), wire::to_json_text(wire::CanvasGeneration{7}), false, "CanvasGeneration");
  c.sample(ref(kPoint), wire::to_json_text(wire::Point{1.5, 2}), false, "Point");
  // The byte replies travel as raw bodies; their description is a list of bytes.
  for (const auto* d : {&kThumbnailBytes, &kCanvasBytes, &kFontPreviewBytes}) c.sample(ref(*d), "[0,255,7]", false, "bytes");

  // The project, its pages and the shelf, from their owners' writers.
  open_project(2);
  edit_project([](scene::SceneEdit& edit) {
    ASSERT_TRUE(scene::app::write_project_webtoon(edit, scene::Webtoon{100, {{"s1", 200}}, {100, 100}}));
  });
  const std::string project = with_project([](OpenProject& p) { return commands::project_info(p); });
  // Checked against a nullable ProjectInfo, so the reply may be either null or the full record.
  c.sample(nullable(ref(kProjectInfo)), project, false, "ProjectInfo");
  const PageFixture page = build_page();
  const auto page_text = commands::page_view(*page.snapshot, page.page, "en");
  ASSERT_TRUE(page_text) << page_text.error().to_string();
  c.sample(ref(kPage), *page_text, false, "Page");
  c.sample(ref(kPageSelection), wire::to_json_text(wire::PageSelection{project, *page_text}), false, "PageSelection");
  c.sample(ref(kCanvasPagePreparation), wire::to_json_text(wire::CanvasPagePreparation{record::Revision(2), *page_text}),
           false, "CanvasPagePreparation");
  // A group layer with its role and one without.
  {
    using namespace lurafe::scene;
    // Adds a group with no role on top of the fixture page, so that view holds both the edition's
    // text group and a plain one.
    SceneEdit edit = page.snapshot->edit();
    ASSERT_TRUE(edit.write_stamped<kinds::Group>(*edit.create_entity(page.page, SiblingPosition::end()),
                                                 Group{Origin::user(), "plain group"}));
    auto patch = SceneEdit::finish(std::move(edit));
    ASSERT_TRUE(patch);
    BlobSnapshot blobs;
    blobs.document = patch->result()->document();
    blobs.revision = patch->result()->revision();
    // The edit added no blobs, so the fixture's blob set is reused for the new revision.
    blobs.blobs = page.snapshot->blobs().blobs;
    auto grouped = SceneSnapshot::create(patch->result(), blobs);
    ASSERT_TRUE(grouped);
    auto text = commands::page_view(*grouped, page.page, "en");
    ASSERT_TRUE(text) << text.error().to_string();
    c.sample(ref(kPage), *text, false, "Page with groups");
  }
  // The summary is built from the real page. The fields the fixture cannot produce are then set by
  // hand to get a fully set sample.
  auto summary = project::PageSummary::build(*page.snapshot, page.page, "en");
  ASSERT_TRUE(summary);
  c.sample(ref(kPageSummary), project::to_json(project::PageSummary{}), true, "PageSummary (nothing set)");
  project::PageSummary full = *summary;
  full.source_asset = record::BlobId{};
  full.over_price = 1.5;
  full.over_what = "page";
  full.script = project::ScriptMark{"s.txt", "2026-01-01"};
  full.check_order = project::OrderCount{3, 4};
  full.not_placed = {project::NotPlacedView{"line", true}};
  c.sample(ref(kPageSummary), project::to_json(full), false, "PageSummary");
  // A card with every field given, paired with a default one checked as a nothing-set sample.
  shelf::ProjectSummary card{"P", 3, 1, 0, 3000000000u, "en", "g1", {{"ko", 2}}, 1700000000000u, 1600000000000u, true};
  c.sample(ref(kProjectSummary), shelf::to_json(shelf::ProjectSummary{}), true, "ProjectSummary (nothing set)");
  c.sample(ref(kProjectSummary), shelf::to_json(card), false, "ProjectSummary");

  // Argument types: the registry's shape is what their readers take.
  auto read = [&](const Declared& type, const std::string& text, auto decoded, const std::string& name) {
    c.sample(type, text, false, name);
    EXPECT_TRUE(decoded(Json::parse(text))) << name << ": " << text;
  };
  const std::string id = '"' + record::EntityId::generate().to_string() + '"';
  // Builds a decoder check for the tagged type. The text is parsed again as plain json because
  // Decoder takes nlohmann::json, not the ordered kind.
  auto reads = [](auto tag) {
    using T = typename decltype(tag)::type;
    return [](const Json& j) { return wire::Decoder<T>::decode(nlohmann::json::parse(j.dump())).has_value(); };
  };
  struct Case {
    const Descriptor* type;
    std::string text;
    std::function<bool(const Json&)> decoded;
  };
  // Several variants of Scope, Operation and PageImportSource are listed, so the coverage check at
  // the end meets the variants these argument types declare.
  const std::vector<Case> arguments = {
      {&kScope, R"({"scope":"project"})", reads(std::type_identity<wire::Scope>{})},
      {&kScope, R"({"scope":"pages","value":[)" + id + "]}", reads(std::type_identity<wire::Scope>{})},
      {&kScope, R"({"scope":"region","value":{"page":)" + id + R"(,"bounds":{"x":1,"y":2,"width":3,"height":4}}})",
       reads(std::type_identity<wire::Scope>{})},
      {&kScope, R"({"scope":"entities","value":[)" + id + "]}", reads(std::type_identity<wire::Scope>{})},
      {&kOperation, R"({"operation":"full"})", reads(std::type_identity<wire::Operation>{})},
      {&kOperation, R"({"operation":"through","stage":"ocr"})", reads(std::type_identity<wire::Operation>{})},
      {&kOperation, R"({"operation":"only","stage":"inpainting"})", reads(std::type_identity<wire::Operation>{})},
      {&kOperation, R"({"operation":"stages","stages":["detection","translation"]})",
       reads(std::type_identity<wire::Operation>{})},
      {&kPageImportSource, R"("files")", reads(std::type_identity<wire::PageImportSource>{})},
      {&kPageImportSource, R"("folder")", reads(std::type_identity<wire::PageImportSource>{})},
      {&kPageImportSource, R"({"dropped":["/a","/b"]})", reads(std::type_identity<wire::PageImportSource>{})},
      {&kExportFormat, R"("long_image")", reads(std::type_identity<wire::ExportFormat>{})},
      {&kPaintBrush, R"({"diameter":4.5,"color":[255,255,255,255]})", reads(std::type_identity<wire::PaintBrush>{})},
      {&kTypographyUpdate, R"({"layer":)" + id + R"(,"typography":)" + wire::to_json_text(wire::Typography{}) + "}",
       reads(std::type_identity<wire::TypographyUpdate>{})},
      {&kStory, wire::to_json_text(view.story), reads(std::type_identity<wire::Story>{})},
      {&kGlossary, wire::to_json_text(wire::Glossary{}), reads(std::type_identity<wire::Glossary>{})},
      {&kFontPreferences, wire::to_json_text(wire::FontPreferences{{"Sans"}, {{"en", "Noto"}}}),
       reads(std::type_identity<wire::FontPreferences>{})},
      {&kTransformFrame, wire::to_json_text(full_canvas().element_frames[0]), reads(std::type_identity<wire::TransformFrame>{})},
      {&kFrame, wire::to_json_text(wire::Frame{1, 2, 3, 4, 5}), reads(std::type_identity<wire::Frame>{})},
      {&kRevision, "7", reads(std::type_identity<record::Revision>{})},
      {&kCanvasGeneration, "7", reads(std::type_identity<wire::CanvasGeneration>{})},
      {&kPoint, R"({"x":1.5,"y":-2})", reads(std::type_identity<wire::Point>{})},
  };
  // The descriptor's name labels each sample in any problem it reports.
  for (const Case& a : arguments) read(ref(*a.type), a.text, a.decoded, std::string(a.type->name));
  // Every variant of the enumerations travels under the name the registry derives from it.
  for (const auto* d : {&kFontStyle, &kTextAlignment, &kWritingMode, &kTextLayoutKind, &kRasterLayerKind, &kStage,
                        &kJobState, &kFontSource, &kExportFormat, &kGroupRole}) {
    const Entry& e = *registry.find(ref(*d).id);
    for (const Variant& v : e.definition.variants) {
      const std::string name = e.definition.attributes.rename_serialize ? wire::types::to_snake_case(v.name) : v.name;
      c.sample(ref(*d), Json(name).dump(), false, e.name);
    }
  }
  // The enumerations against their own wire strings.
  EXPECT_EQ(std::vector<std::string_view>(wire::kFontStyleNames.begin(), wire::kFontStyleNames.end()),
            (std::vector<std::string_view>{"normal", "italic", "oblique"}));
  EXPECT_EQ(std::vector<std::string_view>(wire::kTextAlignmentNames.begin(), wire::kTextAlignmentNames.end()),
            (std::vector<std::string_view>{"Start", "Center", "End", "Justify"}));
  EXPECT_EQ(std::vector<std::string_view>(wire::kExportFormatNames.begin(), wire::kExportFormatNames.end()),
            (std::vector<std::string_view>{"png", "psd", "cbz", "pdf", "long_image", "slices"}));
  EXPECT_EQ(std::vector<std::string_view>(wire::kStageNames.begin(), wire::kStageNames.end()),
            (std::vector<std::string_view>{"detection", "ocr", "translation", "inpainting"}));
  EXPECT_EQ(std::vector<std::string_view>(wire::kFontSourceNames.begin(), wire::kFontSourceNames.end()),
            (std::vector<std::string_view>{"bundled", "downloaded", "available", "computer"}));
  // The job state names come from job_state_name, which is a separate source from the registry's
  // derived names.
  for (auto s : {wire::JobState::Running, wire::JobState::Finished, wire::JobState::Failed, wire::JobState::Stopped})
    c.sample(ref(kJobState), Json(std::string(wire::job_state_name(s))).dump(), false, "JobState");

  // Each problem becomes its own failure, so one run lists every disagreement.
  for (const std::string& p : c.problems()) ADD_FAILURE() << p;
  // A lower bound showing the walk went into nested types and did not stop at the sampled roots.
  EXPECT_GE(c.covered().size(), 75u);  // the walk reached the nested types too

  // Coverage: every record and union has been met, each union in every variant.
  for (const Entry& e : registry.entries()) {
    const auto kind = e.definition.kind;
    if (kind != Definition::Kind::Record && kind != Definition::Kind::Union && kind != Definition::Kind::Newtype) continue;
    if (e.id == "std::result::Result") continue;  // a description only: replies are the value or the message
    EXPECT_TRUE(c.covered().count(e.id)) << e.id << " has no sample";
    if (kind != Definition::Kind::Union) continue;
    const auto seen = c.variants().find(e.id);
    for (const Variant& v : e.definition.variants)
      EXPECT_TRUE(seen != c.variants().end() && seen->second.count(v.name)) << e.id << "::" << v.name << " has no sample";
  }
}

// The walk itself finds what it is there to find.
TEST(ContractWalk, FindsWrongOrderNonNullAbsentValuesAndFractionalIntegers) {
  Registry registry;
  wire::command_list(registry);
  Contract c(registry);
  const Declared edition = registry.reference(wire::types::kEditionSummary);
  // This fails on key order alone. The next sample, with lang first, passes the key check and
  // reaches done, which is the field whose integer override rejects 1.0.
  c.sample(edition, R"({"done":1,"lang":"en"})", false, "order");
  c.sample(edition, R"({"lang":"en","done":1.0})", false, "fraction");
  c.sample(edition, R"({"lang":"en"})", false, "missing");
  c.sample(registry.reference(wire::types::kServiceStatus), R"({"imaging":"ok","since":"now"})", true, "absent");
  c.sample(registry.reference(wire::types::kSignInEvent), R"({"reason":"x","type":"failed"})", false, "tag");
  // Exactly five problems: each sample stops at its first disagreement, so the list index matches
  // the order of the samples.
  ASSERT_EQ(c.problems().size(), 5u) << ::testing::PrintToString(c.problems());
  EXPECT_NE(c.problems()[0].find("keys [\"done\",\"lang\"]"), std::string::npos);
  EXPECT_NE(c.problems()[1].find("an overridden integer written as 1.0"), std::string::npos);
  EXPECT_NE(c.problems()[3].find("set in the sample with nothing set"), std::string::npos);
  EXPECT_NE(c.problems()[4].find("the tag \"type\" is not the first key"), std::string::npos);
}

}  // namespace
}  // namespace lurafe::app
