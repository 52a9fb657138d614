#include "cloud/reply_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace lurafe::cloud {

namespace {

// The member under which an object notes its repeated keys. It is not valid UTF-8, so no key of a
// parsed text can be equal to it.
const std::string kRepeatedKeys = "\xff" "repeated";

struct TooDeep {};

// nlohmann's messages begin "[json.exception.parse_error.101] parse error at line 1, column 5: ...".
std::string reader_message(const nlohmann::json::exception& e) {
  std::string_view m = e.what();
  if (auto close = m.find("] "); m.starts_with("[json.exception.") && close != std::string_view::npos)
    m.remove_prefix(close + 2);
  std::string out(m);
  if (auto at = out.find("; expected end of input"); at != std::string::npos) {
    // A second value or other text after the first one.
    auto colon = out.find(": ");
    std::string where = colon == std::string::npos ? "" : out.substr(0, colon);
    if (where.starts_with("parse error ")) where.erase(0, 12);
    return where.empty() ? "trailing characters" : "trailing characters " + where;
  }
  return out;
}

Result<Json, std::string> parse(std::string_view text, bool note_repeats) {
  struct Frame {
    std::vector<std::string> keys;
    std::vector<std::string> repeated;
  };
  std::vector<Frame> frames;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (static_cast<std::size_t>(depth) >= kReplyMaxDepth) throw TooDeep{};
        if (event == E::object_start && note_repeats) frames.emplace_back();
        break;
      case E::key:
        if (note_repeats && !frames.empty()) {
          Frame& f = frames.back();
          const std::string& k = parsed.get_ref<const std::string&>();
          if (std::find(f.keys.begin(), f.keys.end(), k) != f.keys.end()) {
            if (std::find(f.repeated.begin(), f.repeated.end(), k) == f.repeated.end()) f.repeated.push_back(k);
          } else {
            f.keys.push_back(k);
          }
        }
        break;
      case E::object_end:
        if (note_repeats && !frames.empty()) {
          if (!frames.back().repeated.empty() && parsed.is_object()) parsed[kRepeatedKeys] = frames.back().repeated;
          frames.pop_back();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    if (note_repeats) return Json::parse(text.begin(), text.end(), callback, true, false);
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const TooDeep&) {
    return unexpected(fmt::format("recursion limit exceeded (more than {} levels)", kReplyMaxDepth));
  } catch (const nlohmann::json::exception& e) {
    return unexpected(reader_message(e));
  }
}

}  // namespace

Result<Json, std::string> parse_reply_value(std::string_view text) { return parse(text, true); }
Result<Json, std::string> parse_plain_value(std::string_view text) { return parse(text, false); }

Reason duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

bool repeated_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(kRepeatedKeys);
  if (it == object.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const Json& k) { return k.is_string() && k.get_ref<const std::string&>() == key; });
}

Result<wire::RecordReader, Reason> open_record(const Json& value, const RecordShape& shape) {
  if (value.is_object()) {
    for (std::string_view key : shape.fields)
      if (repeated_key(value, key)) return unexpected(duplicate_field(key));
  } else if (shape.object_only || !value.is_array()) {
    return unexpected(wire::invalid_type(value, fmt::format("struct {}", shape.record)));
  }
  return wire::RecordReader::open(value, shape.record, shape.fields, shape.defaulted_tail);
}

}  // namespace lurafe::cloud
