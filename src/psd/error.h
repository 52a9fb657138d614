// The one error of the PSD path: layer tasks, document builder, PackBits encoder, descriptor writer and
// file writer all report through it. Its display texts are fixed; the variants that wrap another error
// (scene, renderer, rasterizer, image, I/O) show that error's own message and hand on its causes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "record/ids.h"

namespace lurafe::psd {

class PsdError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedDimensions,
    MissingAsset,
    MissingRenderedEntity,
    TooManyLayers,
    MismatchedMaskDimensions,
    InvalidLayerBounds,
    InvalidChannelEncoding,
    InvalidDescriptor,
    Scene,
    Renderer,
    Rasterizer,
    Image,
    Io,
    // Past the 13 of the classic writer: a section its 32-bit length fields cannot carry.
    SectionTooLarge,
  };

  PsdError() = default;  // for result types; never reported
  static PsdError unsupported_dimensions(std::uint32_t width, std::uint32_t height);
  static PsdError missing_asset(const record::EntityId& page, std::string role);
  static PsdError missing_rendered_entity(const record::EntityId& entity);
  static PsdError too_many_layers(std::uint64_t count);
  static PsdError mismatched_mask_dimensions(std::uint32_t left_width, std::uint32_t left_height,
                                             std::uint32_t right_width, std::uint32_t right_height);
  static PsdError invalid_layer_bounds(std::string layer, std::int32_t width, std::int32_t height);
  static PsdError invalid_channel_encoding(std::string layer, std::uint64_t row, std::uint64_t length);
  static PsdError invalid_descriptor(std::string message);
  static PsdError scene(Error error);
  static PsdError renderer(Error error);
  static PsdError rasterizer(Error error);
  static PsdError image(Error error);
  static PsdError io(Error error);
  static PsdError section_too_large(std::string section, std::uint64_t length);

  Kind kind() const noexcept { return kind_; }
  // The display text.
  const std::string& message() const noexcept { return message_; }
  // The wrapped error of Scene, Renderer, Rasterizer, Image and Io (empty otherwise).
  const Error& wrapped() const noexcept { return wrapped_; }
  // The general error: the display text followed by the wrapped error's causes.
  Error to_error() const;

 private:
  PsdError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::Io;
  std::string message_;
  Error wrapped_;
};

}  // namespace lurafe::psd
