// The payload records of the marks a page carries besides `dev.lurafe.page`: priced over the reader's
// allowance, refused by the content check, script lines no box took, segmented by the detection
// stage, a line/box count mismatch to check, and lettered from a script. Only `Segmented` carries a
// stamp; none names an entity or a blob.
//
// Also the page's mask signature, which the segmentation mark stores to tell whether the page's masks
// changed since.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/codec.h"
#include "record/ids.h"
#include "scene/error.h"
#include "scene/stored/origin.h"
#include "scene/stored/records.h"

namespace lurafe::scene {

class SceneSnapshot;

// Payload of `dev.lurafe.page.over`: the service priced the page above what the reader agreed to.
struct OverAllowance {
  static constexpr std::string_view kTypeName = "OverAllowance";

  double price = 0;
  std::string what;  // "page", "read" or "translation"

  void encode(RecordWriter& w) const;
  static CodecResult<OverAllowance> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const OverAllowance&, const OverAllowance&) = default;
};

// Payload of `dev.lurafe.page.blocked`. Written at revision 2; a revision 1 record has no `refunded`
// byte and reads as refunded.
struct ContentBlocked {
  static constexpr std::string_view kTypeName = "ContentBlocked";
  static constexpr std::uint16_t kRevision = 2;

  std::string category;
  bool refunded = true;

  void encode(RecordWriter& w) const;
  static CodecResult<ContentBlocked> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const ContentBlocked&, const ContentBlocked&) = default;
};

struct NotPlacedLine {
  static constexpr std::string_view kTypeName = "NotPlacedLine";

  std::string text;
  bool sfx = false;

  void encode(RecordWriter& w) const;
  static CodecResult<NotPlacedLine> decode(RecordReader& r);
  friend bool operator==(const NotPlacedLine&, const NotPlacedLine&) = default;
};

// Payload of `dev.lurafe.page.not-placed`: script lines for which no text region was found.
struct NotPlaced {
  static constexpr std::string_view kTypeName = "NotPlaced";

  std::vector<NotPlacedLine> lines;

  void encode(RecordWriter& w) const;
  static CodecResult<NotPlaced> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const NotPlaced&, const NotPlaced&) = default;
};

// Payload of `dev.lurafe.page.segmented`, written by the detection stage with its stamp.
struct Segmented {
  static constexpr std::string_view kTypeName = "Segmented";

  Origin origin;
  std::string mask_signature;
  std::string image_hash;  // lower-case hex SHA-256 of the image sent, empty when unknown

  void encode(RecordWriter& w) const;
  static CodecResult<Segmented> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const Segmented&, const Segmented&) = default;
};

// Payload of `dev.lurafe.page.check-order`: the script had `lines` lines for the page, which had
// `boxes` text boxes.
struct CheckOrder {
  static constexpr std::string_view kTypeName = "CheckOrder";

  std::uint32_t lines = 0;
  std::uint32_t boxes = 0;

  void encode(RecordWriter& w) const;
  static CodecResult<CheckOrder> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const CheckOrder&, const CheckOrder&) = default;
};

// Payload of `dev.lurafe.page.from-script`.
struct FromScript {
  static constexpr std::string_view kTypeName = "FromScript";

  std::string file;
  std::string day;

  void encode(RecordWriter& w) const;
  static CodecResult<FromScript> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  friend bool operator==(const FromScript&, const FromScript&) = default;
};

// Payload of `dev.lurafe.line.to-retouch`, on a line's text region: the four numbers the cleaning
// stage derived for it, compared as a whole.
struct ToRetouch {
  static constexpr std::string_view kTypeName = "ToRetouch";

  Origin origin;
  std::array<std::uint32_t, 4> rect{};

  void encode(RecordWriter& w) const;
  static CodecResult<ToRetouch> decode(RecordReader& r);
  SceneResult<void> validate() const { return {}; }
  bool replace_origin(Origin o) {
    origin = std::move(o);
    return true;
  }
  friend bool operator==(const ToRetouch&, const ToRetouch&) = default;
};

// --- Mask signature

// Bounding box of a polygon, as smallest x, smallest y, largest x, largest y.
struct MaskBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The number rounded to a whole number, halves to the even neighbour, written without decimals ("10",
// "-3"; 10.5 gives "10", 11.5 gives "12").
std::string whole_number(double value);

// The boxes formatted "x0,y0,x1,y1" with whole numbers, sorted as texts (bytes) and joined with ";"; no
// boxes give "".
std::string mask_signature(std::span<const MaskBox> boxes);
}  // namespace lurafe::scene
