// Every named type the catalogue's arguments name has a reader here, and every named result or channel
// type a writer (or is one of the few written elsewhere, or a raw byte body).
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "wire/catalogue.h"
#include "wire/types/registry.h"
#include "wire/records/account.h"
#include "wire/records/canvas.h"
#include "wire/records/context.h"
#include "wire/records/editing.h"
#include "wire/records/fonts.h"
#include "wire/records/pipeline.h"
#include "wire/records/processing.h"
#include "wire/records/results.h"

namespace lurafe::wire {
namespace {

// Builds a check that calls the `Decoder<T>` specialisation on a JSON null and passes only when
// decoding returns an error, so a record that accepted null would fail the test.
template <class T>
std::function<bool()> reader() {
  // null is no value of any of these records: the reader exists and refuses it.
  return [] { return !Decoder<T>::decode(Json()).has_value(); };
}
// Builds a check that needs `T` to be value-initialisable with `T{}` and serialisable by
// `to_json_text`; it passes when the text written for that default value is not empty.
template <class T>
std::function<bool()> writer() {
  return [] { return !to_json_text(T{}).empty(); };
}

// Follows the chain of `inner` links from `t` and adds the name of every `Named` link to `out`. A
// wrapper around a list around the named type Glossary adds "Glossary". A null start adds nothing.
void named_in(const TypeRef* t, std::set<std::string>& out) {
  for (; t != nullptr; t = t->inner)
    if (t->kind == TypeKind::Named) out.insert(std::string(t->named->name));
}

// Collects the named types of every catalogue command's arguments and results. Each argument name
// must have an entry in `readers`, and each result name must have an entry in `writers` or appear
// in `elsewhere` or `bytes`.
TEST(Coverage, EveryCatalogueTypeHasItsReaderOrWriter) {
  // Keyed by the type name as the catalogue spells it. An argument type that is missing from this
  // map stops the test at the ASSERT below.
  const std::map<std::string, std::function<bool()>> readers = {
      {"EntityId", reader<record::EntityId>()},         {"Revision", reader<record::Revision>()},
      {"JobId", reader<JobId>()},                       {"Story", reader<Story>()},
      {"Glossary", reader<Glossary>()},                 {"PageImportSource", reader<PageImportSource>()},
      {"TypographyUpdate", reader<TypographyUpdate>()}, {"Scope", reader<Scope>()},
      {"Operation", reader<Operation>()},               {"ExportFormat", reader<ExportFormat>()},
      {"FontPreferences", reader<FontPreferences>()},   {"CanvasGeneration", reader<CanvasGeneration>()},
      {"TransformFrame", reader<TransformFrame>()},     {"Point", reader<Point>()},
      {"PaintBrush", reader<PaintBrush>()},             {"Frame", reader<Frame>()},
  };
  // A few entries build their sample value directly instead of through `writer<T>`.
  // CanvasPagePreparation gets a default revision and the text "{}".
  const std::map<std::string, std::function<bool()>> writers = {
      {"LurafeAccount", writer<LurafeAccount>()},
      {"TranslationModels", writer<TranslationModels>()},
      {"ServiceStatus", writer<ServiceStatus>()},
      {"ProjectContextView", writer<ProjectContextView>()},
      {"Glossary", writer<Glossary>()},
      {"ConcurrencySetting", writer<ConcurrencySetting>()},
      {"SignInEvent", writer<SignInEvent>()},
      {"CanvasState", writer<CanvasState>()},
      {"Job", writer<Job>()},
      {"StartupState", writer<StartupState>()},
      {"ImportPreview", writer<ImportPreview>()},
      {"TaskProgress", writer<TaskProgress>()},
      {"WebtoonPreview", writer<WebtoonPreview>()},
      {"EntityId", [] { return !to_json_text(record::EntityId()).empty(); }},
      {"JobId", writer<JobId>()},
      {"PageSelection", writer<PageSelection>()},
      {"FontFamily", writer<FontFamily>()},
      {"FontDownload", writer<FontDownload>()},
      {"InstalledFont", writer<InstalledFont>()},
      {"FontPreferences", writer<FontPreferences>()},
      {"CanvasPagePreparation", [] { return !to_json_text(CanvasPagePreparation{record::Revision(), "{}"}).empty(); }},
      {"Revision", [] { return !to_json_text(record::Revision()).empty(); }},
      {"LayerCommit", writer<LayerCommit>()},
      {"PageBlock", writer<PageBlock>()},
      {"ScriptSummary", writer<ScriptSummary>()},
  };
  // Written by their owners on this writer (the project, page and shelf records), and the three byte
  // results that travel as a raw body, never as JSON.
  const std::set<std::string> elsewhere = {"ProjectInfo", "Page", "PageSummary", "ProjectSummary"};
  // Each of these names must also occur among the collected results; the last loop checks this.
  const std::set<std::string> bytes = {"ThumbnailBytes", "FontPreviewBytes", "CanvasBytes"};

  std::set<std::string> argument_types, result_types;
  for (const CommandSpec& c : command_specs()) {
    for (const ArgumentSpec& a : c.arguments) {
      // Injected arguments are left out of the reader check entirely.
      if (a.injected) continue;
      // A channel argument carries values out to the caller, so its inner type is collected as a
      // result that needs a writer, not a reader.
      if (a.type->kind == TypeKind::Channel)
        named_in(a.type->inner, result_types);
      else
        named_in(a.type, argument_types);
    }
    // A command with no result adds nothing here.
    if (c.result) named_in(c.result, result_types);
  }
  for (const std::string& t : argument_types) {
    auto it = readers.find(t);
    // ASSERT ends the test at the first unknown name, while EXPECT reports every failing check and
    // then goes on.
    ASSERT_NE(it, readers.end()) << "no reader for " << t;
    EXPECT_TRUE(it->second()) << t;
  }
  for (const std::string& t : result_types) {
    if (elsewhere.count(t) || bytes.count(t)) continue;
    auto it = writers.find(t);
    ASSERT_NE(it, writers.end()) << "no writer for " << t;
    EXPECT_TRUE(it->second()) << t;
  }
  // This keeps `bytes` from naming a type that no command returns. `elsewhere` gets no such check.
  for (const std::string& b : bytes) EXPECT_TRUE(result_types.count(b)) << b;
}

}  // namespace
}  // namespace lurafe::wire
