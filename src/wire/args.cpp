#include "wire/args.h"

#include <charconv>

#include <fmt/format.h>

namespace lurafe::wire {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

namespace {

// The library's own tree builder, stopped at the first array or object beyond the limit: the text is
// not read further and nothing deeper is built.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<Json, std::string> parse_arguments(std::string_view text, std::size_t max_depth) {
  Json root;
  DepthLimitedBuilder builder(root, max_depth);
  const bool ok = Json::sax_parse(text, &builder);
  if (builder.too_deep())
    return unexpected(fmt::format("the arguments are nested deeper than {} levels", max_depth));
  if (!ok) return unexpected(std::string("the arguments are not valid JSON"));
  return root;
}

Result<const Json*, std::string> CallArgs::member(std::string_view key) const {
  if (raw_) return unexpected(invalid_args(key, command_, bytes_payload(command_, key)));
  if (!parsed_) {
    parsed_ = true;
    auto parsed = parse_arguments(body_.empty() ? std::string_view("{}") : std::string_view(body_));
    if (!parsed) {
      parse_error_ = std::move(parsed).error();
    } else {
      json_ = std::move(parsed).value();
      if (!json_.is_object()) parse_error_ = invalid_type(json_, "a map of arguments");
    }
  }
  if (!parse_error_.empty()) return unexpected(invalid_args(key, command_, parse_error_));
  auto it = json_.find(key);
  if (it == json_.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto digits = text.substr(prefix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

Result<std::uint32_t, std::string> CallArgs::channel(std::string_view key) const {
  auto m = member(key);
  if (!m) return unexpected(std::move(m).error());
  if (*m == nullptr) return unexpected(invalid_args(key, command_, missing_required_key(command_, key)));
  const Json& v = **m;
  if (!v.is_string()) return unexpected(invalid_args(key, command_, invalid_type(v, "a channel reference")));
  auto id = parse_channel_ref(v.get_ref<const std::string&>());
  if (!id) {
    return unexpected(invalid_args(
        key, command_, invalid_value(v, "a channel reference of the form \"__CHANNEL__:<number>\"")));
  }
  return *id;
}

}  // namespace lurafe::wire
