// The local text detector: two object-detection models in ONNX format, run through ONNX Runtime, that
// find the text boxes (and, with the main model, the panels) of a page image. Each model sees the whole
// page squeezed into a square of its own side and reports its boxes in the page's own pixels, because
// the page's size goes in beside the square. The two models' rows are merged into one list.
//
// The pair is loaded once per process (the service context keeps it) and then shared read-only between
// the jobs that use it; each model runs one page at a time behind its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "resize/resize.h"

namespace lurafe::detector {

enum class DetectionKind : std::uint8_t { Text = 0, Panel = 1 };

// Left, top, right, bottom in pixels of the page the detector was given, as the model reports them
// (neither clamped nor ordered).
struct Box {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Box&) const = default;
};

// One kept row of a model's output.
struct Detection {
  float score = 0;
  Box box;
  DetectionKind kind = DetectionKind::Text;
  bool operator==(const Detection&) const = default;
};

// What a model's label means: a kind, or none (the row is dropped).
using LabelMap = std::optional<DetectionKind> (*)(std::int64_t label);
// Main model: 1 text, 2 panel. Comic model: 1 and 2 text.
std::optional<DetectionKind> main_labels(std::int64_t label) noexcept;
std::optional<DetectionKind> comic_labels(std::int64_t label) noexcept;

inline constexpr std::uint32_t kMainSide = 1280;
inline constexpr std::uint32_t kComicSide = 640;
inline constexpr float kMainThreshold = 0.3f;
inline constexpr float kComicThreshold = 0.5f;
// The comic model's file, looked for in the folder of the main model whatever that one is called.
inline constexpr std::string_view kComicModelFile = "detector-comic.onnx";

// One loaded model: its session behind a lock, its input side, its score threshold and label map.
// Movable, not copyable; `run_model` may be called from several threads at once (runs take turns).
class Detector {
 public:
  struct Impl;
  explicit Detector(std::unique_ptr<Impl> impl) noexcept;
  Detector(Detector&&) noexcept;
  Detector& operator=(Detector&&) noexcept;
  ~Detector();

  std::uint32_t side() const noexcept;
  float threshold() const noexcept;
  LabelMap labels() const noexcept;
  const std::filesystem::path& path() const noexcept;
  // The session and its lock, for this library's own functions (Impl is private to it).
  Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The main model and the comic model, in that order. Nothing changes it after loading.
struct DetectorPair {
  Detector main;
  Detector comic;
};

// The number of intra-op threads a session gets: the processors this process may run on, at most 8,
// or 4 when that number cannot be had.
int intra_op_threads() noexcept;

// Loads one model and checks its interface: input "images" float32 [1, 3, side, side] and input
// "orig_target_sizes" int64 [1, 2] (symbolic dimensions pass), outputs "labels" int64, "boxes" and
// "scores" float32. Fails "failed to load detector {path}: {what}", where what is the runtime's text,
// "File at `{path}` does not exist", or what the check found (`output "scores" is missing`, ...).
Result<Detector, Error> load_model(const std::filesystem::path& path, std::uint32_t side, float threshold,
                                   LabelMap labels);

// The main model from `path` (1280, 0.3, main labels), then the comic model beside it (640, 0.5, comic
// labels); the first failure is the result.
Result<DetectorPair, Error> load_detector_pair(const std::filesystem::path& path);

// The page as both models take it: converted to 8-bit RGB (alpha dropped) and squeezed, without keeping
// its proportions, into a 1280 and a 640 square; with the page's size before the squeeze.
struct ModelInputs {
  resize::RgbImage main;
  resize::RgbImage comic;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
ModelInputs prepare_inputs(const page::DecodedImage& image);
ModelInputs prepare_inputs(const page::Rgb8& image);

// The row filter of one run: row r pairs labels[r], scores[r] and boxes[4r .. 4r + 3], as many rows as
// the shortest output allows; a row stays when its score is at least the threshold (NaN never) and the
// label map gives it a kind.
std::vector<Detection> collect_detections(std::span<const std::int64_t> labels, std::span<const float> boxes,
                                          std::span<const float> scores, float threshold, LabelMap labels_map);

// One inference on a square of the model's side, for a page of width × height; the kept rows in the
// model's order. Fails "the model takes {S}x{S}, not {w}x{h}", "detector lock is poisoned", or with the
// runtime's error.
Result<std::vector<Detection>, Error> run_model(const Detector& detector, const resize::RgbImage& square,
                                                std::uint32_t width, std::uint32_t height);

// The comic rows that no main text row overlaps (strictly, in both directions; NaN gives way), in order.
std::vector<Detection> keep_boxes_off_text(std::span<const Detection> main, std::span<const Detection> comic);

// The main model on the 1280 square, then the comic model on the 640 square; all main rows, then the
// comic rows the merge keeps. The first failure is the result.
Result<std::vector<Detection>, Error> run_both_models(const DetectorPair& pair, const ModelInputs& inputs);

// prepare_inputs, then run_both_models: the merged detections of one page in its own pixels.
Result<std::vector<Detection>, Error> detect_text_boxes(const DetectorPair& pair, const page::DecodedImage& image);
Result<std::vector<Detection>, Error> detect_text_boxes(const DetectorPair& pair, const page::Rgb8& image);

}  // namespace lurafe::detector
