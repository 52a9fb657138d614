// Hex and UUID texts arrive in files and from the interface: decoding must hold for any bytes and
// round-trip whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/hex.h"
#include "base/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = lurafe::from_hex(text)) {
    if (bytes->size() * 2 != size) std::abort();
    auto again = lurafe::from_hex(lurafe::to_hex(*bytes));
    if (!again || *again != *bytes) std::abort();
  }
  if (auto id = lurafe::parse_uuid(text)) {
    if (lurafe::parse_uuid(lurafe::uuid_to_string(*id)) != id) std::abort();
  }
  return 0;
}
