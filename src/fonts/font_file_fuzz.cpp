// Font files come from downloads and from the computer: registering one, choosing its faces and
// reading its character map must hold for any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/face_collection.h"
#include "fonts/installed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::fonts;
  FaceCollection collection;
  const FontFile file = make_font_file(std::vector<std::uint8_t>(data, data + size));
  if (collection.add_file(file, "Fuzzed") > 0) {
    for (FaceSlant slant : {FaceSlant::Normal, FaceSlant::Italic, FaceSlant::Oblique}) {
      (void)collection.match("Fuzzed", FaceRequest{700, slant, 14, 75});
    }
  }
  (void)covered_languages(file.bytes, 0);
  return 0;
}
