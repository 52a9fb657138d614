/*
 * Loads ONNX detection models, checks that each has the tensor names, types and shapes this code
 * feeds and reads, and runs them on a page to find text boxes and panels. load_detector_pair loads
 * a main model and a comic model, with the comic file looked up beside the main one.
 * detect_text_boxes resizes the page into one square per model, runs the main model and then the
 * comic model, and appends only the comic detections that touch no main text box. All sessions
 * share one process-wide runtime environment, and each model's runs are serialized by its own
 * lock.
 */
#include "detector/detector.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include "detector/model_lock.h"
#include "codec/codec.h"

namespace lurafe::detector {

// Filled by load_model and read by the accessors and run_model; path, side, threshold and labels
// are fixed once loading succeeds.
struct Detector::Impl {
  std::filesystem::path path;
  std::uint32_t side = 0;
  float threshold = 0;
  LabelMap labels = nullptr;
  // Empty until load_model assigns it; any Detector that load_model returns holds a session whose
  // interface passed check_interface.
  Ort::Session session{nullptr};
  ModelLock lock;
};

namespace {

// check_interface looks these names up in the model, and run_model binds its inputs and requests
// its outputs by them; the outputs come back in the requested order, so outputs[0] is labels, [1]
// boxes and [2] scores.
constexpr const char* kImages = "images";
constexpr const char* kSizes = "orig_target_sizes";
constexpr const char* kLabels = "labels";
constexpr const char* kBoxes = "boxes";
constexpr const char* kScores = "scores";

// One runtime environment for the process; sessions made from it keep their own thread pools. The
// runtime's failures come back to us as errors, which the callers report; its own log stays quiet.
Ort::Env& environment() {
  // A function-local static is built on the first call, with thread-safe initialization, and lives
  // until the process exits.
  static Ort::Env env(ORT_LOGGING_LEVEL_FATAL, "lurafe");
  return env;
}

std::string_view element_name(ONNXTensorElementDataType type) noexcept {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "uint32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "uint64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
    default: return "another type";
  }
}

// "[1,3,?,?]": symbolic or unknown dimensions as "?".
std::string shape_text(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ',';
    out += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
  }
  return out + "]";
}

struct Expected {
  const char* name;
  ONNXTensorElementDataType type;
  std::vector<std::int64_t> shape;  // empty: the shape is not checked
};

// What is wrong with one input or output of the model, or nothing.
std::optional<std::string> check_value(std::string_view direction, const Expected& want,
                                       const std::vector<std::string>& names,
                                       const std::function<Ort::TypeInfo(std::size_t)>& type_of) {
  // The position in the name list gathered from the session is the index the runtime uses for that
  // value's type info.
  auto found = std::find(names.begin(), names.end(), want.name);
  if (found == names.end()) return fmt::format("{} \"{}\" is missing", direction, want.name);
  Ort::TypeInfo info = type_of(static_cast<std::size_t>(found - names.begin()));
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return fmt::format("{} \"{}\" is not a tensor", direction, want.name);
  auto tensor = info.GetTensorTypeAndShapeInfo();
  ONNXTensorElementDataType type = tensor.GetElementType();
  if (type != want.type)
    return fmt::format("{} \"{}\" has element type {}, not {}", direction, want.name, element_name(type),
                       element_name(want.type));
  // The outputs are declared with an empty shape, so only their presence, kind and element type
  // are checked.
  if (want.shape.empty()) return std::nullopt;
  std::vector<std::int64_t> shape = tensor.GetShape();
  bool fits = shape.size() == want.shape.size();
  // A negative (symbolic) model dimension fits any wanted value: a model input of [1,3,-1,-1] fits
  // {1,3,s,s}, while a fixed 512 fits only when side is 512.
  for (std::size_t i = 0; fits && i < shape.size(); ++i) fits = shape[i] < 0 || shape[i] == want.shape[i];
  if (!fits)
    return fmt::format("{} \"{}\" has shape {}, not {}", direction, want.name, shape_text(shape),
                       shape_text(want.shape));
  return std::nullopt;
}

