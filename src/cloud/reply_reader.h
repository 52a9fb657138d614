// Reading the service's replies into records (over wire/strict_json.h), the same way for every record:
//   - the reply text is exactly one JSON value, only white space after it ("trailing characters");
//   - a record is an object whose keys are matched exactly; keys the record does not define are skipped
//     (their value must still be well-formed JSON), also when they repeat; a key the record defines
//     given twice fails ("duplicate field `k`"); a required key missing fails ("missing field `k`");
//   - where the record allows it, also an array of its values in field order ("invalid length 2,
//     expected struct Polygons with 5 elements");
//   - field types with the reasons of wire/decode.h: integers for unsigned fields (4.0 and -1 fail),
//     any number for floats, null only where the record says so.
//
// The fields are then read with wire::RecordReader:
//
//   constexpr std::string_view kStatusFields[] = {"imaging", "since"};
//   Result<Status, Reason> read_status(const Json& v) {
//     auto r = open_record(v, {"Status", kStatusFields});
//     if (!r) return unexpected(std::move(r).error());
//     Status s;
//     LURAFE_READ_FIELD(s.imaging, r->required<std::string>(0));
//     LURAFE_READ_FIELD(s.since, r->required<std::string>(1));
//     LURAFE_FINISH_RECORD(*r);
//     return s;
//   }
//   Result<Status, std::string> parse_status_json(std::string_view text) {
//     static const ReplyKeys keys{kStatusFields};
//     return read_reply<Status>(text, keys, read_status);
//   }
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "wire/decode.h"

namespace lurafe::cloud {

using wire::Json;
using wire::Reason;

// Deepest nesting accepted in a reply.
inline constexpr std::size_t kReplyMaxDepth = 512;

// The keys a reply's records read, at any depth: the union of their declared fields. Reading a reply
// with them builds nothing for the members under any other key (their syntax is still checked), so a
// reply swollen with values no record reads costs little more than its text.
class ReplyKeys {
 public:
  ReplyKeys(std::initializer_list<std::span<const std::string_view>> field_lists);
  const std::vector<std::string_view>& sorted() const noexcept { return keys_; }

 private:
  std::vector<std::string_view> keys_;
};

// The reply text as one JSON value, or the reader's message (with the line and column of a syntax
// error). Objects keep a note of the keys they held twice, for open_record. With `keys`, members under
// other keys are left out of the tree.
Result<Json, std::string> parse_reply_value(std::string_view text, const ReplyKeys* keys = nullptr);
// The same without the notes (a value handed on as it is).
Result<Json, std::string> parse_plain_value(std::string_view text);

// "duplicate field `ticket`".
Reason duplicate_field(std::string_view key);

// True when the object held the key more than once (as noted by parse_reply_value).
bool repeated_key(const Json& object, std::string_view key);

struct RecordShape {
  std::string_view record;                   // "Polygons"
  std::span<const std::string_view> fields;  // declared keys, in field order
  std::size_t defaulted_tail = 0;            // trailing fields that an array may leave off
  bool object_only = false;                  // refuse the array form
};

// Opens a record: an object (any declared key given twice fails) or, unless object_only, an array.
Result<wire::RecordReader, Reason> open_record(const Json& value, const RecordShape& shape);

// A list whose elements are read by `read` (const Json& -> Result<T, Reason>).
template <class T, class F>
Result<std::vector<T>, Reason> read_list(const Json& value, F&& read) {
  if (!value.is_array()) return unexpected(wire::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& e : value) {
    auto r = read(e);
    if (!r) return unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// A whole reply: parse the text, then read the record from its value (const Json& -> Result<T, Reason>).
// `keys` are every field the reader and the readers it calls may look up; other members are skipped
// while the text is read.
template <class T, class F>
Result<T, std::string> read_reply(std::string_view text, const ReplyKeys& keys, F&& read) {
  auto v = parse_reply_value(text, &keys);
  if (!v) return unexpected(std::move(v).error());
  auto r = read(*v);
  if (!r) return unexpected(std::move(r).error());
  return std::move(*r);
}

}  // namespace lurafe::cloud

// Assigns the field from a Result<T, Reason> or returns its reason from the enclosing reader.
#define LURAFE_READ_FIELD(target, expr)                                                \
  do {                                                                                 \
    auto lurafe_field_ = (expr);                                                       \
    if (!lurafe_field_) return ::lurafe::unexpected(std::move(lurafe_field_).error()); \
    (target) = std::move(*lurafe_field_);                                              \
  } while (false)

// Ends a record read with wire::RecordReader::finish().
#define LURAFE_FINISH_RECORD(reader)                                                     \
  do {                                                                                   \
    auto lurafe_done_ = (reader).finish();                                               \
    if (!lurafe_done_) return ::lurafe::unexpected(std::move(lurafe_done_).error());     \
  } while (false)
