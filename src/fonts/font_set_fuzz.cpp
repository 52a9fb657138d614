// Font set documents come from the service and from the fonts folder: reading must hold for any bytes,
// and whatever it accepts must write out and read back as the same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fonts/font_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = lurafe::fonts::FontSet::read(text);
  if (!set) return 0;
  const std::string written = set->encode();
  auto again = lurafe::fonts::FontSet::read(written);
  if (!again || !(*again == *set) || again->encode() != written) std::abort();
  (void)lurafe::fonts::FontSet::parse(text, [](std::string_view f) { return f.size() % 2 == 0; });
  (void)set->fallback_families(std::nullopt);
  return 0;
}
