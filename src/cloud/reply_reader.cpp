#include "cloud/reply_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wire/strict_json.h"

namespace lurafe::cloud {

namespace {

// The member under which an object notes its repeated keys. It is not valid UTF-8, so no key of a
// parsed text can be equal to it.
const std::string kRepeatedKeys = "\xff" "repeated";

// Notes on every object of the tree the keys it was given more than once; `place` is where the parser
// saw the object's members, in the order written.
void note_repeats(Json& value, const wire::JsonPlace& place) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < place.items.size(); ++i) note_repeats(value[i], place.items[i]);
    return;
  }
  if (!value.is_object()) return;
  std::vector<std::string> repeated;
  std::vector<std::pair<std::string_view, std::size_t>> last;  // key, index of its last member
  for (std::size_t i = 0; i < place.keys.size(); ++i) {
    std::string_view k = place.keys[i].first;
    auto it = std::find_if(last.begin(), last.end(), [&](const auto& e) { return e.first == k; });
    if (it == last.end()) {
      last.emplace_back(k, i);
    } else {
      it->second = i;
      if (std::find(repeated.begin(), repeated.end(), k) == repeated.end()) repeated.emplace_back(k);
    }
  }
  for (const auto& [k, i] : last) {
    auto member = value.find(k);
    if (member != value.end() && i < place.items.size()) note_repeats(*member, place.items[i]);
  }
  if (!repeated.empty()) value[kRepeatedKeys] = std::move(repeated);
}

Result<Json, std::string> parse(std::string_view text, bool note, const ReplyKeys* keys = nullptr) {
  wire::StrictJsonOptions options;
  options.max_depth = kReplyMaxDepth;
  if (keys) options.kept_keys = &keys->sorted();
  if (note) {
    // Replies rarely repeat a key: read them without noting places first, and only a text that
    // repeats one is read again with them.
    auto plain = wire::parse_strict_json(text, options);
    if (plain) return std::move(*plain);
    if (plain.error().kind != wire::StrictJsonError::Kind::DuplicateKey) return unexpected(plain.error().to_string());
  }
  wire::JsonPlace places;
  options.duplicates = wire::DuplicateKeys::KeepLast;
  if (note) options.places = &places;
  auto value = wire::parse_strict_json(text, options);
  if (!value) return unexpected(value.error().to_string());
  if (note) note_repeats(*value, places);
  return std::move(*value);
}

}  // namespace

ReplyKeys::ReplyKeys(std::initializer_list<std::span<const std::string_view>> field_lists) {
  for (const auto& list : field_lists) keys_.insert(keys_.end(), list.begin(), list.end());
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

Result<Json, std::string> parse_reply_value(std::string_view text, const ReplyKeys* keys) {
  return parse(text, true, keys);
}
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
