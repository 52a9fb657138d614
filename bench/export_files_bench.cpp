// The export's writers as whole processes beside reference programs doing the same work on the same
// input, taking turns (bench::run_in_turn), best of the runs each:
//   - a 100-page CBZ of the same PNG files beside `zip -0 -X -q` followed by `sync` of the archive, since
//     ours is flushed before it is published (ratio wanted ≤ 1.2);
//   - a 100-page PDF of the same JPEG files beside `img2pdf` (≤ 1.0);
//   - one 2480 × 3508 page PNG (level 9, a filter per row) beside ImageMagick's `convert` with
//     compression level 9 and adaptive filtering, one thread both (≤ 1.1);
//   - the same page as the export JPEG beside `cjpeg -quality 90 -sample 1x1 -baseline` (≤ 1.1).
// For the two page encoders our tool also reports the encoding alone (the page is in memory during an
// export; cjpeg streams its input rows), beside the reference's whole run.
// Every output is checked (unzip -t, qpdf --check, pngcheck, the JPEG's scan length).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "codec/codec.h"
#include "codec/export_jpeg.h"
#include "codec/png.h"
#include "session_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;
using bench::ProcessRun;

constexpr int kPages = 100;

// A page-like picture: flat paper, ink strokes and a grey gradient panel.
codec::Rgba8 page_pixels(std::uint32_t w, std::uint32_t h, int seed, bool margin_alpha) {
  codec::Rgba8 r(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = r.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      // Paper with a scanner's grain, so the files are as large as scanned pages' are.
      const std::uint32_t grain = ((x * 2654435761u) ^ (y * 2246822519u) ^ static_cast<std::uint32_t>(seed)) >> 28;
      std::uint8_t v = static_cast<std::uint8_t>(236 + grain);
      if ((x + seed * 13) % 97 < 3 || (y + seed * 7) % 131 < 2) v = 20;
      if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) v = static_cast<std::uint8_t>((x + y + seed) & 0xff);
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
      row[4 * x + 3] = margin_alpha && x < 16 ? 0 : 255;
    }
  }
  return r;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Inputs {
  bench::ScratchLibrary dir{"lurafe-export-files-bench"};
  std::vector<std::string> pngs, jpegs;
  fs::path raw, ppm;
  std::uint64_t png_bytes = 0, jpeg_bytes = 0;
  static constexpr std::uint32_t kW = 2480, kH = 3508;

  Inputs() {
    for (int i = 0; i < kPages; ++i) {
      const codec::Rgba8 page = page_pixels(1000, 1400, i, false);
      const auto png = *codec::encode_png(page, 9, true);
      const auto jpeg = *codec::encode_export_jpeg(page);
      const fs::path p = dir / (std::to_string(1000 + i).substr(1) + ".png");
      const fs::path j = dir / (std::to_string(1000 + i).substr(1) + ".jpg");
      write_bytes(p, png);
      write_bytes(j, jpeg);
      png_bytes += png.size();
      jpeg_bytes += jpeg.size();
      pngs.push_back(p.string());
      jpegs.push_back(j.string());
    }
    const codec::Rgba8 big = page_pixels(kW, kH, 3, true);
    raw = dir / "page.rgba";
    write_bytes(raw, big.vector());
    codec::Rgb8 rgb(kW, kH);
    for (std::size_t i = 0, n = std::size_t{kW} * kH; i < n; ++i) std::memcpy(rgb.data() + 3 * i, big.data() + 4 * i, 3);
    const std::string header = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    std::vector<std::uint8_t> ppm_bytes(header.begin(), header.end());
    ppm_bytes.insert(ppm_bytes.end(), rgb.vector().begin(), rgb.vector().end());
    ppm = dir / "page.ppm";
    write_bytes(ppm, ppm_bytes);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

int status_of(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The figure our tool printed after `key`, or 0.
double printed(const std::string& out, const std::string& key) {
  const auto at = out.find(key + " ");
  return at == std::string::npos ? 0 : std::stod(out.substr(at + key.size() + 1));
}

// Times the pair; `check` looks at both outputs after each turn. Where our tool prints the time of the
// encoding alone, its best is set beside the reference's whole run too.
void pair(benchmark::State& state, const std::vector<std::string>& ours_cmd, const std::vector<std::string>& ref_cmd,
          const std::string& ref_name, const std::function<bool()>& check) {
  double best_ours = 1e9, best_ref = 1e9, peak_ours = 0, peak_ref = 0, best_encode = 1e9;
  bool turn = false;
  for (auto _ : state) {
    auto [ours, ref] = bench::run_in_turn(ours_cmd, ref_cmd, turn);
    if (!ours.ok || !ref.ok || !check()) {
      state.SkipWithError(("a run failed or its output did not check (" + ref_name + " installed?)").c_str());
      return;
    }
    best_ours = std::min(best_ours, ours.seconds);
    best_ref = std::min(best_ref, ref.seconds);
    peak_ours = std::max(peak_ours, ours.peak_mib);
    peak_ref = std::max(peak_ref, ref.peak_mib);
    if (const double e = printed(ours.out, "encode_ms"); e > 0) best_encode = std::min(best_encode, e);
    state.SetIterationTime(ours.seconds);
  }
  if (best_encode < 1e9) {
    state.counters["ours_encode_ms"] = best_encode;
    state.counters["encode_vs_" + ref_name] = best_encode / (best_ref * 1e3);
  }
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters[ref_name + "_ms"] = best_ref * 1e3;
  state.counters["vs_" + ref_name] = best_ours / best_ref;
  state.counters["ours_peak_MiB"] = peak_ours;
  state.counters[ref_name + "_peak_MiB"] = peak_ref;
}

void BM_Cbz100_VsZip(benchmark::State& state) {
  Inputs& in = inputs();
  const fs::path ours = in.dir / "ours.cbz", ref = in.dir / "ref.cbz";
  std::vector<std::string> ours_cmd = {LURAFE_EXPORT_TOOL, "cbz", ours.string()};
  ours_cmd.insert(ours_cmd.end(), in.pngs.begin(), in.pngs.end());
  // The archive flushed to the disk on both sides: ours is published only once it is.
  std::vector<std::string> ref_cmd = {"sh", "-c", "rm -f \"$0\" && zip -0 -X -q -j \"$0\" \"$@\" && sync \"$0\"", ref.string()};
  ref_cmd.insert(ref_cmd.end(), in.pngs.begin(), in.pngs.end());
  pair(state, ours_cmd, ref_cmd, "zip", [&] {
    return status_of("unzip -tq '" + ours.string() + "'") == 0 && status_of("unzip -tq '" + ref.string() + "'") == 0;
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.png_bytes));
}
BENCHMARK(BM_Cbz100_VsZip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Pdf100_VsImg2pdf(benchmark::State& state) {
  Inputs& in = inputs();
  const fs::path ours = in.dir / "ours.pdf", ref = in.dir / "ref.pdf";
  std::vector<std::string> ours_cmd = {LURAFE_EXPORT_TOOL, "pdf", ours.string()};
  ours_cmd.insert(ours_cmd.end(), in.jpegs.begin(), in.jpegs.end());
  std::vector<std::string> ref_cmd = {"img2pdf", "-o", ref.string()};
  ref_cmd.insert(ref_cmd.end(), in.jpegs.begin(), in.jpegs.end());
  pair(state, ours_cmd, ref_cmd, "img2pdf", [&] {
    return status_of("qpdf --check '" + ours.string() + "'") == 0 && status_of("qpdf --check '" + ref.string() + "'") == 0;
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.jpeg_bytes));
}
BENCHMARK(BM_Pdf100_VsImg2pdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PagePng_VsConvert(benchmark::State& state) {
  Inputs& in = inputs();
  const fs::path ours = in.dir / "ours.png", ref = in.dir / "ref.png";
  const std::string size = std::to_string(Inputs::kW) + "x" + std::to_string(Inputs::kH);
  const std::vector<std::string> ours_cmd = {LURAFE_EXPORT_TOOL, "png", in.raw.string(), std::to_string(Inputs::kW),
                                             std::to_string(Inputs::kH), ours.string()};
  const std::vector<std::string> ref_cmd = {"convert", "-limit", "thread", "1", "-size", size, "-depth", "8",
                                            "rgba:" + in.raw.string(), "-strip", "-define", "png:compression-level=9",
                                            "-define", "png:compression-filter=5", "PNG32:" + ref.string()};
  pair(state, ours_cmd, ref_cmd, "convert", [&] {
    return status_of("pngcheck -q '" + ours.string() + "'") == 0 && status_of("pngcheck -q '" + ref.string() + "'") == 0;
  });
  state.counters["ours_KiB"] = static_cast<double>(fs::file_size(ours)) / 1024;
  state.counters["convert_KiB"] = static_cast<double>(fs::file_size(ref)) / 1024;
}
BENCHMARK(BM_PagePng_VsConvert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PageJpeg_VsCjpeg(benchmark::State& state) {
  Inputs& in = inputs();
  const fs::path ours = in.dir / "ours.jpg", ref = in.dir / "ref.jpg";
  const std::vector<std::string> ours_cmd = {LURAFE_EXPORT_TOOL, "jpeg", in.ppm.string(), ours.string()};
  const std::vector<std::string> ref_cmd = {"cjpeg", "-quality", "90", "-sample", "1x1", "-baseline",
                                            "-outfile", ref.string(), in.ppm.string()};
  pair(state, ours_cmd, ref_cmd, "cjpeg", [&] {
    // The same scan: the two files differ only in the order of their header segments.
    return fs::exists(ours) && fs::exists(ref) && fs::file_size(ours) == fs::file_size(ref);
  });
}
BENCHMARK(BM_PageJpeg_VsCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
