// What a processing job covers and runs, as the `process` command receives them: `Stage` (a plain
// enumeration travelling in lower case), `Bounds` (a region's rectangle), `Scope` (adjacently tagged:
// `scope` holds the variant, `value` its content) and `Operation` (internally tagged by `operation`).
// Also the two fixed requests that the line commands build without going through JSON.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "record/ids.h"
#include "wire/decode.h"
#include "wire/json_writer.h"

namespace lurafe::wire {

enum class Stage : std::uint8_t { Detection, Ocr, Translation, Inpainting };
inline constexpr std::array<std::string_view, 4> kStageNames = {"detection", "ocr", "translation", "inpainting"};
inline std::string_view stage_name(Stage s) noexcept { return kStageNames[static_cast<std::size_t>(s)]; }

struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct ScopeProject {
  friend bool operator==(const ScopeProject&, const ScopeProject&) = default;
};
struct ScopePages {
  std::vector<record::EntityId> pages;
  friend bool operator==(const ScopePages&, const ScopePages&) = default;
};
struct ScopeRegion {
  record::EntityId page;
  Bounds bounds;
  friend bool operator==(const ScopeRegion&, const ScopeRegion&) = default;
};
struct ScopeEntities {
  std::vector<record::EntityId> entities;
  friend bool operator==(const ScopeEntities&, const ScopeEntities&) = default;
};
using Scope = std::variant<ScopeProject, ScopePages, ScopeRegion, ScopeEntities>;

struct OperationFull {
  friend bool operator==(const OperationFull&, const OperationFull&) = default;
};
struct OperationThrough {
  Stage stage;
  friend bool operator==(const OperationThrough&, const OperationThrough&) = default;
};
struct OperationOnly {
  Stage stage;
  friend bool operator==(const OperationOnly&, const OperationOnly&) = default;
};
struct OperationStages {
  std::vector<Stage> stages;
  friend bool operator==(const OperationStages&, const OperationStages&) = default;
};
using Operation = std::variant<OperationFull, OperationThrough, OperationOnly, OperationStages>;

template <>
struct Decoder<Stage> {
  static Result<Stage, Reason> decode(const Json& v);
};
template <>
struct Decoder<Bounds> {
  static Result<Bounds, Reason> decode(const Json& v);
};
template <>
struct Decoder<Scope> {
  static Result<Scope, Reason> decode(const Json& v);
};
template <>
struct Decoder<Operation> {
  static Result<Operation, Reason> decode(const Json& v);
};

// OCR, then translation: reading and translating one line.
inline const std::vector<Stage>& stages_ocr_translation() {
  static const std::vector<Stage> stages = {Stage::Ocr, Stage::Translation};
  return stages;
}

struct Request {
  Scope scope;
  Operation operation;
};

// Reading and translating one line: its entity, with the stages OCR then translation.
inline Request request_for_line(const record::EntityId& line) {
  return {ScopeEntities{{line}}, OperationStages{stages_ocr_translation()}};
}
// Cleaning and lettering one page again: the page, inpainting only.
inline Request request_for_page(const record::EntityId& page) {
  return {ScopePages{{page}}, OperationOnly{Stage::Inpainting}};
}

}  // namespace lurafe::wire
