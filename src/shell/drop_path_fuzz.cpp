// The relative path of a dropped file as the page sends it: whatever the bytes, an accepted path is a
// list of plain names that cannot leave the drop's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "shell/drop_staging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto names = shell::drop_path_components(text);
  if (!names) return 0;
  std::size_t total = 0;
  for (const auto& n : *names) {
    if (n.empty() || n == "." || n == ".." || n.find('/') != n.npos || n.find('\0') != n.npos ||
        n.size() > shell::kMaxDropComponentBytes || !utf8::is_valid(n))
      std::abort();
    total += n.size() + 1;
  }
  if (names->empty() || total - 1 > shell::kMaxDropPathBytes) std::abort();
  return 0;
}