// Checks the inputs first, then the outputs, each in array order, and returns only the first
// problem found.
std::optional<std::string> check_interface(Ort::Session& session, std::uint32_t side) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> inputs, outputs;
  for (std::size_t i = 0, n = session.GetInputCount(); i < n; ++i)
    inputs.emplace_back(session.GetInputNameAllocated(i, allocator).get());
  for (std::size_t i = 0, n = session.GetOutputCount(); i < n; ++i)
    outputs.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
  auto input_type = [&](std::size_t i) { return session.GetInputTypeInfo(i); };
  auto output_type = [&](std::size_t i) { return session.GetOutputTypeInfo(i); };
  const std::int64_t s = side;
  // These must match the tensors run_model builds: float images [1,3,side,side] and an int64 pair
  // of sizes [1,2].
  const std::array<Expected, 2> want_in{{
      {kImages, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, {1, 3, s, s}},
      {kSizes, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, {1, 2}},
  }};
  const std::array<Expected, 3> want_out{{
      {kLabels, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, {}},
      {kBoxes, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, {}},
      {kScores, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, {}},
  }};
  for (const Expected& want : want_in)
    if (auto wrong = check_value("input", want, inputs, input_type)) return wrong;
  for (const Expected& want : want_out)
    if (auto wrong = check_value("output", want, outputs, output_type)) return wrong;
  return std::nullopt;
}

// The data of a named output of the given element type, as a flat array.
template <class T>
Result<std::span<const T>, Error> output_data(Ort::Value& value, const char* name, ONNXTensorElementDataType type) {
  if (!value.IsTensor()) return unexpected(Error(fmt::format("output \"{}\" is not a tensor", name)));
  auto info = value.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != type)
    return unexpected(Error(fmt::format("output \"{}\" has element type {}, not {}", name,
                                        element_name(info.GetElementType()), element_name(type))));
  const std::size_t count = info.GetElementCount();
  // An empty tensor gives an empty span, so collect_detections sees zero rows. A non-empty span
  // points into the Ort::Value's buffer and is valid only while that value lives.
  if (count == 0) return std::span<const T>();
  return std::span<const T>(value.GetTensorData<T>(), count);
}

// Both squares straight from the page's bytes: no copy of the page, and the resizer keeps only a few
// filtered rows beside each square.
ModelInputs squares_of(const codec::Rgb8& rgb) {
  // The view borrows rgb's bytes, so rgb must outlive both resize calls; a temporary from to_rgb8
  // lives until the end of the full expression that calls this.
  const resize::RgbView view{rgb.data(), rgb.width(), rgb.height()};
  ModelInputs inputs;
  // The page's own size is kept beside the squares because run_model sends it to the model as
  // orig_target_sizes.
  inputs.width = rgb.width();
  inputs.height = rgb.height();
  inputs.main = resize::resize_rgb8_streamed(view, kMainSide, kMainSide);
  inputs.comic = resize::resize_rgb8_streamed(view, kComicSide, kComicSide);
  return inputs;
}

// a < b on the values that are numbers; a NaN gives way to the other value.
float min_of(float a, float b) noexcept {
  // min_of(NaN, 3) gives 3 and min_of(NaN, NaN) gives NaN. Plain std::min answers differently for
  // a NaN depending on argument order.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
float max_of(float a, float b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

bool overlaps(const Box& m, const Box& c) noexcept {
  return min_of(m.x2, c.x2) > max_of(m.x1, c.x1) && min_of(m.y2, c.y2) > max_of(m.y1, c.y1);
}

}  // namespace

// Any other label, 0 included, maps to nullopt, and collect_detections drops that row.
std::optional<DetectionKind> main_labels(std::int64_t label) noexcept {
  if (label == 1) return DetectionKind::Text;
  if (label == 2) return DetectionKind::Panel;
  return std::nullopt;
}

// Both labels of the comic model become Text, so that model never yields a Panel.
std::optional<DetectionKind> comic_labels(std::int64_t label) noexcept {
  if (label == 1 || label == 2) return DetectionKind::Text;
  return std::nullopt;
}

// The accessors below dereference impl_ with no check, so they need a Detector that has not been
// moved from.
Detector::Detector(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as std::unique_ptr needs in order to destroy it.
Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;
Detector::~Detector() = default;

std::uint32_t Detector::side() const noexcept { return impl_->side; }
float Detector::threshold() const noexcept { return impl_->threshold; }
LabelMap Detector::labels() const noexcept { return impl_->labels; }
const std::filesystem::path& Detector::path() const noexcept { return impl_->path; }

// Sizes one session's intra-op pool. A process pinned to 3 CPUs gets 3 threads, one allowed 16
// gets 8, and an unreadable or empty mask gives 4.
int intra_op_threads() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // With pid 0 this reads the calling thread's mask, so only the CPUs it may run on are counted.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return 4;
  return std::min(count, 8);
}

Result<Detector, Error> load_model(const std::filesystem::path& path, std::uint32_t side, float threshold,
                                   LabelMap labels) {
  auto failed = [&](std::string_view what) {
    return unexpected(Error(fmt::format("failed to load detector {}: {}", path.string(), what)));
  };
  // The runtime's own text for a missing file names an internal call; ours says what is wrong.
  std::error_code ec;
  // With an error_code this overload does not throw; a failed check leaves the result false, and
  // that path is reported as missing.
  if (!std::filesystem::exists(path, ec)) return failed(fmt::format("File at `{}` does not exist", path.string()));
  auto impl = std::make_unique<Detector::Impl>();
  impl->path = path;
  impl->side = side;
  impl->threshold = threshold;
  impl->labels = labels;
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(intra_op_threads());
    // Building the session reads and parses the model file, and a failure throws Ort::Exception,
    // which becomes an Error carrying the path.
    impl->session = Ort::Session(environment(), path.c_str(), options);
  } catch (const Ort::Exception& e) {
    return failed(e.what());
  }
  try {
    // Type-info queries can also throw, hence a second try around the interface check.
    if (auto wrong = check_interface(impl->session, side)) return failed(*wrong);
  } catch (const Ort::Exception& e) {
    return failed(e.what());
  }
  return Detector(std::move(impl));
}

