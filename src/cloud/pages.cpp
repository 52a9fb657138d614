/*
 * Reads the service's page replies, writes the page requests' bodies and runs those calls through
 * the gateway. Each private reader opens a record against its table of field names, reads every
 * field by its index in that table and then finishes the record. The public parse functions pair a
 * reader with reply keys built from the same table, so the table's order is also the element order
 * of a reply in array form. Bodies are written key by key in byte order. post_page,
 * post_page_agree and post_segment run their calls under with_retry; post_redraw makes one
 * attempt.
 */
#include "cloud/pages.h"

#include <fmt/format.h>

#include "cloud/reply_reader.h"
#include "wire/json_writer.h"

namespace lurafe::cloud {

namespace {

// The index of a name here is the index the reader passes for that field, so reordering a table
// means changing its reader too.
constexpr std::string_view kFoundPageFields[] = {"pageId", "status", "price", "expiresAt"};
constexpr std::string_view kAgreedPageFields[] = {"pageId", "credits", "price"};
constexpr std::string_view kPageChargeFields[] = {"pageId", "charged", "credits", "expiresAt", "ticket", "url"};
constexpr std::string_view kCallTicketFields[] = {"model", "ticket", "url"};
constexpr std::string_view kRedrawStartedFields[] = {"id", "credits", "ticket", "url"};

Result<FoundPage, Reason> read_found_page(const Json& v) {
  auto r = open_record(v, {"FoundPage", kFoundPageFields, 3});
  if (!r) return unexpected(std::move(r).error());
  FoundPage p;
  LURAFE_READ_FIELD(p.page_id, r->required<std::string>(0));
  // A missing status becomes "open", but an explicit null is refused. Fields read with `optional`,
  // such as price, accept null as none.
  LURAFE_READ_FIELD(p.status, r->or_default<std::string>(1, "open"));
  LURAFE_READ_FIELD(p.price, r->optional<double>(2));
  LURAFE_READ_FIELD(p.expires_at, r->optional<std::string>(3));
  LURAFE_FINISH_RECORD(*r);
  return p;
}

Result<AgreedPage, Reason> read_agreed_page(const Json& v) {
  auto r = open_record(v, {"AgreedPage", kAgreedPageFields});
  if (!r) return unexpected(std::move(r).error());
  AgreedPage p;
  LURAFE_READ_FIELD(p.page_id, r->required<std::string>(0));
  LURAFE_READ_FIELD(p.credits, r->required<double>(1));
  LURAFE_READ_FIELD(p.price, r->required<double>(2));
  LURAFE_FINISH_RECORD(*r);
  return p;
}

Result<PageCharge, Reason> read_page_charge(const Json& v) {
  // These options differ from those of the two readers above. A PageCharge reply in array form is
  // refused, as the records test shows.
  auto r = open_record(v, {"PageCharge", kPageChargeFields, 0, true});
  if (!r) return unexpected(std::move(r).error());
  PageCharge p;
  LURAFE_READ_FIELD(p.page_id, r->required<std::string>(0));
  LURAFE_READ_FIELD(p.charged, r->required<bool>(1));
  LURAFE_READ_FIELD(p.credits, r->required<double>(2));
  LURAFE_READ_FIELD(p.expires_at, r->optional<std::string>(3));
  // The ticket is not nested: its two parts are read from the top-level `ticket` and `url` fields
  // into one Ticket.
  LURAFE_READ_FIELD(p.ticket.ticket, r->required<std::string>(4));
  LURAFE_READ_FIELD(p.ticket.url, r->required<std::string>(5));
  LURAFE_FINISH_RECORD(*r);
  return p;
}

Result<CallTicket, Reason> read_call_ticket(const Json& v) {
  auto r = open_record(v, {"CallTicket", kCallTicketFields, 0, true});
  if (!r) return unexpected(std::move(r).error());
  CallTicket c;
  // An absent or null model gives none. Only the ticket's two fields are required.
  LURAFE_READ_FIELD(c.model, r->optional<std::string>(0));
  LURAFE_READ_FIELD(c.ticket.ticket, r->required<std::string>(1));
  LURAFE_READ_FIELD(c.ticket.url, r->required<std::string>(2));
  LURAFE_FINISH_RECORD(*r);
  return c;
}

Result<RedrawStarted, Reason> read_redraw_started(const Json& v) {
  auto r = open_record(v, {"RedrawStarted", kRedrawStartedFields, 0, true});
  if (!r) return unexpected(std::move(r).error());
  RedrawStarted s;
  LURAFE_READ_FIELD(s.id, r->required<std::string>(0));
  LURAFE_READ_FIELD(s.credits, r->required<double>(1));
  LURAFE_READ_FIELD(s.ticket.ticket, r->required<std::string>(2));
  LURAFE_READ_FIELD(s.ticket.url, r->required<std::string>(3));
  LURAFE_FINISH_RECORD(*r);
  return s;
}

}  // namespace

Result<FoundPage, std::string> parse_found_page_json(std::string_view text) {
  // The keys are built once, on the first call, and reused by every later call.
  static const ReplyKeys keys{kFoundPageFields};
  return read_reply<FoundPage>(text, keys, read_found_page);
}
Result<AgreedPage, std::string> parse_agreed_page_json(std::string_view text) {
  static const ReplyKeys keys{kAgreedPageFields};
  return read_reply<AgreedPage>(text, keys, read_agreed_page);
}
Result<PageCharge, std::string> parse_page_charge_json(std::string_view text) {
  static const ReplyKeys keys{kPageChargeFields};
  return read_reply<PageCharge>(text, keys, read_page_charge);
}
Result<CallTicket, std::string> parse_call_ticket_json(std::string_view text) {
  static const ReplyKeys keys{kCallTicketFields};
  return read_reply<CallTicket>(text, keys, read_call_ticket);
}
Result<RedrawStarted, std::string> parse_redraw_started_json(std::string_view text) {
  static const ReplyKeys keys{kRedrawStartedFields};
  return read_reply<RedrawStarted>(text, keys, read_redraw_started);
}

std::string page_body(std::string_view image_hash) {
  wire::JsonWriter w;
  w.begin_object().key("imageHash").string(image_hash).end_object();
  return std::move(w).take();
}

std::string page_agree_body(std::string_view page_id, double credits, const std::optional<std::string>& model) {
  wire::JsonWriter w;
  // The credits are written as a float, so 3 becomes `3.0` and infinity becomes `null`, as the
  // body tests show.
  w.begin_object().key("credits").f64(credits);
  // The optional model goes between credits and pageId, keeping the keys in byte order whether it
  // is present or not.
  if (model) w.key("model").string(*model);
  w.key("pageId").string(page_id).end_object();
  return std::move(w).take();
}

std::string segment_body(std::string_view image_hash, std::string_view source_lang, const SegmentMode& mode) {
  wire::JsonWriter w;
  w.begin_object().key("imageHash").string(image_hash);
  // The model form writes `model` only when one is set. The script form writes `script:true` and
  // never a model.
  if (const auto* m = std::get_if<SegmentModel>(&mode)) {
    if (m->model) w.key("model").string(*m->model);
  } else {
    w.key("script").boolean(true);
  }
  w.key("sourceLang").string(source_lang).end_object();
  return std::move(w).take();
}

std::string redraw_body(std::string_view page_id, std::uint32_t width, std::uint32_t height) {
  wire::JsonWriter w;
  // The size goes as one string of width, `x` and height: 640 by 480 gives "640x480".
  w.begin_object().key("pageId").string(page_id).key("size").string(fmt::format("{}x{}", width, height)).end_object();
  return std::move(w).take();
}

runtime::Task<Result<FoundPage, CloudError>> post_page(const Gateway& gateway, std::string image_hash) {
  // The body is built once, outside the retried task, and the task captures it by reference. It
  // stays valid while this frame awaits with_retry.
  const std::string body = page_body(image_hash);
  co_return co_await gateway.with_retry([&]() -> runtime::Task<Result<FoundPage, CloudError>> {
    co_return co_await gateway.call_json<FoundPage>(Method::Post, "/api/v1/page", body, Auth::DeviceToken,
                                                    parse_found_page_json);
  });
}

runtime::Task<Result<AgreedPage, CloudError>> post_page_agree(const Gateway& gateway, std::string page_id,
                                                              double credits, std::optional<std::string> model) {
  const std::string body = page_agree_body(page_id, credits, model);
  co_return co_await gateway.with_retry([&]() -> runtime::Task<Result<AgreedPage, CloudError>> {
    co_return co_await gateway.call_json<AgreedPage>(Method::Post, "/api/v1/page/agree", body, Auth::DeviceToken,
                                                     parse_agreed_page_json);
  });
}

runtime::Task<Result<Segmentation, CloudError>> post_segment(const Gateway& gateway, Bytes image,
                                                             std::string content_type, std::string image_hash,
                                                             std::string source_lang, SegmentMode mode) {
  const std::string body = segment_body(image_hash, source_lang, mode);
  // The charge call and the upload sit in the one retried task, so whatever with_retry repeats, it
  // repeats together, each time with the ticket from that attempt's charge.
  co_return co_await gateway.with_retry([&]() -> runtime::Task<Result<Segmentation, CloudError>> {
    auto charge = co_await gateway.call_json<PageCharge>(Method::Post, "/api/v1/segment", body, Auth::DeviceToken,
                                                         parse_page_charge_json);
    if (!charge) co_return unexpected(std::move(charge).error());
    // The image lives in this frame, so each attempt builds its part from the same bytes. An
    // image_part failure ends the attempt with that error.
    auto part = image_part(image, content_type, "page");
    if (!part) co_return unexpected(std::move(part).error());
    // The part goes out under the name "image", whatever name image_part gave it.
    part->name = "image";
    std::vector<FormPart> form;
    form.push_back(std::move(*part));
    // The polygons come from the upload's reply to the ticket's address, not from the segment
    // call.
    auto polygons = co_await gateway.upload<Polygons>(charge->ticket, std::move(form), parse_polygons_json);
    if (!polygons) co_return unexpected(std::move(polygons).error());
    co_return Segmentation{std::move(*charge), std::move(*polygons)};
  });
}

runtime::Task<Result<RedrawStarted, CloudError>> post_redraw(const Gateway& gateway, const Permit& permit,
                                                             std::string page_id, Bytes png, std::uint32_t width,
                                                             std::uint32_t height) {
  // A priced start: one attempt, never repeated here, under the caller's permit.
  (void)permit;
  const std::string body = redraw_body(page_id, width, height);
  auto started = co_await gateway.call_json<RedrawStarted>(Method::Post, "/api/v1/redraw", body, Auth::DeviceToken,
                                                           parse_redraw_started_json);
  if (!started) co_return unexpected(std::move(started).error());
  // The PNG is moved into the part, since there is a single attempt.
  auto part = image_part(std::move(png), "image/png", "page");
  if (!part) co_return unexpected(std::move(part).error());
  part->name = "image";
  std::vector<FormPart> form;
  form.push_back(std::move(*part));
  // The upload's reply only has to be valid JSON. Its content is dropped, and the started record
  // from the first call is the result.
  auto accepted = co_await gateway.upload<Json>(started->ticket, std::move(form), parse_raw_json);
  if (!accepted) co_return unexpected(std::move(accepted).error());
  co_return std::move(*started);
}

}  // namespace lurafe::cloud
