// Manifest and resource bytes reach the canvas from the core over the page: staging, installing and
// drawing must hold for any bytes. The input is a manifest, optionally followed by resource packets, each
// preceded by its length (4 bytes, little-endian); the first byte chooses the decoded size and limit.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "canvas/core/canvas_core.h"
#include "canvas/core/items_json.h"

using namespace lurafe::canvas;

namespace {

std::span<const std::uint8_t> take(std::span<const std::uint8_t>& in) {
  if (in.size() < 4) {
    auto all = in;
    in = {};
    return all;
  }
  const std::uint32_t n = in[0] | (in[1] << 8) | (in[2] << 16) | (std::uint32_t{in[3]} << 24);
  in = in.subspan(4);
  const std::size_t k = n < in.size() ? n : in.size();
  auto part = in.first(k);
  in = in.subspan(k);
  return part;
}

// The texts for the page parse: brackets balanced outside strings, and only JSON's own letters there
// (true, false, null; a "nan" or "inf" would not parse).
void check_json(const std::string& text) {
  std::vector<char> open;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') open.push_back(c == '[' ? ']' : '}');
    else if (c == ']' || c == '}') {
      if (open.empty() || open.back() != c) std::abort();
      open.pop_back();
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      const std::string_view rest = std::string_view(text).substr(i);
      std::size_t n = 0;
      for (std::string_view word : {"true", "false", "null"})
        if (rest.substr(0, word.size()) == word) n = word.size();
      // An exponent belongs to a number.
      if (n == 0 && !((c == 'e' || c == 'E') && i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1])))) std::abort();
      if (n) i += n - 1;
    }
  }
  if (in_string || !open.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.empty()) return 0;
  const std::uint8_t mode = in[0];
  in = in.subspan(1);
  CanvasCore core;
  core.set_texture_limit(mode & 1 ? 1024 : 8192);
  const auto manifest = take(in);
  auto staged = core.stage_manifest(manifest);
  if (!staged) {
    if (staged.error().empty()) std::abort();
    return 0;
  }
  std::vector<std::span<const std::uint8_t>> packets;
  while (!in.empty()) packets.push_back(take(in));
  for (std::size_t i = 0; i < staged->missing.size(); ++i) {
    const auto packet = i < packets.size() ? packets[i] : std::span<const std::uint8_t>(manifest);
    auto begin = core.begin_install(staged->missing[i].to_string(), packet);
    if (!begin || !begin->needs_decode) continue;
    // The browser decodes to the declared size, or (mode bit 2) one pixel short.
    const std::uint32_t w = begin->width - ((mode & 2) && begin->width > 1 ? 1 : 0);
    auto plan = core.plan_raster_upload(begin->ticket, w, begin->height);
    if (plan && !plan->dropped) {
      if (!core.commit_raster_upload(begin->ticket)) std::abort();
    }
  }
  auto shown = core.activate_frame(staged->token);
  if (shown && *shown) {
    if (!core.current()) std::abort();
    if (!core.resize(64, 48, 1.5, std::vector<std::uint8_t>{0, 0, 0, 255})) std::abort();
    if (!core.set_view(0.5, -3, 7)) std::abort();
    // Every tile a shown frame needs is resident.
    if (!core.draw_plan()) std::abort();
    for (const auto& layer : core.current()->manifest->layers) check_json(vector_layer_json(layer));
    (void)core.begin_stroke("paint", std::nullopt, 1, 1, 4, std::vector<std::uint8_t>{1, 2, 3, 4});
    (void)core.extend_stroke(std::vector<FramePoint>{{1e9, -1e9}, {2, 2}});
    if (!core.draw_plan()) std::abort();
    if (core.stroke()) check_json(stroke_json(*core.stroke()));
  }
  (void)core.textures();
  core.clear();
  if (core.current() || core.cached_pages() != 0) std::abort();
  return 0;
}
