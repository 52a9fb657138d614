// Any bytes: a tree or a failure with a place inside the text; the place tree, when asked for, has the
// tree's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  return 0;
}
