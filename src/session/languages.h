// The languages a volume's pages may be in, and those it may be translated into (its editions), compared
// as exact text.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace lurafe::project {

inline constexpr std::array<std::string_view, 5> kSourceLanguages = {"ja", "ko", "en", "zh-Hans", "zh-Hant"};
inline constexpr std::array<std::string_view, 11> kTargetLanguages = {
    "en", "ko", "fr", "it", "de", "id", "ja", "pt-BR", "es-419", "zh-Hans", "zh-Hant"};

inline bool is_source_language(std::string_view code) noexcept {
  return std::find(kSourceLanguages.begin(), kSourceLanguages.end(), code) != kSourceLanguages.end();
}
inline bool is_target_language(std::string_view code) noexcept {
  return std::find(kTargetLanguages.begin(), kTargetLanguages.end(), code) != kTargetLanguages.end();
}

}  // namespace lurafe::project
