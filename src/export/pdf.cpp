/*
 * Writes a PDF of full-page JPEG pictures through a sink, in a single forward pass. PdfOut counts
 * every byte that gets through the sink and records where each object starts, so the
 * cross-reference table at the end can list those positions. write_pdf gives each page three
 * consecutive object numbers starting at 3, and writes the catalog (1) first and the page tree (2)
 * last, once the list of kids is known. The second overload collects the bytes in memory.
 */
#include "export/pdf.h"

#include <cmath>

#include <fmt/format.h>

namespace lurafe::output {
namespace {

class PdfOut {
 public:
  // The sink is held by reference, so it must outlive this PdfOut.
  explicit PdfOut(const PdfSink& sink) : sink_(sink) {}

  Result<void, Error> text(std::string_view s) {
    return bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // offset_ advances only after the sink accepts the bytes, so it is always the position of the
  // next byte in the output.
  Result<void, Error> bytes(std::span<const std::uint8_t> b) {
    if (auto r = sink_(b); !r) return r;
    offset_ += b.size();
    return {};
  }
  // Records where object n starts, for the cross-reference table.
  void mark(std::uint64_t n) {
    // Grows with zero entries. For example, mark(1) then mark(3) leaves offsets_[2] at 0 until the
    // page tree is marked at the end.
    if (offsets_.size() <= n) offsets_.resize(n + 1, 0);
    offsets_[n] = offset_;
  }
  std::uint64_t offset() const { return offset_; }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }

 private:
  const PdfSink& sink_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> offsets_;
};

}  // namespace

std::string pdf_page_height(std::uint32_t width, std::uint32_t height) {
  // A width of 0 counts as 1. For example, 1000 × 1500 gives 595 × 1500 ÷ 1000 = 892.5, written as
  // "892.5", and 100 × 200 gives exactly 1190, written as "1190".
  const float h = 595.0f * static_cast<float>(height) / static_cast<float>(std::max<std::uint32_t>(width, 1));
  if (std::floor(h) == h) return fmt::format("{:.0f}", h);
  std::string s = fmt::format("{}", h);
  // PDF numbers have no exponent; a value that small needs fixed digits.
  if (s.find('e') != std::string::npos) {
    // Adds one fixed digit at a time until strtof reads the text back as the same float; if none
    // matches, the 59-digit form is kept.
    for (int digits = 1; digits < 60; ++digits) {
      s = fmt::format("{:.{}f}", h, digits);
      if (std::strtof(s.c_str(), nullptr) == h) break;
    }
  }
  return s;
}

Result<void, Error> write_pdf(std::span<const JpegPage> pages, const PdfSink& sink) {
  PdfOut out(sink);
  // A header line, then a comment line of bytes above 127 so that tools treat the file as binary.
  LURAFE_TRY(out.text("%PDF-1.7\n%\x80\x80\x80\x80\n\n"));
  out.mark(1);
  LURAFE_TRY(out.text("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));
  std::string kids;
  // Page p uses object p for the page, p + 1 for the image and p + 2 for the content. Two pages
  // take 3–5 and 6–8, which leaves next at 9.
  std::uint64_t next = 3;
  for (const JpegPage& page : pages) {
    const std::uint64_t p = next;
    next += 3;
    if (!kids.empty()) kids += ' ';
    kids += fmt::format("{} 0 R", p);
    const std::string h = pdf_page_height(page.width, page.height);
    out.mark(p);
    LURAFE_TRY(out.text(fmt::format("{} 0 obj\n<< /Type /Page /MediaBox [0 0 595 {}] /Parent 2 0 R /Contents {} 0 R "
                                    "/Resources << /XObject << /Page {} 0 R >> >> >>\nendobj\n",
                                    p, h, p + 2, p + 1)));
    out.mark(p + 1);
    LURAFE_TRY(out.text(fmt::format("{} 0 obj\n<< /Type /XObject /Subtype /Image /Filter /DCTDecode /Width {} "
                                    "/Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length {} >>\nstream\n",
                                    p + 1, page.width, page.height, page.bytes.size())));
    LURAFE_TRY(out.bytes(page.bytes));
    LURAFE_TRY(out.text("\nendstream\nendobj\n"));
    // Scales the unit-square image to 595 × h points at the origin; the length written is exactly
    // this text, without the newline that follows it.
    const std::string content = fmt::format("q\n595 0 0 {} 0 0 cm\n/Page Do\nQ", h);
    out.mark(p + 2);
    LURAFE_TRY(out.text(fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", p + 2,
                                    content.size(), content)));
  }
  out.mark(2);
  LURAFE_TRY(out.text(fmt::format("2 0 obj\n<< /Type /Pages /Count {} /Kids [{}] >>\nendobj\n", pages.size(), kids)));
  const std::uint64_t xref = out.offset();
  // next entries, 0 to next − 1. Entry 0 is the free head, and every later number was marked
  // above. Each line is exactly 20 bytes.
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", next);
  for (std::uint64_t n = 1; n < next; ++n) table += fmt::format("{:010} 00000 n \n", out.offsets()[n]);
  table += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", next, xref);
  LURAFE_TRY(out.text(table));
  return {};
}

std::vector<std::uint8_t> write_pdf(std::span<const JpegPage> pages) {
  std::vector<std::uint8_t> bytes;
  // Reserves the page bytes plus some room per page and for the fixed parts, so appends rarely
  // reallocate.
  std::size_t total = 4096;
  for (const auto& p : pages) total += p.bytes.size() + 512;
  bytes.reserve(total);
  PdfSink sink = [&](std::span<const std::uint8_t> b) -> Result<void, Error> {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  };
  (void)write_pdf(pages, sink);  // an in-memory sink cannot fail
  return bytes;
}

}  // namespace lurafe::output
