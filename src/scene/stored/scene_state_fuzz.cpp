// Decodes arbitrary bytes as a saved scene; whatever decodes must encode to bytes that decode to the
// same bytes again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scene/stored/stored_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = lurafe::scene::StoredState::decode_bytes(std::span<const std::uint8_t>(data, size));
  if (!state) {
    (void)state.error().message();
    (void)state.error().debug();
    return 0;
  }
  const auto bytes = state->encode_to_bytes();
  // Decoding from shared bytes (payloads as slices) must give the same record.
  const lurafe::Bytes shared = lurafe::Bytes::copy_of(std::span<const std::uint8_t>(data, size));
  auto sliced = lurafe::scene::StoredState::decode_shared(shared);
  if (!sliced || sliced->encode_to_bytes() != bytes) std::abort();
  auto again = lurafe::scene::StoredState::decode_bytes(bytes);
  if (!again || again->encode_to_bytes() != bytes) std::abort();
  // Turning the components into values sorts references and checks the payload limit; it must not crash.
  for (const auto& entry : state->project_components) {
    (void)lurafe::scene::StoredComponent::from_record(entry.component);
  }
  return 0;
}
