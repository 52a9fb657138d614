// Hostile archive member names for the page test, and hostile archive bytes for both readers (written
// to a scratch file, since the readers take paths).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::import;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  (void)is_page_member(name, false);
  (void)is_page_member(name, true);
  static const std::string base = "/tmp/lurafe-archive-fuzz-" + std::to_string(::getpid());
  for (const char* ext : {".cbz", ".rar"}) {
    const std::string path = base + ext;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    if (ext[1] == 'c') (void)read_zip(path, nullptr);
    else (void)read_rar(path, nullptr);
    std::remove(path.c_str());
  }
  return 0;
}
