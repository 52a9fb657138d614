// A PDF 1.7 document of full-page JPEG pictures, one page per picture, each 595 points wide and as tall as
// the picture's aspect ratio makes it. The JPEG bytes are embedded unchanged (DCTDecode).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::output {

struct JpegPage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using PdfSink = std::function<Result<void, Error>(std::span<const std::uint8_t>)>;

// Objects in file order 1 (catalog), 3, 4, 5 (page, image, content of the first page), 6, 7, 8 …, then the
// page tree 2; no /Info and no /ID, so the same pages give the same bytes.
Result<void, Error> write_pdf(std::span<const JpegPage> pages, const PdfSink& sink);
std::vector<std::uint8_t> write_pdf(std::span<const JpegPage> pages);

// 595 × h ÷ max(w, 1) in 32-bit floating point, as PDF number text: an integer where it has no fraction,
// otherwise the shortest decimal that reads back as the same value.
std::string pdf_page_height(std::uint32_t width, std::uint32_t height);

}  // namespace lurafe::output