Result<DetectorPair, Error> load_detector_pair(const std::filesystem::path& path) {
  // The main model loads first; if it fails, the comic model is never tried.
  auto main = load_model(path, kMainSide, kMainThreshold, &main_labels);
  if (!main) return unexpected(std::move(main).error());
  auto comic = load_model(path.parent_path() / kComicModelFile, kComicSide, kComicThreshold, &comic_labels);
  if (!comic) return unexpected(std::move(comic).error());
  return DetectorPair{std::move(main).value(), std::move(comic).value()};
}

ModelInputs prepare_inputs(const codec::DecodedImage& image) {
  // An Rgb8 page goes straight to the resizer, and any other format is first converted into a
  // temporary Rgb8.
  if (const auto* rgb = std::get_if<codec::Rgb8>(&image)) return prepare_inputs(*rgb);
  return squares_of(codec::to_rgb8(image));
}

ModelInputs prepare_inputs(const codec::Rgb8& image) { return squares_of(image); }

std::vector<Detection> collect_detections(std::span<const std::int64_t> labels, std::span<const float> boxes,
                                          std::span<const float> scores, float threshold, LabelMap labels_map) {
  // The row count is the shortest of the three outputs, with four box floats per row: 10 labels,
  // 10 scores and 38 box floats give 9 rows, and the partial box is ignored.
  const std::size_t rows = std::min({labels.size(), scores.size(), boxes.size() / 4});
  std::vector<Detection> kept;
  for (std::size_t r = 0; r < rows; ++r) {
    const float score = scores[r];
    // A score exactly equal to the threshold is kept.
    if (!(score >= threshold)) continue;  // NaN is never kept
    std::optional<DetectionKind> kind = labels_map(labels[r]);
    if (!kind) continue;
    // Row r's box is the four floats starting at index 4r, taken in output order.
    kept.push_back(Detection{score, Box{boxes[4 * r], boxes[4 * r + 1], boxes[4 * r + 2], boxes[4 * r + 3]}, *kind});
  }
  return kept;
}

