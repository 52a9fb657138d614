// The canvas records: an element's frame on the page, the new frame of one element of a transform, what
// the renderer made of one text layer, and the state of the shown page's canvas that `onCanvas` carries.
// Frames are read from command arguments (object or array form) and written back with the same keys; a
// non-finite number writes as null. No value rule is applied while reading: the commands apply theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/ids.h"
#include "wire/decode.h"
#include "wire/json_writer.h"

namespace lurafe::wire {

struct Frame {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float angle_degrees = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
  void write(JsonWriter& w) const;
};

struct TransformFrame {
  record::EntityId element;
  Frame frame;
  friend bool operator==(const TransformFrame&, const TransformFrame&) = default;
  void write(JsonWriter& w) const;
};

struct TextState {
  record::EntityId element;
  float font_size = 0;
  bool vertical = false;
  bool overflow = false;
  std::string fallback_characters;
  std::optional<std::string> fallback_family;
  std::optional<std::string> missing_font;
  std::optional<std::string> missing_drawn;
  friend bool operator==(const TextState&, const TextState&) = default;
  void write(JsonWriter& w) const;
};

struct CanvasState {
  std::optional<record::EntityId> page;
  std::optional<record::Revision> revision;
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<TransformFrame> element_frames;
  std::vector<TextState> texts;
  friend bool operator==(const CanvasState&, const CanvasState&) = default;
  void write(JsonWriter& w) const;
};

// The canvas's frame generation, read only from a bare non-negative integer.
struct CanvasGeneration {
  std::uint64_t value = 0;
  friend bool operator==(const CanvasGeneration&, const CanvasGeneration&) = default;
  void write(JsonWriter& w) const { w.u64(value); }
};

template <>
struct Decoder<CanvasGeneration> {
  static Result<CanvasGeneration, Reason> decode(const Json& v) {
    auto n = Decoder<std::uint64_t>::decode(v);
    if (!n) return unexpected(std::move(n).error());
    return CanvasGeneration{*n};
  }
};

template <>
struct Decoder<Frame> {
  static Result<Frame, Reason> decode(const Json& v);
};
template <>
struct Decoder<TransformFrame> {
  static Result<TransformFrame, Reason> decode(const Json& v);
};

}  // namespace lurafe::wire
