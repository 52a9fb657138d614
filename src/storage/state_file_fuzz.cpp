// Any bytes as a state file: decoding must fail cleanly or give a state that encodes back to a file
// that decodes to the same state.
#include <cstdint>
#include <cstdlib>

#include "storage/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = lurafe::storage::decode_state_file({data, size});
  if (!state) return 0;
  auto file = lurafe::storage::encode_state_file(*state);
  if (!file) std::abort();
  auto again = lurafe::storage::decode_state_file(*file);
  if (!again || !(*again == *state)) std::abort();
  return 0;
}
