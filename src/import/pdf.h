// Pages of PDF volumes: each page rendered at 300 pixels per inch onto a transparent surface, its
// transparent margins trimmed, flattened onto white and kept as PNG (grey when it has no colour).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "import/entry.h"
#include "import/progress.h"
#include "import/selection.h"

namespace lurafe::import::pdf {

// 300/72 as a 32-bit float, both directions.
inline constexpr float kScale = 300.0f / 72.0f;
// The largest rendered page: its RGBA pixels stay within the decoded-image budget and each side within
// what the rasterizer can draw.
inline constexpr std::uint64_t kMaxPageBytes = 536'870'912;
inline constexpr std::uint32_t kMaxPageSide = 32'767;

// The page names' stem ("page" when the path has no file name or an empty stem) and number width
// (digits of the page count, at least 3).
std::string page_stem(const std::filesystem::path& path);
unsigned number_width(std::uint64_t pages);
std::string page_name(std::string_view stem, std::uint64_t number, unsigned width);

// The pixel size a page of w × h points renders to, and the scale used: 300/72, or for an oversize
// page the largest scale that fits the caps (the RGBA pixels within `max_bytes` as well, which is never
// taken above kMaxPageBytes).
struct RenderSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = kScale;
};
RenderSize render_size(double width_points, double height_points, std::uint64_t max_bytes = kMaxPageBytes);

// Reads the file (the caller's: on the blocking pool) ...
Result<Bytes, Error> read_pdf_file(const std::filesystem::path& path, ChoiceBudget* budget = nullptr);
// ... then parses and renders its pages (compute work: in parallel on the calling thread's pool, each
// page counted as it is done), giving them in page order. Once `stop` is set no further page starts
// and the call fails.
Result<std::vector<ImportEntry>, Error> render_pdf(const std::filesystem::path& path, const Bytes& data,
                                                   ProgressTracker* tracker, ChoiceBudget* budget = nullptr,
                                                   const std::atomic<bool>* stop = nullptr);
// Both in turn.
Result<std::vector<ImportEntry>, Error> read_pdf(const std::filesystem::path& path, ProgressTracker* tracker,
                                                 ChoiceBudget* budget = nullptr, const std::atomic<bool>* stop = nullptr);

// Cairo's native-endian premultiplied ARGB32 rows as RGBA bytes (still premultiplied).
std::vector<std::uint8_t> argb32_to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                                         std::size_t stride);

}  // namespace lurafe::import::pdf
