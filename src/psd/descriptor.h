// PSD action descriptors, as the type-tool block of a text layer needs them, and that block ("TySh"):
// version, transform, the text descriptor with its engine data, the warp descriptor and the text bounds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "psd/error.h"

namespace lurafe::psd {

struct Descriptor;

struct DescriptorValue {
  struct Text {
    std::string text;
  };
  struct Enum {
    std::string type_id;
    std::string value;
  };
  struct Long {
    std::int32_t value = 0;
  };
  struct Double {
    double value = 0;
  };
  struct UnitPixels {
    double value = 0;
  };
  struct RawData {
    std::vector<std::uint8_t> bytes;
  };
  struct Object {
    std::vector<Descriptor> descriptor;  // exactly one
  };
  std::variant<Text, Enum, Long, Double, UnitPixels, RawData, Object> value;
};

struct DescriptorItem {
  std::string key;
  DescriptorValue value;
};

struct Descriptor {
  std::string name;
  std::string class_id;
  std::vector<DescriptorItem> items;

  explicit Descriptor(std::string class_id) : class_id(std::move(class_id)) {}
  // Appends an item and gives the descriptor back, for chained building.
  Descriptor with_item(std::string_view key, DescriptorValue value) &&;
};

DescriptorValue object_value(Descriptor descriptor);

// Class id and the four "UntF" pixel items "Left", "Top ", "Rght", "Btom".
Descriptor bounds_descriptor(std::string_view class_id, double left, double top, double right, double bottom);

// Empty, or any byte of 128 or more, is InvalidDescriptor.
Result<void, PsdError> validate_descriptor_id(std::string_view id);
// A 4-byte id other than "warp", "time", "hold" and "list" as a zero length and its bytes; any other with
// its length.
void write_descriptor_key(std::vector<std::uint8_t>& out, std::string_view id);
// Count of UTF-16 units + 1, the units, a zero unit.
void write_unicode_string(std::vector<std::uint8_t>& out, std::string_view text);
// Stops at the first invalid id; what was appended before stays (the caller drops the whole buffer).
Result<void, PsdError> write_descriptor(std::vector<std::uint8_t>& out, const Descriptor& descriptor);

// What the type-tool block of one text layer is built from.
struct TypeToolInput {
  std::string text;
  std::array<double, 4> bounds{};     // left, top, right, bottom
  std::array<double, 6> transform{};  // xx, xy, yx, yy, tx, ty
  std::int32_t text_index = 0;
  bool vertical = false;
  std::vector<std::uint8_t> engine_data;
};

// The "TySh" payload, padded to a multiple of 4.
Result<std::vector<std::uint8_t>, PsdError> type_tool_payload(const TypeToolInput& input);

// Halves away from zero, clamped to 32 bits, NaN 0.
std::int32_t round_bound(double value) noexcept;

}  // namespace lurafe::psd
