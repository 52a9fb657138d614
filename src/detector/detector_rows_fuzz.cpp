// A model file is outside data: its outputs may have any lengths and values. The bytes are split into
// a label array, a box array and a score array of their own lengths; the row filter and the merge must
// take any of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "detector/detector.h"

namespace {

template <class T>
std::vector<T> take(const std::uint8_t*& data, std::size_t& size, std::size_t count) {
  count = std::min(count, size / sizeof(T));
  std::vector<T> out(count);
  if (count) std::memcpy(out.data(), data, count * sizeof(T));
  data += count * sizeof(T);
  size -= count * sizeof(T);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::detector;
  if (size < 3) return 0;
  const std::size_t n_labels = data[0], n_boxes = data[1], n_scores = data[2];
  data += 3;
  size -= 3;
  auto labels = take<std::int64_t>(data, size, n_labels);
  auto boxes = take<float>(data, size, n_boxes);
  auto scores = take<float>(data, size, n_scores);
  auto main = collect_detections(labels, boxes, scores, kMainThreshold, &main_labels);
  auto comic = collect_detections(labels, boxes, scores, kComicThreshold, &comic_labels);
  const std::size_t rows = std::min({labels.size(), scores.size(), boxes.size() / 4});
  if (main.size() > rows || comic.size() > rows) __builtin_trap();
  auto kept = keep_boxes_off_text(main, comic);
  if (kept.size() > comic.size()) __builtin_trap();
  for (const Detection& d : main)
    if (!(d.score >= kMainThreshold)) __builtin_trap();
  return 0;
}
