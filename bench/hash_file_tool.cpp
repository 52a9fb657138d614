// Prints the BLAKE3 digest of one file the way `b3sum --no-names` does, through our own file mapping and
// hash: the whole-process side of base_blake3_bench, timed beside b3sum.
#include <cstdio>

#include "base/bytes.h"
#include "base/hash.h"
#include "base/hex.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lurafe_hash_file <file>\n");
    return 2;
  }
  auto bytes = lurafe::Bytes::map_file(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "lurafe_hash_file: %s\n", bytes.error().to_string().c_str());
    return 1;
  }
  const std::string hex = lurafe::to_hex(lurafe::Blake3::digest(bytes->span()));
  std::printf("%s\n", hex.c_str());
  return 0;
}
