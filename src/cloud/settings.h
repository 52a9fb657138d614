// The reader's settings file `settings.json`: the saved record (`wire::SavedSettings`) read strictly and
// written compactly in its fixed key order. A file that does not read is ignored as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wire/records/settings.h"

namespace lurafe::cloud {

// What the reader's number of requests at once is when the file names none.
inline constexpr std::uint64_t kDefaultConcurrency = 5;

// The file's values when it is missing or invalid.
wire::SavedSettings default_saved_settings();

// The file's text: an object (keys in any order, each optional, unknown keys skipped, a key named twice
// refused) or an array in key order with missing trailing elements defaulted; `concurrency` a
// non-negative integer written without fraction or exponent; in `fonts.defaults` a language named
// twice keeps its last family. Nothing but white space after the value.
Result<wire::SavedSettings, std::string> parse_saved_settings(std::string_view text);
// Compact JSON: keep_sound_effects, concurrency, default_model (null when none), fonts {added, defaults}.
std::string encode_saved_settings(const wire::SavedSettings& settings);

}  // namespace lurafe::cloud
