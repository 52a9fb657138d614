// The Accept-Encoding header of a request, which decides whether a stored stream goes out as it is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const bool br = lurafe::shell::accepts_brotli(text);
  // Codings and the weight's name are case-insensitive; the answer may not change with case.
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (lurafe::shell::accepts_brotli(text) != br) __builtin_trap();
  return 0;
}
