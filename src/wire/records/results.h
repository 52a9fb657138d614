// Command result records written for the interface: font preferences, a script's summary, the start-up
// state of `subscribe`, a page selection, a canvas page preparation, an import preview, a layer commit
// and a font download's progress. Every key is written, in declaration order; an absent optional
// result is the bare null (`to_json_text` of an empty optional).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "record/ids.h"
#include "wire/decode.h"
#include "wire/json_writer.h"
#include "wire/records/canvas.h"
#include "wire/records/processing.h"
#include "wire/records/settings.h"

namespace lurafe::wire {

struct ScriptSummary {
  std::string file;
  std::string format;
  bool no_pages = false;
  std::uint32_t pages = 0;
  std::uint32_t total = 0;
  std::uint32_t lines = 0;
  std::uint32_t sound_effects = 0;
  std::vector<std::uint32_t> missing;
  std::uint32_t unmatched = 0;
  friend bool operator==(const ScriptSummary&, const ScriptSummary&) = default;
  void write(JsonWriter& w) const;
};

struct StartupState {
  std::vector<Job> jobs;
  CanvasState canvas;
  friend bool operator==(const StartupState&, const StartupState&) = default;
  void write(JsonWriter& w) const;
};

// The two members are records written elsewhere (`ProjectInfo`, `Page`): held as their JSON texts.
struct PageSelection {
  std::string project;
  std::string page;
  void write(JsonWriter& w) const;
};

struct CanvasPagePreparation {
  record::Revision revision;
  std::string page;  // the `Page` record's JSON text
  void write(JsonWriter& w) const;
};

struct ImportImage {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImportImage&, const ImportImage&) = default;
  void write(JsonWriter& w) const;
};

struct ImportPreview {
  std::string label;
  std::string name;
  std::uint64_t pages = 0;
  std::uint64_t bytes = 0;
  std::vector<ImportImage> images;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
  void write(JsonWriter& w) const;
};

struct LayerCommit {
  record::Revision revision;
  record::EntityId layer;
  friend bool operator==(const LayerCommit&, const LayerCommit&) = default;
  void write(JsonWriter& w) const;
};

// The cut of a webtoon strip: one height-over-width ratio per cut page.
struct WebtoonPreview {
  std::uint64_t pages = 0;
  std::vector<double> ratios;
  bool gutter = false;
  friend bool operator==(const WebtoonPreview&, const WebtoonPreview&) = default;
  void write(JsonWriter& w) const;
};

struct FontDownload {
  std::string family;
  std::string file;
  std::uint32_t received = 0;
  std::uint32_t total = 0;
  friend bool operator==(const FontDownload&, const FontDownload&) = default;
  void write(JsonWriter& w) const;
};


}  // namespace lurafe::wire
