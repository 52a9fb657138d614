// Filter directives come from the environment and field texts from outside the process: parsing and
// escaping must hold for any bytes, and escaped text must never contain a control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/filter.h"
#include "log/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto filter = lurafe::log::Filter::parse(text, [](std::string_view) {});
  (void)filter.enabled(lurafe::log::Level::Info, text);
  if (!filter.enabled(lurafe::log::Level::Error, "any") && filter.directives().empty()) std::abort();

  const std::string esc = lurafe::log::escaped(text);
  for (unsigned char c : esc) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{7}, size / 2}) {
    const std::string cut = lurafe::log::cut_to_width(esc, n);
    if (lurafe::log::display_width(cut) > n && lurafe::log::display_width(esc) > n) std::abort();
  }
  return 0;
}
