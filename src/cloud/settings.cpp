#include "cloud/settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "wire/decode.h"
#include "wire/json_writer.h"
#include "wire/strict_json.h"

namespace lurafe::cloud {

namespace {

using wire::Json;
using wire::JsonPlace;
using wire::Reason;
using wire::RecordReader;

// The object's first key written twice, if any.
const std::string* repeated_key(const JsonPlace& place) {
  for (std::size_t i = 0; i < place.keys.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (place.keys[j].first == place.keys[i].first) return &place.keys[i].first;
  return nullptr;
}

// The place of a member: an array's element `index`, or the object's member named `name`.
const JsonPlace* member_place(const Json& value, const JsonPlace& place, std::size_t index, std::string_view name) {
  if (value.is_array()) return index < place.items.size() ? &place.items[index] : nullptr;
  for (std::size_t i = 0; i < place.keys.size() && i < place.items.size(); ++i)
    if (place.keys[i].first == name) return &place.items[i];
  return nullptr;
}

Result<wire::FontPreferences, Reason> read_fonts(const Json& v, const JsonPlace* place) {
  static constexpr std::string_view kFields[] = {"added", "defaults"};
  if (v.is_object() && place != nullptr)
    if (const std::string* key = repeated_key(*place)) return unexpected(fmt::format("duplicate field `{}`", *key));
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "FontPreferences", kFields, 2));
  wire::FontPreferences fonts;
  fonts.added = LURAFE_TRY(r.or_default<std::vector<std::string>>(0, {}));
  // The tree keeps the last family of a language named twice.
  fonts.defaults = LURAFE_TRY(r.or_default<std::map<std::string, std::string>>(1, {}));
  LURAFE_TRY(r.finish());
  return fonts;
}

}  // namespace

wire::SavedSettings default_saved_settings() {
  wire::SavedSettings s;
  s.concurrency = kDefaultConcurrency;
  return s;
}

Result<wire::SavedSettings, std::string> parse_saved_settings(std::string_view text) {
  // Repeated keys are allowed by the tree so that the language map can keep its last entry; the
  // record's own keys are checked for repeats here.
  JsonPlace place;
  wire::StrictJsonOptions options;
  options.duplicates = wire::DuplicateKeys::KeepLast;
  options.places = &place;
  auto tree = wire::parse_strict_json(text, options);
  if (!tree) return unexpected(tree.error().to_string());
  const Json& v = *tree;
  if (v.is_object())
    if (const std::string* key = repeated_key(place)) return unexpected(fmt::format("duplicate field `{}`", *key));

  static constexpr std::string_view kFields[] = {"keep_sound_effects", "concurrency", "default_model", "fonts"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "SavedSettings", kFields, 4));
  wire::SavedSettings s = default_saved_settings();
  s.keep_sound_effects = LURAFE_TRY(r.or_default<bool>(0, false));
  s.concurrency = LURAFE_TRY(r.or_default<std::uint64_t>(1, kDefaultConcurrency));
  s.default_model = LURAFE_TRY(r.optional<std::string>(2));
  if (const Json* fonts = r.at(3)) s.fonts = LURAFE_TRY(read_fonts(*fonts, member_place(v, place, 3, "fonts")));
  LURAFE_TRY(r.finish());
  return s;
}

std::string encode_saved_settings(const wire::SavedSettings& settings) {
  wire::JsonWriter w;
  settings.write(w);
  return std::move(w).take();
}

}  // namespace lurafe::cloud
