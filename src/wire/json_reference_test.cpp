// The writer's numbers and records checked by Python and NumPy (Debian's /usr/bin/python3): every
// f64 text reads back to the same double with the digits of repr(), every f32 text to the same float
// with NumPy's unique digits, and records keep their key order in compact form.
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_support.h"
#include "wire/json_writer.h"
#include "wire/records/canvas.h"
#include "wire/records/context.h"
#include "wire/records/editing.h"

namespace lurafe::wire {
namespace {

// Renders the value's stored bytes, two hex digits each, so the script can rebuild the exact value
// apart from the text under test.
template <class F>
std::string hex_bits(F v) {
  unsigned char b[sizeof(F)];
  std::memcpy(b, &v, sizeof(F));
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

// Writes one tab-separated line per case (kind, value bits, writer text) and has the Python script
// check every line.
TEST(JsonReference, NumbersAndKeyOrderAgreeWithPython) {
  test::TempDir dir("lurafe-json-ref");
  const auto path = dir.path() / "cases.tsv";
  std::ofstream out(path);
  // The fixed seed makes the random cases the same on every run.
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> everyday(-5000, 5000);
  auto f64_line = [&](double d) {
    // Non-finite values are skipped because JSON numbers cannot express NaN or infinity.
    if (!std::isfinite(d)) return;
    std::string t;
    append_json_f64(t, d);
    out << "f64\t" << hex_bits(d) << '\t' << t << '\n';
  };
  auto f32_line = [&](float f) {
    if (!std::isfinite(f)) return;
    std::string t;
    append_json_f32(t, f);
    out << "f32\t" << hex_bits(f) << '\t' << t << '\n';
  };
  // The edges include both signed zeros, fractions inexact in binary, a subnormal, the extremes,
  // and 9007199254740993, which is 2^53 + 1 and so not exactly representable as a double.
  const double edges[] = {0.0, -0.0, 1.0, -1.0, 100.0, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 1e-4, 9.999e-5, 1e-5, 1e14,
                          1e15, 1e16, 1e17, 123456789012345678.0, 9007199254740993.0, 5e-324, 2.2250738585072014e-308,
                          std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::epsilon(), 4294967295.0, 12.3, 0.5, 1.5e-7};
  for (double d : edges) {
    f64_line(d);
    f64_line(-d);
    f32_line(static_cast<float>(d));
  }
  for (int i = 0; i < 100000; ++i) {
    double d;
    const std::uint64_t b = bits(rng);
    std::memcpy(&d, &b, 8);
    // Odd iterations use random bit patterns; even ones use a value rounded to three decimals.
    f64_line(i % 2 ? d : std::round(everyday(rng) * 1000) / 1000);
    if (i % 4 == 0) {
      float f;
      const auto b32 = static_cast<std::uint32_t>(b);
      std::memcpy(&f, &b32, 4);
      // Every fourth iteration also writes a float: random low 32 bits when i % 8 is nonzero,
      // otherwise an everyday value.
      f32_line(i % 8 ? f : static_cast<float>(everyday(rng)));
    }
  }
  f32_line(std::numeric_limits<float>::max());
  f32_line(std::numeric_limits<float>::denorm_min());
  // 16777217 is 2^24 + 1, which has no exact float, so the literal rounds to 16777216.
  f32_line(16777217.0f);

  Story story;
  // The quote, the control character and the non-ASCII letter exercise the writer's string
  // escaping.
  story.series = "S \"quoted\" \x01 é";
  story.characters.push_back({"Aki", "", "", "", "", "", ""});
  // Each record line lists its expected key order before the writer's text.
  out << "rec\tseries,genre,setting,background,tone,honorifics,characters,glossary\t" << to_json_text(story) << '\n';
  CanvasState canvas;
  canvas.page = record::EntityId::generate();
  canvas.element_frames.push_back({*canvas.page, Frame{1.5f, 2, 100, 0.25f, 45}});
  out << "rec\tpage,revision,generation,size,element_frames,texts\t" << to_json_text(canvas) << '\n';
  Typography t{.size = 12.5f, .auto_fit = true, .color = Rgba{1, 2, 3, 4}};
  out << "rec\tpreferred_font,font_weight,font_style,size,auto_fit,color,stroke_color,stroke_width,alignment,"
         "writing_mode,line_height,letter_spacing\t"
      << to_json_text(t) << '\n';
  out.close();

  // stderr is merged into the captured output so script errors appear in the failure message.
  const std::string result = test::run(fmt::format("/usr/bin/python3 {}/tests/tools/json_numbers_reference.py {} 2>&1",
                                                   LURAFE_SOURCE_DIR, path.string()));
  // On failure, the first 4000 characters of the output are printed.
  EXPECT_EQ(result.substr(0, 3), "ok ") << result.substr(0, 4000);
}

}  // namespace
}  // namespace lurafe::wire
