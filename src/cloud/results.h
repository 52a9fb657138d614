// The service's segmentation, reading and translation results, and the reading and translation calls
// (both two-step: a JSON request that gives a ticket, then an upload of the images).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "cloud/gateway.h"
#include "cloud/reply_reader.h"
#include "runtime/task.h"
#include "wire/translate_request.h"

namespace lurafe::cloud {

using Point = std::array<float, 2>;
using Polygon = std::vector<Point>;

struct Polygons {
  std::vector<Polygon> bubbles;
  std::vector<Polygon> sfx;
  std::vector<Polygon> glyphs;
  double price = 0;
  bool within = true;
  friend bool operator==(const Polygons&, const Polygons&) = default;
};

struct ReadSegment {
  std::uint64_t id = 0;  // the crop, counted from 1
  std::string source;
  std::string kind;
  friend bool operator==(const ReadSegment&, const ReadSegment&) = default;
};

struct Response {
  std::vector<ReadSegment> segments;
  friend bool operator==(const Response&, const Response&) = default;
};

struct TranslatedLine {
  std::string id;
  std::string translation;
  friend bool operator==(const TranslatedLine&, const TranslatedLine&) = default;
};

struct TranslatedLines {
  std::vector<TranslatedLine> lines;
  friend bool operator==(const TranslatedLines&, const TranslatedLines&) = default;
};

Result<Polygons, std::string> parse_polygons_json(std::string_view text);
Result<Response, std::string> parse_read_response_json(std::string_view text);
Result<TranslatedLines, std::string> parse_translated_lines_json(std::string_view text);
// Any one JSON value.
Result<Json, std::string> parse_raw_json(std::string_view text);

// The most crops one read call carries.
inline constexpr std::size_t kMaxReadCrops = 60;

enum class Scope : std::uint8_t { Page, Line };

struct Crop {
  Bytes png;
  std::string content_type = "image/png";
};

std::string read_body(std::string_view page_id, std::string_view source_lang, std::size_t crops, Scope scope,
                      std::uint32_t agree);
std::string translate_body(std::string_view page_id, std::string_view model, Scope scope,
                           std::string_view source_lang, std::string_view target_lang, std::size_t lines,
                           std::uint32_t agree, bool resume);

// POST /api/v1/read, then the page ("page", page.png) and the crops ("crops", crop1.png, ...).
runtime::Task<Result<Response, CloudError>> read_crops(const Gateway& gateway, std::string page_id,
                                                       std::string source_lang, Bytes page_png,
                                                       std::vector<Crop> crops, Scope scope,
                                                       std::uint32_t agree);

struct TranslateCall {
  std::string page_id;
  std::string model;
  Scope scope = Scope::Page;
  std::string source_lang;
  std::string target_lang;
  wire::TranslateRequest request;
  Bytes page_png;
  std::uint32_t agree = 0;
  bool resume = false;
};

// What a translate call gives: the model the service named in its ticket reply (none when it named
// none) and the upload's lines.
struct TranslateResult {
  std::optional<std::string> model;
  std::vector<TranslatedLine> lines;
};

// POST /api/v1/translate, then the request text ("request", no file name or type) and the page.
runtime::Task<Result<TranslateResult, CloudError>> translate_page_lines(const Gateway& gateway, TranslateCall call);

}  // namespace lurafe::cloud
