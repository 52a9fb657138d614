// A saved scene read from disk: decoding and rebuilding must never crash, and a scene that rebuilds
// must save to bytes that rebuild into the same scene, the same bytes from either encoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/panic.h"
#include "scene/state/scene_encoding.h"
#include "scene/state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::scene;
  auto stored = StoredState::decode_bytes(std::span<const std::uint8_t>(data, size));
  if (!stored) return 0;
  auto state = SceneState::from_stored({}, lurafe::record::Revision(1), std::move(stored).value());
  if (!state) return 0;
  const auto bytes = state->to_stored().encode_to_bytes();
  if (EncodedScene::of(*state).to_bytes() != bytes) lurafe::panic("the cached encoder writes the stored form");
  auto again = StoredState::decode_bytes(bytes);
  if (!again) lurafe::panic("saved scene decodes");
  auto rebuilt = SceneState::from_stored({}, lurafe::record::Revision(1), std::move(again).value());
  if (!rebuilt) lurafe::panic("saved scene rebuilds");
  if (rebuilt->to_stored().encode_to_bytes() != bytes) lurafe::panic("saved scene is stable");
  return 0;
}
