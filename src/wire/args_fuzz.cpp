// Call arguments come from the page: any bytes must decode to a value or a reason, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/args.h"
#include "wire/decode.h"
#include "wire/records/canvas.h"
#include "wire/records/context.h"
#include "wire/records/editing.h"
#include "wire/records/pipeline.h"
#include "wire/records/processing.h"
#include "wire/records/results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any bytes become the body, with no UTF-8 check.
  std::string body(reinterpret_cast<const char*>(data), size);
  // The command name only appears in the failure texts.
  lurafe::wire::CallArgs args("rename_project", body);
  (void)args.required<std::string>("name");
  (void)args.optional<std::uint32_t>("index");
  (void)args.optional<double>("x");
  (void)args.optional<std::vector<lurafe::Uuid>>("pages");
  (void)args.optional<std::vector<std::vector<std::int64_t>>>("rows");
  (void)args.optional<bool>("used");
  (void)args.channel("onProgress");
  // The member is decoded below only when the body is an object and has the key.
  auto member = args.member("record");
  if (member && *member != nullptr) {
    constexpr std::string_view fields[] = {"x", "y", "label"};
    if (auto r = lurafe::wire::RecordReader::open(**member, "Point", fields, 1)) {
      (void)r->required<float>(0);
      (void)r->optional<std::string>(2);
    }
    // The same value is tried both as a variant and as a record tagged under "operation".
    constexpr std::string_view names[] = {"detection", "ocr"};
    (void)lurafe::wire::decode_variant(**member, names);
    (void)lurafe::wire::decode_tag(**member, "operation", names);
  }
  // Every record reader of the interface's arguments, on whatever the page sent; a value that decodes
  // is written back, which must not fail either.
  namespace w = lurafe::wire;
  // A value that decodes is written back to JSON text, which must not fail.
  if (auto v = args.optional<std::vector<w::Point>>("points"); v && *v) (void)w::to_json_text(**v);
  (void)args.optional<w::PaintBrush>("brush");
  if (auto v = args.optional<w::Frame>("frame"); v && *v) (void)w::to_json_text(**v);
  (void)args.optional<std::vector<w::TransformFrame>>("elements");
  if (auto v = args.optional<std::vector<w::TypographyUpdate>>("updates"); v && *v)
    for (const auto& u : **v) (void)w::to_json_text(u.typography);
  if (auto v = args.optional<w::FontPreferences>("preferences"); v && *v) (void)w::to_json_text(**v);
  (void)args.optional<w::ExportFormat>("format");
  (void)args.optional<w::PageImportSource>("source");
  (void)args.optional<w::Scope>("scope");
  (void)args.optional<w::Operation>("operation");
  if (auto v = args.optional<w::Story>("story"); v && *v) (void)w::to_json_text(**v);
  if (auto v = args.optional<w::Glossary>("glossary"); v && *v) (void)w::to_json_text(**v);
  (void)args.optional<lurafe::record::Revision>("expectedRevision");
  (void)args.optional<w::CanvasGeneration>("generation");
  (void)args.optional<w::JobId>("job");
  (void)args.optional<w::Finite<float>>("diameter");
  // A failure is just a result here; only a crash or an abort counts as a finding.
  return 0;
}