Result<std::vector<Detection>, Error> run_model(const Detector& detector, const resize::RgbImage& square,
                                                std::uint32_t width, std::uint32_t height) {
  // Calling through const still yields the mutable Impl, because Run and the lock both change
  // state.
  Detector::Impl& model = detector.impl();
  const std::uint32_t side = model.side;
  // The square must be exactly side by side at three bytes per pixel. The message names only the
  // dimensions, even when it is the byte count that is wrong.
  if (square.width != side || square.height != side || square.pixels.size() != std::size_t{side} * side * 3)
    return unexpected(Error(fmt::format("the model takes {}x{}, not {}x{}", side, side, square.width, square.height)));

  // The inputs are made before the lock is taken, so another page's run of this model goes on meanwhile.
  const std::size_t plane = std::size_t{side} * side;
  // Planar channel-first layout: all red values, then all green, then all blue, each scaled into
  // [0,1]. Pixel i's green byte 255 becomes images[plane + i] = 1.0.
  std::vector<float> images(3 * plane, 0.0f);
  const std::uint8_t* px = square.pixels.data();
  for (std::size_t i = 0; i < plane; ++i, px += 3) {
    images[i] = static_cast<float>(px[0]) / 255.0f;
    images[plane + i] = static_cast<float>(px[1]) / 255.0f;
    images[2 * plane + i] = static_cast<float>(px[2]) / 255.0f;
  }
  // The width comes first, then the height, each widened to int64 as the sizes input requires.
  std::array<std::int64_t, 2> sizes{width, height};
  const std::array<std::int64_t, 4> image_shape{1, 3, side, side};
  const std::array<std::int64_t, 2> sizes_shape{1, 2};
  // CreateTensor wraps images and sizes without copying them. Both are locals of this function, so
  // they outlive the run inside the lock.
  std::array<Ort::Value, 2> inputs{Ort::Value(nullptr), Ort::Value(nullptr)};
  try {
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    inputs[0] = Ort::Value::CreateTensor<float>(memory, images.data(), images.size(), image_shape.data(),
                                                image_shape.size());
    inputs[1] = Ort::Value::CreateTensor<std::int64_t>(memory, sizes.data(), sizes.size(), sizes_shape.data(),
                                                       sizes_shape.size());
  } catch (const Ort::Exception& e) {
    return unexpected(Error(e.what()));
  }

  // Errors of the runtime are values here: they end this run, not the model. Only an exception that
  // escapes the body poisons the lock.
  return model.lock.run([&]() -> Result<std::vector<Detection>, Error> {
    try {
      const std::array<const char*, 2> input_names{kImages, kSizes};
      const std::array<const char*, 3> output_names{kLabels, kBoxes, kScores};
      // Outputs are requested by name, which pins their order to output_names whatever order the
      // model declares them in.
      std::vector<Ort::Value> outputs = model.session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(),
                                                          inputs.size(), output_names.data(), output_names.size());
      // The spans below point into outputs. collect_detections copies them into Detection values
      // before outputs is destroyed at the end of the lambda.
      if (outputs.size() != output_names.size()) return unexpected(Error("the model gave too few outputs"));
      auto labels = output_data<std::int64_t>(outputs[0], kLabels, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
      if (!labels) return unexpected(std::move(labels).error());
      auto boxes = output_data<float>(outputs[1], kBoxes, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
      if (!boxes) return unexpected(std::move(boxes).error());
      auto scores = output_data<float>(outputs[2], kScores, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
      if (!scores) return unexpected(std::move(scores).error());
      return collect_detections(*labels, *boxes, *scores, model.threshold, model.labels);
    } catch (const Ort::Exception& e) {
      return unexpected(Error(e.what()));
    }
  });
}

// Keeps each comic detection that overlaps no main Text detection, in comic order; main Panel
// detections suppress nothing, and an empty main list keeps every comic detection.
std::vector<Detection> keep_boxes_off_text(std::span<const Detection> main, std::span<const Detection> comic) {
  std::vector<Detection> kept;
  for (const Detection& c : comic) {
    const bool covered = std::any_of(main.begin(), main.end(), [&](const Detection& m) {
      return m.kind == DetectionKind::Text && overlaps(m.box, c.box);
    });
    if (!covered) kept.push_back(c);
  }
  return kept;
}

// The models run one after the other, and the first error returns without running the rest. The
// result is every main detection in order, followed by the comic ones that survived.
Result<std::vector<Detection>, Error> run_both_models(const DetectorPair& pair, const ModelInputs& inputs) {
  auto main = run_model(pair.main, inputs.main, inputs.width, inputs.height);
  if (!main) return unexpected(std::move(main).error());
  auto comic = run_model(pair.comic, inputs.comic, inputs.width, inputs.height);
  if (!comic) return unexpected(std::move(comic).error());
  std::vector<Detection> all = std::move(main).value();
  std::vector<Detection> kept = keep_boxes_off_text(all, *comic);
  all.insert(all.end(), kept.begin(), kept.end());
  return all;
}

// Both overloads differ only in how prepare_inputs reaches an Rgb8.
Result<std::vector<Detection>, Error> detect_text_boxes(const DetectorPair& pair, const codec::DecodedImage& image) {
  return run_both_models(pair, prepare_inputs(image));
}

Result<std::vector<Detection>, Error> detect_text_boxes(const DetectorPair& pair, const codec::Rgb8& image) {
  return run_both_models(pair, prepare_inputs(image));
}

}  // namespace lurafe::detector

// ONNX Runtime keeps a few small process-wide objects of its own until exit, which LeakSanitizer counts
// as leaks in every program that ran a model; they are not ours to free.
#if defined(__SANITIZE_ADDRESS__)
#define LURAFE_DETECTOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LURAFE_DETECTOR_ASAN 1
#endif
#endif
#ifdef LURAFE_DETECTOR_ASAN
// LeakSanitizer calls this hook at startup for its suppression list; the pattern drops leak
// reports whose stacks pass through libonnxruntime.so. It is defined only in address-sanitized
// builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
#endif
