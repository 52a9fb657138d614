/*
 * Streams a webtoon export row by row. write_page centres each page in a white strip row and
 * passes every row to take_row. In the tall mode each row goes straight into a PNG stream whose
 * writer writes into an AtomicFileWriter. In the slice mode rows gather in pending_ until the
 * current slice has its height, and the slice is then encoded as a PNG into its place in a
 * PageFileSet. finish() publishes either the one file or the set.
 */
#include "export/webtoon_output.h"

#include <cstring>

#include <fmt/format.h>


namespace lurafe::output {
namespace {
constexpr std::uint64_t kMaxPngRows = 2147483647;
// Level 1 keeps compression of the very tall strip fast.
constexpr int kTallLevel = 1;   // fast: the strip can be very tall
constexpr int kSliceLevel = 6;
}  // namespace

Result<std::uint32_t, Error> strip_height(std::span<const std::uint32_t> page_heights) {
  std::uint64_t sum = 0;
  // Summed in 64 bits, so three heights of 2,000,000,000 give 6,000,000,000 instead of wrapping;
  // exactly 2,147,483,647 passes.
  for (std::uint32_t h : page_heights) sum += h;
  if (sum > kMaxPngRows)
    return unexpected(Error(fmt::format("the strip is {} pixels tall; a PNG holds at most 2147483647 rows", sum)));
  return static_cast<std::uint32_t>(sum);
}

Result<WebtoonOutput, Error> WebtoonOutput::long_image(const std::filesystem::path& path, std::uint32_t width,
                                                       std::uint32_t height) {
  WebtoonOutput out;
  // The size is checked before any file exists.
  if (width == 0) return unexpected(Error("Zero width not allowed"));
  if (height == 0) return unexpected(Error("Zero height not allowed"));
  out.file_ = std::make_unique<AtomicFileWriter>(LURAFE_TRY(AtomicFileWriter::create(path)));
  // file_ lives on the heap, so this pointer, captured by the PNG sink, stays valid when out is
  // moved into the result.
  AtomicFileWriter* file = out.file_.get();
  out.png_ = LURAFE_TRY(codec::PngStreamWriter::create(
      width, height, kTallLevel, [file](std::span<const std::uint8_t> b) { return file->write(b); }));
  return out;
}

WebtoonOutput WebtoonOutput::slices(std::filesystem::path folder, std::vector<SliceSpec> slices, std::uint32_t width) {
  WebtoonOutput out;
  out.folder_ = std::move(folder);
  out.slices_ = std::move(slices);
  out.slice_width_ = width;
  // Every name is known from the recorded list alone, so the files can wait unnamed until the end.
  SliceNamer namer;
  std::vector<std::filesystem::path> files;
  for (const SliceSpec& s : out.slices_) {
    out.file_of_.push_back(files.size());
    // A zero-height slice gets no name and no file. Its file_of_ entry is still pushed, so indices
    // by slice stay aligned.
    if (s.height == 0) {
      out.targets_.emplace_back();
      continue;
    }
    out.targets_.push_back(out.folder_ / namer.next(s.file_name));
    files.push_back(out.targets_.back());
  }
  out.files_ = std::make_unique<PageFileSet>(std::move(files));
  return out;
}

Result<void, Error> WebtoonOutput::take_row(std::span<const std::uint8_t> row) {
  if (png_) return png_->write(row);
  while (next_slice_ < slices_.size() && slices_[next_slice_].height == 0) ++next_slice_;
  if (next_slice_ >= slices_.size()) return {};  // rows past the last slice have nowhere to go
  // Rows are 4 bytes a pixel, so the strip must be exactly as wide as the slices.
  if (row.size() != std::size_t{4} * slice_width_)
    return unexpected(Error("the pages changed: they cannot go back into the slices"));
  pending_.insert(pending_.end(), row.begin(), row.end());
  const SliceSpec& slice = slices_[next_slice_];
  // With width 2 and height 3, the slice completes once 24 bytes are pending.
  if (pending_.size() < std::size_t{4} * slice_width_ * slice.height) return {};
  codec::Rgba8 image(slice_width_, slice.height, std::move(pending_));
  // Clearing after the move gives pending_ a known empty state for the next slice.
  pending_.clear();
  const auto png = LURAFE_TRY(codec::encode_png(image, kSliceLevel, true));
  LURAFE_TRY(files_->put(file_of_[next_slice_], png));
  // A slice counts as written only after the file set has accepted its PNG.
  written_.push_back(targets_[next_slice_]);
  ++next_slice_;
  return {};
}

Result<void, Error> WebtoonOutput::write_page(const codec::Rgba8& page, std::uint32_t strip_width) {
  const std::uint32_t w = page.width();
  if (w > strip_width)
    return unexpected(Error(fmt::format("a page of width {} does not fit the strip of width {}", w, strip_width)));
  // A page 7 wide in a strip 10 wide gets left = 1, which leaves 2 on the right.
  const std::uint32_t left = (strip_width - w) / 2;
  // Refilled for every page, so a narrower page does not keep the pixels of a wider one in its
  // margins.
  row_.assign(std::size_t{4} * strip_width, 255);
  for (std::uint32_t y = 0; y < page.height(); ++y) {
    std::memcpy(row_.data() + std::size_t{4} * left, page.row(y), page.stride());
    LURAFE_TRY(take_row(row_));
  }
  return {};
}

Result<void, Error> WebtoonOutput::finish() {
  if (png_) {
    LURAFE_TRY(png_->finish());
    // Commits only after the stream is complete; a short stream fails above and publishes nothing.
    return file_->commit();
  }
  while (next_slice_ < slices_.size() && slices_[next_slice_].height == 0) ++next_slice_;
  if (next_slice_ < slices_.size()) return unexpected(Error("the pages did not fill the slices"));
  return files_->commit();
}

}  // namespace lurafe::output
