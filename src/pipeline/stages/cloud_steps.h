// The service-backed work of the stages, behind one interface: the cloud text detection (local
// detector, segmentation, layout and the regions it makes), the reading of text crops, the translation
// request and the model choice, the placement of a reader's script, the cleaning pass, and the facts
// the cloud context keeps about pages (image hashes, agreed prices, notes). The stage bodies reach
// all of it through `CloudStageSteps`; tests script a fake (stages/test_support.h), and until the
// service-backed implementation is installed every call fails "the {stage} stage is not built yet".
//
// The types crossing the interface are defined here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/context.h"
#include "page/clean.h"
#include "page/raster.h"
#include "pipeline/stage_runner.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "scene/state/edit.h"
#include "scene/stored/layers.h"
#include "scene/stored/records.h"

namespace lurafe::pipeline::stages {

struct ProducerStamp;

// A decoded page image, shared and never copied.
using PageImage = std::shared_ptr<const page::DecodedImage>;

// --- Detection ------------------------------------------------------------------------------------

// A pixel rectangle of the page: the area a region's mask covers.
struct RegionRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

struct OutlinePoint {
  float x = 0, y = 0;
  friend bool operator==(const OutlinePoint&, const OutlinePoint&) = default;
};

// One region found on a page.
struct DetectedRegion {
  std::string kind;                  // "bubble", "text" or "panel"
  RegionRect rect;                   // the page pixels `mask` covers
  std::vector<std::uint8_t> mask;    // rect.width × rect.height, row by row: 255 covered, 0 not
  std::vector<OutlinePoint> outline; // a bubble's polygon; empty for texts and panels
  std::array<float, 4> bounds{};     // x0, y0, x1, y1 in page pixels, clamped to the page
  float score = 1.0f;
  bool sfx = false;                  // a text the layout marked as a sound effect
  std::optional<std::size_t> bubble; // a text's bubble: its index in the same list
  friend bool operator==(const DetectedRegion&, const DetectedRegion&) = default;
};

// The regions of one page: every bubble before every text, every text before every panel; `width` and
// `height` are those of the raster they were found on (the page image's).
struct PageDetection {
  std::vector<DetectedRegion> regions;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// --- Reading --------------------------------------------------------------------------------------

// One region-and-line pair to read.
struct TextCrop {
  std::vector<scene::Point> outline;  // the region's geometry, page pixels
  scene::Region detail;               // a copy of the region's analysis record
  EntityId line;
  EntityId region;
};

// What the reading gets for a crop: the outline's box (not clamped to the image) and the line.
struct CropBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  EntityId line;
  friend bool operator==(const CropBox&, const CropBox&) = default;
};

// The service's answer for one crop.
struct ReadEntry {
  std::string text;
  std::string kind;
  friend bool operator==(const ReadEntry&, const ReadEntry&) = default;
};

// --- Translation ----------------------------------------------------------------------------------

// One line to translate.
struct SourceLine {
  std::string text;                    // the source text, white space trimmed at both ends
  std::optional<std::string> current;  // the present translation, sent as `current` (line commands only)
  EntityId line;                       // the text-content entity
  std::optional<EntityId> layer;       // its text layer in the target language's group, if any
  friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

// One entry per line sent, in order; `model` is the model that translated.
struct PageTranslation {
  std::string model;
  std::vector<std::optional<std::string>> translations;
};

struct TranslateRequest {
  EntityId page;
  PageImage image;
  std::string language;
  std::vector<SourceLine> lines;
  std::string model;
  std::uint32_t agree = 0;
  bool line_scope = false;
  bool resume = false;
};

// What placing a script on a page did.
struct PlacementSummary {
  std::uint32_t placed = 0;
  std::uint32_t left = 0;
  bool check = false;  // the page's reading order needs checking
};

// --- Cleaning -------------------------------------------------------------------------------------

// The page without its drawn lettering (as a retouch or an earlier cleaning left it), with the areas
// that were redrawn in it. No list means the raster is clean everywhere; an empty list means it is
// clean nowhere yet.
struct RetouchedImage {
  page::Rgb8 image;
  std::optional<std::vector<page::PixelRect>> areas;
};

// The page's cleaning inputs read from the scene: its text areas as the cleaner's layout (one block
// per area, in the areas' order), one cleaner block per text region (its key is the region's index in
// `block_regions`) and whether sound effects are cleaned too.
struct CleaningInputs {
  page::layout::PageLayout layout;
  std::vector<page::drawn::CleanBlock> blocks;
  std::vector<EntityId> block_regions;  // the text region of each block, by its key
  bool clean_sound_effects = true;
};

// A block left for a retouch: the text region and its page rectangle x1, y1, x2, y2.
struct RetouchBlock {
  EntityId region;
  std::array<std::uint32_t, 4> rect{};
};

// A placed text layer: its typography and box x0, y0, x1, y1.
struct LetteringItem {
  EntityId layer;
  scene::Typography typography;
  std::array<float, 4> box{};
};

// A translation the lettering rewrote (one word per column): the text layer and its new text.
struct RevisedTranslation {
  EntityId layer;
  std::string text;
};

// The lettering plan made from a cleaning result.
struct LetteringPlan {
  std::vector<RetouchBlock> to_retouch;  // in block order
  std::vector<LetteringItem> items;
  std::vector<RevisedTranslation> revised;
};

// Why a page or line was left as it was: the reasons of the notes a job ends with.
using cloud::NoteReason;

// --- The interface --------------------------------------------------------------------------------

class CloudStageSteps {
 public:
  virtual ~CloudStageSteps() = default;

