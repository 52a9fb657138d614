/*
 * Loads the context's detector pair lazily and filters its detections down to text boxes.
 * detector_pair stores the first loaded pair in a once-set cell, and every later call returns that
 * cell's pair. A failed load stores nothing, so the next call tries the files again.
 */
#include "cloud/strip_detection.h"

#include <fmt/format.h>

namespace lurafe::cloud {

Result<std::shared_ptr<const detector::DetectorPair>, Error> LurafeContext::detector_pair() const {
  if (const auto* loaded = detector_.get()) return *loaded;
  auto pair = detector::load_detector_pair(detector_path_);
  if (!pair)
    return unexpected(
        std::move(pair).error().context(fmt::format("failed to load the detector at {}", detector_path_.string())));
  auto shared = std::make_shared<const detector::DetectorPair>(std::move(pair).value());
  // The cell keeps the first pair stored; a pair loaded meanwhile by another caller is dropped.
  return detector_.get_or_init([&] { return shared; });
}

Result<std::vector<detector::Box>, Error> detect_strip_text_boxes(const LurafeContext& context,
                                                                   const codec::Rgb8& image) {
  auto pair = context.detector_pair();
  if (!pair) return unexpected(std::move(pair).error());
  auto found = detector::detect_text_boxes(**pair, image);
  if (!found) return unexpected(std::move(found).error());
  std::vector<detector::Box> boxes;
  // Detections keep the order detect_text_boxes returns them in; every kind other than Text is
  // dropped.
  for (const detector::Detection& d : *found)
    if (d.kind == detector::DetectionKind::Text) boxes.push_back(d.box);
  return boxes;
}

}  // namespace lurafe::cloud
