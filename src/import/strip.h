// The chosen images seen as one long strip: cutting it into pages (scores, then the plan, asking a
// text detector about the windows the gutters leave open) and building the page images of a cut.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "import/decode.h"
#include "import/progress.h"
#include "import/webtoon.h"
#include "page/raster.h"
#include "runtime/decode_budget.h"
#include "scene/stored/project_components.h"

namespace lurafe::webtoon {

using import::PendingImage;

// A text box in pixels of the image it was found in.
struct TextBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The local text detector as the cut uses it: an RGB image in, its text boxes or an error out.
class TextBoxDetector {
 public:
  virtual ~TextBoxDetector() = default;
  virtual Result<std::vector<TextBox>, Error> detect(const page::Rgb8& image) = 0;
};

// The cut kept for the chosen images: page row ranges, the strip width and the gutter flag.
struct WebtoonCut {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pages;
  std::uint32_t width = 0;
  bool gutter = false;
  bool operator==(const WebtoonCut&) const = default;
};

// Each page's height over the strip width, for the preview tiles.
std::vector<double> page_ratios(const WebtoonCut& cut);

// The images as one strip, for one job. At most three decoded images are kept; the lowest index goes
// first.
class SourceStrip {
 public:
  SourceStrip(std::span<const PendingImage> images, std::vector<std::uint64_t> starts, std::uint32_t width)
      : images_(images), starts_(std::move(starts)), width_(width) {}

  std::uint32_t width() const noexcept { return width_; }
  std::uint64_t height() const noexcept { return starts_.back(); }
  std::span<const std::uint64_t> starts() const noexcept { return starts_; }
  std::span<const PendingImage> images() const noexcept { return images_; }
  std::size_t cached() const noexcept { return cache_.size(); }

  // Image i as 8-bit RGB. Fails "failed to decode {name}" with the codec's error, also when the image
  // decodes to another size than recorded (its rows would not be where the strip expects them).
  Result<std::shared_ptr<const page::Rgb8>, Error> decoded_image(std::size_t i);
  // Strip rows [a, b) as one image of the strip width.
  Result<page::Rgb8, Error> page_image(std::uint64_t a, std::uint64_t b);

 private:
  std::span<const PendingImage> images_;
  std::vector<std::uint64_t> starts_;
  std::uint32_t width_;
  struct CachedImage {
    std::shared_ptr<const page::Rgb8> image;
    runtime::DecodeBudget::Permit room;  // its share of the process's decode budget
  };
  std::map<std::size_t, CachedImage> cache_;
};

// "choose a volume first" for no images, "the images are not one width" when a recorded width differs.
Result<SourceStrip, Error> check_widths(std::span<const PendingImage> images);

// What the detection callback works with; the first error recorded wins.
struct CutContext {
  TextBoxDetector* detector = nullptr;  // none: the detector is not ready
  SourceStrip* strip = nullptr;
  std::optional<Error> error;
  std::size_t calls = 0;
  void record(Error e) {
    if (!error) error = std::move(e);
  }
};

// The text rows of strip rows [start, end), from the detector run on those rows.
TextRows detect_text_rows(CutContext& context, std::uint64_t start, std::uint64_t end);

// The body of the cut job: widths checked, every image decoded and scored (progress: the image count
// added to the total, then one done per image), the plan made. Without a detector a window that needs
// one fails the cut with "Lurafe is not ready".
Result<WebtoonCut, Error> cut_pages(std::span<const PendingImage> images, import::ProgressTracker* tracker,
                                    TextBoxDetector* detector, std::size_t* detector_calls = nullptr);

// The page images of a cut: PNG (fast, adaptive filtering), named "001", "002", … (at least three
// digits), strip width × page height.
Result<std::vector<PendingImage>, Error> prepare_strip(std::span<const PendingImage> images, const WebtoonCut& cut);

// The project's webtoon description: one slice per image (name, recorded height), the page heights and
// the strip width (0 without images).
scene::Webtoon webtoon_layout(std::span<const PendingImage> images, const WebtoonCut& cut);

}  // namespace lurafe::webtoon
