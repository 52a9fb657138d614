// Where a webtoon export's rendered pages go, one page at a time: a tall PNG streamed row by row, or the
// strip cut back into its recorded slices, each slice written to an unnamed file as soon as its last row
// has arrived. Nothing gets its name before finish(): an export that fails or is dropped leaves the old
// files as they were and nothing of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/result.h"
#include "codec/image.h"
#include "codec/png.h"
#include "export/names.h"
#include "export/page_file_set.h"

namespace lurafe::output {

struct SliceSpec {
  std::string file_name;  // as recorded at import
  std::uint32_t height = 0;
};

// The tall image's height, summed in 64 bits; refused past the format's 2,147,483,647 rows.
Result<std::uint32_t, Error> strip_height(std::span<const std::uint32_t> page_heights);

class WebtoonOutput {
 public:
  // The tall image: created beside the path, published there by finish() only.
  static Result<WebtoonOutput, Error> long_image(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height);
  static WebtoonOutput slices(std::filesystem::path folder, std::vector<SliceSpec> slices, std::uint32_t width);

  // The page's rows, centred in a strip of width W between opaque white margins (the odd pixel right).
  Result<void, Error> write_page(const codec::Rgba8& page, std::uint32_t strip_width);
  Result<void, Error> finish();

  // The slices finished so far, in order, under the names finish() gives them.
  const std::vector<std::filesystem::path>& written() const noexcept { return written_; }

 private:
  WebtoonOutput() = default;
  Result<void, Error> take_row(std::span<const std::uint8_t> row);

  // tall image
  std::unique_ptr<AtomicFileWriter> file_;
  std::unique_ptr<codec::PngStreamWriter> png_;
  // slices
  std::filesystem::path folder_;
  std::vector<SliceSpec> slices_;
  std::uint32_t slice_width_ = 0;
  std::vector<std::uint8_t> pending_;
  std::size_t next_slice_ = 0;
  std::vector<std::filesystem::path> targets_;  // by slice; empty for a slice of no rows
  std::vector<std::size_t> file_of_;            // by slice: its place in the file set
  std::unique_ptr<PageFileSet> files_;
  std::vector<std::filesystem::path> written_;
  std::vector<std::uint8_t> row_;
};

}  // namespace lurafe::output
