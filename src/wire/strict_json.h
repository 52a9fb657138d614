// The one strict JSON tree reader. Stored records, service replies and call arguments are all read
// with it; it differs from the library's own parser in what it refuses:
// - an object that names a key twice (the library would silently keep the last value), unless the
//   caller asks for the last value to win;
// - nesting deeper than a limit: the text is not read further and nothing deeper is built;
// - anything but white space after the value.
// Failures say where they happened (line and column, counted from 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "wire/decode.h"

namespace lurafe::wire {

inline constexpr std::size_t kDefaultMaxJsonDepth = 512;

struct StrictJsonError {
  enum class Kind : std::uint8_t { Syntax, DuplicateKey, TooDeep };
  Kind kind = Kind::Syntax;
  std::string key;  // the key named twice (DuplicateKey only)
  // Where reading stopped: the line, and the column of the last byte read on it (both from 1; a
  // failure right after a line break has column 0).
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t offset = 0;  // bytes read when reading stopped
  // "duplicate key `k`", "nested deeper than N levels", or the parser's own text for a syntax error
  // ("trailing characters" when something follows the value).
  std::string message;

  // "{message} at line {line} column {column}"
  std::string to_string() const;
};

// Where each value of a parsed tree ends, for readers whose own failures must say where they are.
// The shape follows the tree: an array's elements, or an object's members in the order written.
struct JsonPlace {
  std::size_t end = 0;  // offset just past the value's last byte
  std::vector<JsonPlace> items;
  std::vector<std::pair<std::string, std::size_t>> keys;  // an object's keys, each with the offset past it
  std::string number_text;  // a floating point number as written
};

enum class DuplicateKeys : std::uint8_t { Refuse, KeepLast };

struct StrictJsonOptions {
  std::size_t max_depth = kDefaultMaxJsonDepth;
  DuplicateKeys duplicates = DuplicateKeys::Refuse;
  JsonPlace* places = nullptr;  // filled when given (with KeepLast, members are listed as written)
  // When given (sorted), an object member whose key is not among these, at any depth, is read (its
  // syntax and depth checked as everywhere) but nothing is built for it: it is left out of the tree
  // and of the places, and a key named twice inside it or as its own is no failure.
  const std::vector<std::string_view>* kept_keys = nullptr;
};

Result<Json, StrictJsonError> parse_strict_json(std::string_view text, std::size_t max_depth = kDefaultMaxJsonDepth);
Result<Json, StrictJsonError> parse_strict_json(std::string_view text, const StrictJsonOptions& options);

// Line and column of the byte before `offset`, as in StrictJsonError.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset);

}  // namespace lurafe::wire
