// Any bytes: a tree or a failure with a place inside the text; the place tree, when asked for, has the
// tree's shape. Read keeping only some keys, the text gives the full tree without the other members, or
// the full reader's own failure (a key repeated in what is left out aside).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "wire/strict_json.h"

namespace {

using lurafe::wire::Json;
using lurafe::wire::JsonPlace;

void check_shape(const Json& v, const JsonPlace& p, std::size_t size) {
  if (p.end > size) std::abort();
  if (v.is_array() || v.is_object()) {
    if (p.items.size() != v.size()) std::abort();
    std::size_t i = 0;
    for (const Json& item : v.is_array() ? v : Json::array()) check_shape(item, p.items[i++], size);
    if (v.is_object()) {
      if (p.keys.size() != v.size()) std::abort();
      for (std::size_t k = 0; k < p.keys.size(); ++k) check_shape(v.at(p.keys[k].first), p.items[k], size);
    }
  }
}

// The full tree without the members under keys other than `kept`, at any depth.
Json without_others(const Json& v, const std::vector<std::string_view>& kept) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(without_others(e, kept));
    return out;
  }
  if (!v.is_object()) return v;
  Json out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (std::binary_search(kept.begin(), kept.end(), std::string_view(it.key())))
      out[it.key()] = without_others(it.value(), kept);
  return out;
}

void check_kept(std::string_view text) {
  static const std::vector<std::string_view> kept{"", "a", "b", "id"};
  lurafe::wire::StrictJsonOptions full;
  full.max_depth = 64;
  lurafe::wire::StrictJsonOptions some = full;
  some.kept_keys = &kept;
  auto all = lurafe::wire::parse_strict_json(text, full);
  auto part = lurafe::wire::parse_strict_json(text, some);
  if (all) {
    if (!part || *part != without_others(*all, kept)) std::abort();
  } else if (all.error().kind != lurafe::wire::StrictJsonError::Kind::DuplicateKey) {
    if (part || part.error().to_string() != all.error().to_string()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonPlace places;
  lurafe::wire::StrictJsonOptions options;
  options.max_depth = 64;
  options.places = &places;
  auto r = lurafe::wire::parse_strict_json(text, options);
  if (r) {
    check_shape(*r, places, size);
  } else if (r.error().offset > size || r.error().line > size + 1) {
    std::abort();
  }
  check_kept(text);
  return 0;
}
