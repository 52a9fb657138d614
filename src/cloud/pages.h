// The page-level calls of the service with their records: the page lookup by image hash, the agreement
// to a page's price, the segmentation (which registers the page and uploads its image) and the redraw
// start. All are authorized with the device token and run under one permit of the limiter; all but
// the redraw start are retried (a priced start is never repeated blindly).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "cloud/gateway.h"
#include "cloud/results.h"
#include "runtime/task.h"

namespace lurafe::cloud {

struct FoundPage {
  std::string page_id;
  std::string status = "open";  // "over": over the reader's allowance
  std::optional<double> price;
  std::optional<std::string> expires_at;
  bool is_over() const noexcept { return status == "over"; }
  // The refusal the callers stop with for a page over the allowance: its price (1 when none), over.
  CloudError over_allowance_error() const { return CloudError::price(price.value_or(1.0), true); }
  friend bool operator==(const FoundPage&, const FoundPage&) = default;
};

struct AgreedPage {
  std::string page_id;
  double credits = 0;
  double price = 0;
  friend bool operator==(const AgreedPage&, const AgreedPage&) = default;
};

struct PageCharge {
  std::string page_id;
  bool charged = false;
  double credits = 0;
  std::optional<std::string> expires_at;
  Ticket ticket;
  friend bool operator==(const PageCharge&, const PageCharge&) = default;
};

struct CallTicket {
  std::optional<std::string> model;
  Ticket ticket;
  friend bool operator==(const CallTicket&, const CallTicket&) = default;
};

struct RedrawStarted {
  std::string id;
  double credits = 0;
  Ticket ticket;
  friend bool operator==(const RedrawStarted&, const RedrawStarted&) = default;
};

Result<FoundPage, std::string> parse_found_page_json(std::string_view text);
Result<AgreedPage, std::string> parse_agreed_page_json(std::string_view text);
Result<PageCharge, std::string> parse_page_charge_json(std::string_view text);
Result<CallTicket, std::string> parse_call_ticket_json(std::string_view text);
Result<RedrawStarted, std::string> parse_redraw_started_json(std::string_view text);

// The segmentation request's two forms.
struct SegmentModel {
  std::optional<std::string> model;
};
struct SegmentScript {};
using SegmentMode = std::variant<SegmentModel, SegmentScript>;

// Request bodies (compact JSON, keys in byte order).
std::string page_body(std::string_view image_hash);
std::string page_agree_body(std::string_view page_id, double credits, const std::optional<std::string>& model);
std::string segment_body(std::string_view image_hash, std::string_view source_lang, const SegmentMode& mode);
std::string redraw_body(std::string_view page_id, std::uint32_t width, std::uint32_t height);

struct Segmentation {
  PageCharge charge;
  Polygons polygons;
};

// POST /api/v1/page.
runtime::Task<Result<FoundPage, CloudError>> post_page(const Gateway& gateway, std::string image_hash);
// POST /api/v1/page/agree.
runtime::Task<Result<AgreedPage, CloudError>> post_page_agree(const Gateway& gateway, std::string page_id,
                                                              double credits, std::optional<std::string> model);
// POST /api/v1/segment, then the page image to the ticket's address ("image" part).
runtime::Task<Result<Segmentation, CloudError>> post_segment(const Gateway& gateway, Bytes image,
                                                             std::string content_type, std::string image_hash,
                                                             std::string source_lang, SegmentMode mode);
// POST /api/v1/redraw, then the PNG to the ticket's address; sent once, never retried. The caller holds
// `permit` (a slot of the gateway's limiter) from before the start to the end of the task's polling,
// so the whole redraw of a crop counts as one call in flight.
runtime::Task<Result<RedrawStarted, CloudError>> post_redraw(const Gateway& gateway, const Permit& permit,
                                                             std::string page_id, Bytes png, std::uint32_t width,
                                                             std::uint32_t height);

}  // namespace lurafe::cloud
