#include "wire/strict_json.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace lurafe::wire {
namespace {

// Hands the parser the text one byte at a time and remembers how far it has read; the library's SAX
// events carry no positions of their own.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** furthest = nullptr;

  reference operator*() const {
    if (at + 1 > *furthest) *furthest = at + 1;
    return *at;
  }
  CountingIterator& operator++() {
    ++at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++at;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return at == o.at; }
};

struct Failure {
  StrictJsonError::Kind kind;
  std::string key;
  std::string message;
  std::size_t at;
};

class StrictTree final : public nlohmann::json_sax<Json> {
 public:
  StrictTree(const char* base, const char* const* furthest, const StrictJsonOptions& options)
      : base_(base), furthest_(furthest), options_(options), places_(options.places) {}

  Json root;
  std::optional<Failure> failure;

  bool null() override { return skipped_scalar() || put(Json(nullptr)); }
  bool boolean(bool v) override { return skipped_scalar() || put(Json(v)); }
  bool number_integer(number_integer_t v) override { return skipped_scalar() || put(Json(v), true); }
  bool number_unsigned(number_unsigned_t v) override { return skipped_scalar() || put(Json(v), true); }
  bool number_float(number_float_t v, const string_t& raw) override {
    return skipped_scalar() || put(Json(v), true, &raw);
  }
  bool string(string_t& v) override { return skipped_scalar() || put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (options_.kept_keys != nullptr &&
        !std::binary_search(options_.kept_keys->begin(), options_.kept_keys->end(), std::string_view(k))) {
      skip_next_ = true;
      return true;
    }
    Json& obj = *stack_.back();
    if (options_.duplicates == DuplicateKeys::Refuse && obj.contains(k)) {
      failure = Failure{StrictJsonError::Kind::DuplicateKey, k, fmt::format("duplicate key `{}`", k), offset()};
      return false;
    }
    if (places_) place_stack_.back()->keys.emplace_back(k, offset());
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library's text reads "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error while parsing value - ..."; the place is ours to say, so keep what follows it.
    std::string what = ex.what();
    if (const auto p = what.find(": "); p != std::string::npos) what.erase(0, p + 2);
    if (what.find("; expected end of input") != std::string::npos) what = "trailing characters";
    failure = Failure{StrictJsonError::Kind::Syntax, {}, std::move(what), position};
    return false;
  }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*furthest_ - base_); }

  // Pointers into the trees stay valid: a container only grows while it is the innermost open one,
  // and then no pointer to one of its elements is held.
  Json* slot(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& where = parent[key_];
    where = std::move(v);
    return &where;
  }
  JsonPlace* place_slot(JsonPlace p) {
    if (place_stack_.empty()) {
      *places_ = std::move(p);
      return places_;
    }
    JsonPlace& parent = *place_stack_.back();
    parent.items.push_back(std::move(p));
    return &parent.items.back();
  }
  bool put(Json v, bool number = false, const string_t* raw = nullptr) {
    slot(std::move(v));
    if (places_) {
      std::size_t end = offset();
      // A number is known to end only once the byte after it was read.
      if (number && end > 0) {
        const char last = base_[end - 1];
        if (std::string_view("0123456789+-.eE").find(last) == std::string_view::npos) --end;
      }
      JsonPlace p;
      p.end = end;
      if (raw) p.number_text = *raw;
      place_slot(std::move(p));
    }
    return true;
  }
  // A value left out: a scalar ends at once, a container once its own end is read.
  bool skipped_scalar() {
    if (skip_depth_ > 0) return true;
    return std::exchange(skip_next_, false);
  }
  bool open(Json v) {
    if (stack_.size() + skip_depth_ >= options_.max_depth) {
      failure = Failure{StrictJsonError::Kind::TooDeep, {},
                        fmt::format("nested deeper than {} levels", options_.max_depth), offset()};
      return false;
    }
    if (skip_depth_ > 0 || std::exchange(skip_next_, false)) {
      ++skip_depth_;
      return true;
    }
    stack_.push_back(slot(std::move(v)));
    if (places_) place_stack_.push_back(place_slot(JsonPlace{}));
    return true;
  }
  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    stack_.pop_back();
    if (places_) {
      place_stack_.back()->end = offset();
      place_stack_.pop_back();
    }
    return true;
  }

  const char* base_;
  const char* const* furthest_;
  const StrictJsonOptions& options_;
  JsonPlace* places_;
  std::vector<Json*> stack_;
  std::vector<JsonPlace*> place_stack_;
  std::string key_;
  bool skip_next_ = false;      // the value after a key that is not kept is left out
  std::size_t skip_depth_ = 0;  // containers open inside a value left out
};

StrictJsonError make_error(std::string_view text, Failure f) {
  StrictJsonError e;
  e.kind = f.kind;
  e.key = std::move(f.key);
  e.message = std::move(f.message);
  // The parser counts the end of the input as one byte read.
  e.offset = std::min(f.at, text.size());
  std::tie(e.line, e.column) = line_column(text, f.at);
  return e;
}

}  // namespace

std::string StrictJsonError::to_string() const { return fmt::format("{} at line {} column {}", message, line, column); }

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

Result<Json, StrictJsonError> parse_strict_json(std::string_view text, std::size_t max_depth) {
  StrictJsonOptions options;
  options.max_depth = max_depth;
  return parse_strict_json(text, options);
}

Result<Json, StrictJsonError> parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
  const char* furthest = text.data();
  StrictTree tree(text.data(), &furthest, options);
  const bool parsed = Json::sax_parse(CountingIterator{text.data(), &furthest},
                                      CountingIterator{text.data() + text.size(), &furthest}, &tree,
                                      Json::input_format_t::json, /*strict=*/true);
  if (tree.failure) return unexpected(make_error(text, std::move(*tree.failure)));
  if (!parsed) {
    return unexpected(make_error(text, Failure{StrictJsonError::Kind::Syntax, {}, "the document is not JSON",
                                               static_cast<std::size_t>(furthest - text.data())}));
  }
  return std::move(tree.root);
}

}  // namespace lurafe::wire
