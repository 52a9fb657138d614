// Hostile script texts: the parser must take any text (made valid UTF-8 first, as the file reader
// does) and keep its invariants: no empty page, no page number 0, positions within 0..1.
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "page/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::page::script;
  const std::string text = lurafe::utf8::lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto script = parse(text);
  if (script) {
    if (script->pages.empty()) __builtin_trap();
    for (const ScriptPage& page : script->pages) {
      if (page.lines.empty()) __builtin_trap();
      if (const auto* n = std::get_if<std::uint32_t>(&page.key); n && (*n == 0 || *n > 9999)) __builtin_trap();
      for (const ScriptLine& line : page.lines)
        if (line.position && !(line.position->first >= 0 && line.position->first <= 1 &&
                               line.position->second >= 0 && line.position->second <= 1))
          __builtin_trap();
    }
  }
  (void)target_language_of("en-US", text.substr(0, 256));
  return 0;
}
