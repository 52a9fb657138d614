// summary.json lives in the reader's folders and may be anything: reading must never fail hard, and
// whatever it accepts must write back to a file that reads as the same summary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto summary = lurafe::shelf::parse_summary(text);
  if (!summary) return 0;
  const auto encoded = lurafe::shelf::encode_summary(*summary);
  if (!encoded) std::abort();
  const auto again = lurafe::shelf::parse_summary(*encoded);
  if (!again || *again != *summary) std::abort();
  return 0;
}
