// The whole-process side of the export benchmarks, each timed beside a reference program doing the same
// work on the same input:
//   lurafe_export_tool cbz OUT PNG...        stored CBZ of the files           (zip -0 -X -q OUT PNG...)
//   lurafe_export_tool pdf OUT JPEG...       PDF of the JPEG pages             (img2pdf -o OUT JPEG...)
//   lurafe_export_tool png RAW W H OUT       page PNG of raw RGBA              (convert, level 9, filter 5)
//   lurafe_export_tool jpeg PPM OUT          export JPEG of a binary PPM       (cjpeg -quality 90 -sample 1x1 -baseline)
//   lurafe_export_tool psd OUT               a 2500 × 3500 page with 60 text layers, written
// The png, jpeg and psd modes also print the time of the encoding alone ("encode_ms" or "write_ms").
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/export_jpeg.h"
#include "codec/png.h"
#include "export/page_files.h"
#include "export/pdf.h"
#include "psd/writer.h"
#include "psd_page.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;

std::vector<std::uint8_t> read_file(const char* path) {
  std::vector<std::uint8_t> out;
  if (std::FILE* f = std::fopen(path, "rb")) {
    std::fseek(f, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(std::max(0L, std::ftell(f))));
    std::fseek(f, 0, SEEK_SET);
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
  }
  return out;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "lurafe_export_tool: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: lurafe_export_tool cbz|pdf|png|jpeg|psd OUT …");
  const std::string mode = argv[1];
  if (mode == "cbz") {
    output::PageFilesInput in;
    in.path = argv[2];
    in.format = output::ExportFormat::Cbz;
    in.extension = "png";
    in.now = std::time(nullptr);
    for (int i = 3; i < argc; ++i) {
      in.files.push_back(read_file(argv[i]));
      in.stems.push_back(fs::path(argv[i]).stem().string());
    }
    if (auto r = output::write_page_files(in); !r) return fail(r.error().to_string());
    return 0;
  }
  if (mode == "pdf") {
    std::vector<output::JpegPage> pages;
    for (int i = 3; i < argc; ++i) {
      output::JpegPage p;
      p.bytes = read_file(argv[i]);
      auto info = codec::read_header(p.bytes, codec::Format::Jpeg);
      if (!info) return fail(info.error().to_string());
      p.width = info->width;
      p.height = info->height;
      pages.push_back(std::move(p));
    }
    if (auto r = output::write_whole_file(argv[2], output::write_pdf(pages)); !r) return fail(r.error().to_string());
    return 0;
  }
  if (mode == "png" && argc == 6) {
    const std::uint32_t w = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const std::uint32_t h = static_cast<std::uint32_t>(std::stoul(argv[4]));
    codec::Rgba8 image(w, h, read_file(argv[2]));
    const auto t0 = std::chrono::steady_clock::now();
    auto png = codec::encode_png(image, 9, true);
    std::printf("encode_ms %.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!png) return fail(png.error().to_string());
    std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return 0;
  }
  if (mode == "jpeg" && argc == 4) {
    auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> ppm = read_file(argv[2]);
    auto t1 = std::chrono::steady_clock::now();
    auto decoded = codec::decode(ppm);
    if (!decoded) return fail(decoded.error().to_string());
    auto t2 = std::chrono::steady_clock::now();
    const auto* rgb = std::get_if<codec::Rgb8>(&*decoded);
    auto jpeg = rgb ? codec::encode_export_jpeg(*rgb) : codec::encode_export_jpeg(codec::to_rgb8(*decoded));
    auto t3 = std::chrono::steady_clock::now();
    (void)t0;
    (void)t1;
    std::printf("encode_ms %.3f\n", std::chrono::duration<double, std::milli>(t3 - t2).count());
    if (!jpeg) return fail(jpeg.error().to_string());
    std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return 0;
  }
  if (mode == "psd") {
    const psd::PsdDocument doc = bench::psd_page();
    const auto t0 = std::chrono::steady_clock::now();
    auto bytes = psd::psd_write_document(doc);
    std::printf("write_ms %.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!bytes) return fail(bytes.error().message());
    if (auto r = output::write_whole_file(argv[2], *bytes); !r) return fail(r.error().to_string());
    return 0;
  }
  return fail("unknown mode " + mode);
}