  // Detection: the page's regions from the local detector, the service's segmentation and the layout
  // analysis. `script` asks for the form used when a reader's script will be placed on the page.
  virtual runtime::Task<Result<PageDetection, Error>> detect_page_text(const StageContext& context,
                                                                       PageImage image, bool script) = 0;
  // The hash of the image last sent to the service for the page; none when unknown or no context is
  // installed.
  virtual std::optional<std::string> image_hash(const EntityId& page) = 0;

  // Reading: one entry per box, in box order (none where the service gave no text). `narrowed` asks
  // for line scope.
  virtual runtime::Task<Result<std::vector<std::optional<ReadEntry>>, Error>> read_crops(
      const StageContext& context, PageImage image, std::vector<CropBox> boxes, bool narrowed) = 0;

  // Translation: the model the request uses (`requested` wins), then the request itself.
  virtual runtime::Task<Result<std::string, Error>> fetch_models(const StageContext& context,
                                                                 std::optional<std::string> requested) = 0;
  virtual runtime::Task<Result<PageTranslation, Error>> translate_page_lines(const StageContext& context,
                                                                             TranslateRequest request) = 0;
  // The amount agreed for the page (0 when none); `take` removes it.
  virtual std::uint32_t agreed_amount(const EntityId& page, bool take) = 0;
  // Writes the page's script lines into the reader's edit.
  virtual Result<PlacementSummary, Error> place_script(scene::SceneEdit& edit, const StageContext& context,
                                                       const page::Gray8& gray, bool right_to_left) = 0;

  // Cleaning.
  virtual runtime::Task<Result<std::optional<RetouchedImage>, Error>> retouch_blocks(const StageContext& context,
                                                                                     PageImage image) = 0;
  virtual runtime::Task<Result<CleaningInputs, Error>> prepare_cleaning(const StageContext& context,
                                                                        PageImage image) = 0;
  virtual runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(
      const StageContext& context, std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<LetteringPlan, Error> plan_blocks(const StageContext& context, const CleaningInputs& inputs,
                                                   const page::clean::CleanResult& cleaned,
                                                   const ProducerStamp& stamp, const page::Rgb8& page,
                                                   const RetouchedImage* text_free) = 0;

  // Notes of pages or lines left as they were (nothing when no context is installed).
  virtual void record_left_as_it_was(const EntityId& page, std::optional<EntityId> line, NoteReason reason,
                                     std::optional<std::string> detail) = 0;
  // Whether the reader keeps every sound effect as drawn (false when no context is installed).
  virtual runtime::Task<bool> keep_sound_effects() = 0;
};

// The implementation installed until the service-backed steps exist: every call fails with
// "the {stage} stage is not built yet" for the stage it serves; the facts are empty.
std::shared_ptr<CloudStageSteps> make_unbuilt_cloud_steps();

}  // namespace lurafe::pipeline::stages
