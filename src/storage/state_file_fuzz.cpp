// Any bytes as a state file: decoding must fail cleanly or give a state that encodes back to a file
// that decodes to the same state.
//
// Random bytes almost never carry the BLAKE3 digest of their payload, so plain mutation stops at the
// checksum. The mutator below seals most mutants (magic, version, length and digest made right) so the
// payload's record decoder behind the checksum is fuzzed too; the rest stay as mutated, which keeps the
// header checks covered.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/hash.h"
#include "storage/state_file.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  using namespace lurafe::storage;
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed % 8 == 0 || size < kStateHeaderLen) return size;
  std::memcpy(data, kStateMagic.data(), 8);
  const std::uint32_t version = kStateFormatVersion;
  std::memcpy(data + 8, &version, 4);
  const std::uint64_t length = size - kStateHeaderLen;
  std::memcpy(data + 12, &length, 8);
  const lurafe::Digest32 digest = lurafe::Blake3::digest({data + kStateHeaderLen, size - kStateHeaderLen});
  std::memcpy(data + 20, digest.data(), digest.size());
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = lurafe::storage::decode_state_file({data, size});
  if (!state) {
    (void)state.error().message();
    return 0;
  }
  auto file = lurafe::storage::encode_state_file(*state);
  if (!file) std::abort();
  auto again = lurafe::storage::decode_state_file(*file);
  if (!again || !(*again == *state)) std::abort();
  return 0;
}
