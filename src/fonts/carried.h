// The face files and the font set text stored in the program (written by the build from the fetched
// files; see scripts/setup and src/fonts/builtin_set.py).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lurafe::fonts {

struct CarriedFile {
  std::string_view file;
  std::span<const std::uint8_t> bytes;
};

std::span<const CarriedFile> carried_files();
std::string_view built_in_index_text();

}  // namespace lurafe::fonts
