// The font families installed on the computer, for the list of fonts the reader can add: every family
// the computer has that the font set does not, with the target languages its first face can letter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/font_set.h"

namespace lurafe::fonts {

enum class InstalledStyle : std::uint8_t { Normal, Italic, Oblique };

struct InstalledFace {
  std::string postscript_name;  // not known from the listing: always empty
  std::optional<std::pair<std::uint16_t, std::uint16_t>> weight_range;  // likewise always none
  std::uint16_t weight = 400;
  InstalledStyle style = InstalledStyle::Normal;

  bool operator==(const InstalledFace&) const = default;
};

struct InstalledFamily {
  std::string name;
  std::vector<std::string> languages;  // in the order of language_samples()
  std::vector<InstalledFace> faces;    // sorted by style, then weight; no repeats

  bool operator==(const InstalledFamily&) const = default;
};

struct LanguageSample {
  std::string_view tag;
  std::string_view sample;  // UTF-8; every character must be in a face's character map
};

// The eleven target languages with their samples, in listing order.
std::span<const LanguageSample> language_samples();

// One face as the computer's font collection reports it.
struct SystemFace {
  std::string path;
  std::uint32_t index = 0;  // the face's index in its file, as the font parser takes it
  double weight = 400;      // on the OpenType scale, unrounded
  InstalledStyle style = InstalledStyle::Normal;
};

using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The computer's font collection and the loader of its files.
class SystemFontSource {
 public:
  virtual ~SystemFontSource() = default;
  // The names of all families, in any order.
  virtual std::vector<std::string> family_names() = 0;
  // The faces of the family of that name, in the collection's order; none when there is no such family.
  virtual std::optional<std::vector<SystemFace>> find_family(std::string_view name) = 0;
  // The whole file; null when it cannot be read.
  virtual FileBytes open_file(const std::string& path) = 0;
};

// Rounded to the nearest whole number, halves away from zero, limited to 0..65535; NaN gives 0.
std::uint16_t round_weight(double weight) noexcept;

// The tags of language_samples() whose every character the face's Unicode character map holds; none
// when the face cannot be opened or has no Unicode character map.
std::vector<std::string> covered_languages(std::span<const std::uint8_t> file, std::uint32_t index);

// The listing: families sorted by their lowercase names and without repeats (ASCII case ignored),
// families of the set left out, those that cannot be looked up, have no face or whose first file cannot
// be read skipped. Nothing fails.
std::vector<InstalledFamily> list_installed_families(SystemFontSource& source, const FontSet& set);

}  // namespace lurafe::fonts
