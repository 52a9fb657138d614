// Manifests and resource packets come back from the page's canvas module and resource ids from the
// interface: reading must hold for any bytes, and what it accepts must read the same after writing it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "raster/packets.h"

using namespace lurafe::raster;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto m = decode_frame_manifest(bytes)) {
    auto again = encode_frame_manifest(*m);
    if (!again) std::abort();
    auto back = decode_frame_manifest(*again);
    if (!back || !(*back == *m)) std::abort();
  }
  if (auto r = decode_resource_packet(bytes)) {
    auto again = encode_resource_packet(*r);
    if (!again) std::abort();
    auto back = decode_resource_packet(*again);
    if (!back || resource_id(*back) != resource_id(*r)) std::abort();
    const auto a = resource_bytes(*back), b = resource_bytes(*r);
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = parse_resource_id(text)) {
    if (parse_resource_id(id->to_string()).value() != *id) std::abort();
  }
  return 0;
}
