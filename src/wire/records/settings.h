// The reader's saved settings as they are stored in the settings file (`SavedSettings` with its font
// part, the reader's `FontPreferences`, which is also a command result and argument), and the
// recognition of the keys of the service's page registration reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/decode.h"
#include "wire/json_writer.h"

namespace lurafe::wire {

// The installed families listed beside the built-in set, and the family each target language is
// lettered in (held ordered by key, so "ja" is written before "zh"). One JSON form: the result of
// `get_font_preferences`, the argument of `set_font_preferences` and the `fonts` of the settings file.
struct FontPreferences {
  std::vector<std::string> added;
  std::map<std::string, std::string> defaults;  // target language -> family, in key order
  friend bool operator==(const FontPreferences&, const FontPreferences&) = default;
  void write(JsonWriter& w) const;
};

// `preferences` of `set_font_preferences`: both keys required; array form [added, defaults], whose
// second element must be an object. (The settings file reads both keys as optional: cloud/settings.h.)
template <>
struct Decoder<FontPreferences> {
  static Result<FontPreferences, Reason> decode(const Json& v);
};

struct SavedSettings {
  bool keep_sound_effects = false;
  std::uint64_t concurrency = 0;
  std::optional<std::string> default_model;
  FontPreferences fonts;
  friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
  void write(JsonWriter& w) const;
};

// The four keys of the page registration reply, matched exactly (camel case, as the service writes
// them); every other key belongs to the reply's ticket part.
enum class PageRegistrationKey : std::uint8_t { PageId, Charged, Credits, ExpiresAt, Ticket };
PageRegistrationKey page_registration_key(std::string_view key) noexcept;

}  // namespace lurafe::wire
