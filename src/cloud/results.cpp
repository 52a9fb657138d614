/*
 * Reads the service's polygon, read and translation replies into records through the reply reader,
 * and builds the JSON bodies for the read and translate calls. read_crops and translate_page_lines
 * run one pattern under gateway.with_retry: each attempt posts the JSON body to get a call ticket,
 * then uploads a multipart form to that ticket and parses the reply with the matching parse
 * function. The bodies are built once, before the retry loop.
 */
#include "cloud/results.h"

#include <fmt/format.h>

#include "cloud/pages.h"
#include "cloud/reply_reader.h"
#include "wire/json_writer.h"

namespace lurafe::cloud {

namespace {

// Field order sets both the index passed to the record reader and the element order of the array
// form. With a defaulted tail of 2, price and within may be left off an array.
constexpr std::string_view kPolygonsFields[] = {"bubbles", "sfx", "glyphs", "price", "within"};
constexpr std::string_view kResponseFields[] = {"segments"};
constexpr std::string_view kReadSegmentFields[] = {"id", "source", "kind"};
constexpr std::string_view kTranslatedLinesFields[] = {"lines"};
constexpr std::string_view kTranslatedLineFields[] = {"id", "translation"};

// A point must be an array of exactly two numbers: [1, 2, 3] fails with invalid length 3.
Result<Point, Reason> read_point(const Json& v) {
  if (!v.is_array()) return unexpected(wire::invalid_type(v, "a point [x, y]"));
  if (v.size() != 2) return unexpected(wire::invalid_length(v.size(), "a point of 2 numbers"));
  auto x = wire::decode<float>(v[0]);
  if (!x) return unexpected(std::move(x).error());
  auto y = wire::decode<float>(v[1]);
  if (!y) return unexpected(std::move(y).error());
  return Point{*x, *y};
}

Result<Polygon, Reason> read_polygon(const Json& v) { return read_list<Point>(v, read_point); }

Result<std::vector<Polygon>, Reason> read_polygons(const Json& v) { return read_list<Polygon>(v, read_polygon); }

Result<Polygons, Reason> read_polygons_record(const Json& v) {
  auto r = open_record(v, {"Polygons", kPolygonsFields, 2});
  if (!r) return unexpected(std::move(r).error());
  Polygons p;
  // The first three fields are required lists of polygons, stored by index.
  for (std::size_t i = 0; i < 3; ++i) {
    const Json* f = r->at(i);
    if (f == nullptr) {
      // at gives null for an absent field. The typed value is never used here: only the failure
      // from required is returned.
      auto missing = r->required<std::vector<std::string>>(i);  // records the missing key
      if (!missing) return unexpected(std::move(missing).error());
      continue;
    }
    auto list = read_polygons(*f);
    if (!list) return unexpected(std::move(list).error());
    (i == 0 ? p.bubbles : i == 1 ? p.sfx : p.glyphs) = std::move(*list);
  }
  // When left off, price is 0.0 and within is true.
  LURAFE_READ_FIELD(p.price, r->or_default<double>(3, 0.0));
  LURAFE_READ_FIELD(p.within, r->or_default<bool>(4, true));
  LURAFE_FINISH_RECORD(*r);
  return p;
}

Result<ReadSegment, Reason> read_segment(const Json& v) {
  auto r = open_record(v, {"ReadSegment", kReadSegmentFields});
  if (!r) return unexpected(std::move(r).error());
  ReadSegment s;
  // id must be an unsigned integer, so 4.0 and -1 fail.
  LURAFE_READ_FIELD(s.id, r->required<std::uint64_t>(0));
  LURAFE_READ_FIELD(s.source, r->required<std::string>(1));
  LURAFE_READ_FIELD(s.kind, r->required<std::string>(2));
  LURAFE_FINISH_RECORD(*r);
  return s;
}

Result<Response, Reason> read_response(const Json& v) {
  auto r = open_record(v, {"Response", kResponseFields});
  if (!r) return unexpected(std::move(r).error());
  Response out;
  if (const Json* f = r->at(0)) {
    LURAFE_READ_FIELD(out.segments, read_list<ReadSegment>(*f, read_segment));
  } else {
    // A missing segments field fails with the reader's reason for field 0.
    return unexpected(r->absent(0));
  }
  LURAFE_FINISH_RECORD(*r);
  return out;
}

Result<TranslatedLine, Reason> read_line(const Json& v) {
  auto r = open_record(v, {"TranslatedLine", kTranslatedLineFields});
  if (!r) return unexpected(std::move(r).error());
  TranslatedLine l;
  LURAFE_READ_FIELD(l.id, r->required<std::string>(0));
  LURAFE_READ_FIELD(l.translation, r->required<std::string>(1));
  LURAFE_FINISH_RECORD(*r);
  return l;
}

Result<TranslatedLines, Reason> read_lines(const Json& v) {
  auto r = open_record(v, {"TranslatedLines", kTranslatedLinesFields});
  if (!r) return unexpected(std::move(r).error());
  TranslatedLines out;
  if (const Json* f = r->at(0)) {
    LURAFE_READ_FIELD(out.lines, read_list<TranslatedLine>(*f, read_line));
  } else {
    return unexpected(r->absent(0));
  }
  LURAFE_FINISH_RECORD(*r);
  return out;
}

// Any scope other than Line is written as "page".
std::string_view scope_text(Scope scope) { return scope == Scope::Line ? "line" : "page"; }

}  // namespace

// The keys are built once, on first use. Each key set joins the fields of the nested records too,
// so that segment and line members are not dropped while the text is read.
Result<Polygons, std::string> parse_polygons_json(std::string_view text) {
  static const ReplyKeys keys{kPolygonsFields};
  return read_reply<Polygons>(text, keys, read_polygons_record);
}
Result<Response, std::string> parse_read_response_json(std::string_view text) {
  static const ReplyKeys keys{kResponseFields, kReadSegmentFields};
  return read_reply<Response>(text, keys, read_response);
}
Result<TranslatedLines, std::string> parse_translated_lines_json(std::string_view text) {
  static const ReplyKeys keys{kTranslatedLinesFields, kTranslatedLineFields};
  return read_reply<TranslatedLines>(text, keys, read_lines);
}
// Has no key filter and no repeated-key notes: the value is handed on whole.
Result<Json, std::string> parse_raw_json(std::string_view text) { return parse_plain_value(text); }

std::string read_body(std::string_view page_id, std::string_view source_lang, std::size_t crops, Scope scope,
                      std::uint32_t agree) {
  // Keys are written in alphabetical order, so the same inputs always give the same body text.
  wire::JsonWriter w;
  w.begin_object()
      .key("agree").u64(agree)
      .key("crops").u64(crops)
      .key("pageId").string(page_id)
      .key("scope").string(scope_text(scope))
      .key("sourceLang").string(source_lang)
      .end_object();
  return std::move(w).take();
}

std::string translate_body(std::string_view page_id, std::string_view model, Scope scope,
                           std::string_view source_lang, std::string_view target_lang, std::size_t lines,
                           std::uint32_t agree, bool resume) {
  wire::JsonWriter w;
  w.begin_object()
      .key("agree").u64(agree)
      .key("lines").u64(lines)
      .key("model").string(model)
      .key("pageId").string(page_id);
  // resume appears only when it is true; otherwise the key is left out.
  if (resume) w.key("resume").boolean(true);
  w.key("scope").string(scope_text(scope))
      .key("sourceLang").string(source_lang)
      .key("targetLang").string(target_lang)
      .end_object();
  return std::move(w).take();
}

runtime::Task<Result<Response, CloudError>> read_crops(const Gateway& gateway, std::string page_id,
                                                       std::string source_lang, Bytes page_png,
                                                       std::vector<Crop> crops, Scope scope,
                                                       std::uint32_t agree) {
  const std::string body = read_body(page_id, source_lang, crops.size(), scope, agree);
  // with_retry may run the lambda more than once. Its reference captures point at this coroutine's
  // parameters, which live until the co_await finishes.
  co_return co_await gateway.with_retry([&]() -> runtime::Task<Result<Response, CloudError>> {
    // Each attempt asks for a new ticket before uploading.
    auto ticket = co_await gateway.call_json<CallTicket>(Method::Post, "/api/v1/read", body, Auth::DeviceToken,
                                                         parse_call_ticket_json);
    if (!ticket) co_return unexpected(std::move(ticket).error());
    std::vector<FormPart> form;
    auto page = image_part(page_png, "image/png", "page");
    if (!page) co_return unexpected(std::move(page).error());
    page->name = "page";
    form.push_back(std::move(*page));
    for (std::size_t i = 0; i < crops.size(); ++i) {
      // Crop parts are numbered from 1 (crop1, crop2, …), and every crop part is named "crops".
      auto part = image_part(crops[i].png, crops[i].content_type, fmt::format("crop{}", i + 1));
      if (!part) co_return unexpected(std::move(part).error());
      part->name = "crops";
      form.push_back(std::move(*part));
    }
    co_return co_await gateway.upload<Response>(ticket->ticket, std::move(form), parse_read_response_json);
  });
}

runtime::Task<Result<TranslateResult, CloudError>> translate_page_lines(const Gateway& gateway, TranslateCall call) {
  const std::string body = translate_body(call.page_id, call.model, call.scope, call.source_lang, call.target_lang,
                                          call.request.lines.size(), call.agree, call.resume);
  // The request is encoded once, and each attempt's form part reuses request_text.
  const Bytes request_text = Bytes::copy_of(wire::encode_translate_request(call.request));
  co_return co_await gateway.with_retry([&]() -> runtime::Task<Result<TranslateResult, CloudError>> {
    auto ticket = co_await gateway.call_json<CallTicket>(Method::Post, "/api/v1/translate", body,
                                                         Auth::DeviceToken, parse_call_ticket_json);
    if (!ticket) co_return unexpected(std::move(ticket).error());
    std::vector<FormPart> form;
    FormPart request_part;
    request_part.name = "request";
    request_part.body = request_text;
    form.push_back(std::move(request_part));
    auto page = image_part(call.page_png, "image/png", "page");
    if (!page) co_return unexpected(std::move(page).error());
    page->name = "page";
    form.push_back(std::move(*page));
    auto lines = co_await gateway.upload<TranslatedLines>(ticket->ticket, std::move(form),
                                                          parse_translated_lines_json);
    if (!lines) co_return unexpected(std::move(lines).error());
    // The model reported comes from the ticket, not from call.model.
    co_return TranslateResult{std::move(ticket->model), std::move(lines->lines)};
  });
}

}  // namespace lurafe::cloud
