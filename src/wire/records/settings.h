// The reader's saved settings as they are stored in the settings file (`SavedSettings` with its font
// part `FontSettings`), and the recognition of the keys of the service's page registration reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/json_writer.h"

namespace lurafe::wire {

struct FontSettings {
  std::vector<std::string> added;
  std::map<std::string, std::string> defaults;  // target language -> family, in key order
  friend bool operator==(const FontSettings&, const FontSettings&) = default;
  void write(JsonWriter& w) const;
};

struct SavedSettings {
  bool keep_sound_effects = false;
  std::uint64_t concurrency = 0;
  std::optional<std::string> default_model;
  FontSettings fonts;
  friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
  void write(JsonWriter& w) const;
};

// The four keys of the page registration reply, matched exactly (camel case, as the service writes
// them); every other key belongs to the reply's ticket part.
enum class PageRegistrationKey : std::uint8_t { PageId, Charged, Credits, ExpiresAt, Ticket };
PageRegistrationKey page_registration_key(std::string_view key) noexcept;

}  // namespace lurafe::wire
