// Service replies come from the network: any bytes must read as a record or a reason, never crash; a
// record that reads keeps its invariants, and the reply text decoding and error classification take
// anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "cloud/error.h"
#include "cloud/gateway.h"
#include "cloud/pages.h"
#include "cloud/reply_reader.h"
#include "cloud/results.h"

using namespace lurafe::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a charset for the text step; the rest is the body.
  static constexpr std::string_view kTypes[] = {"", "application/json", "text/plain; charset=ISO-8859-1",
                                                "text/html; charset=\"shift_jis\"", "x; charset=utf-16",
                                                "text/plain;charset=koi8-r;q=1"};
  std::string_view type = kTypes[data[0] % std::size(kTypes)];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text = decode_reply_text(body, type);
  if (!lurafe::utf8::is_valid(text)) __builtin_trap();

  (void)parse_found_page_json(text);
  (void)parse_agreed_page_json(text);
  (void)parse_page_charge_json(text);
  (void)parse_call_ticket_json(text);
  (void)parse_redraw_started_json(text);
  (void)parse_raw_json(text);
  if (auto p = parse_polygons_json(text)) {
    for (const auto* list : {&p->bubbles, &p->sfx, &p->glyphs})
      for (const auto& polygon : *list) (void)polygon.size();
  }
  if (auto r = parse_read_response_json(text)) (void)r->segments.size();
  (void)parse_translated_lines_json(text);

  CloudError e = classify_reply_error(static_cast<std::uint16_t>(400 + data[0]), text);
  std::string message = e.message();
  if (!lurafe::utf8::is_valid(message)) __builtin_trap();
  return 0;
}
