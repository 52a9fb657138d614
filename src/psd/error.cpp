/*
 * Builds each PsdError kind with a display text formatted from its arguments, and turns a PsdError
 * back into the general Error. The five wrapping kinds take the wrapped error's message as their
 * text and keep that error. to_error returns four of them unchanged, rebuilds Io from its prefixed
 * text plus the wrapped error's cause, and gives every other kind an Error holding its text alone.
 */
#include "psd/error.h"

#include <fmt/format.h>

namespace lurafe::psd {

PsdError PsdError::unsupported_dimensions(std::uint32_t width, std::uint32_t height) {
  // This only formats the text; nothing here compares the sizes with the 30000 in it.
  return PsdError(Kind::UnsupportedDimensions,
                  fmt::format("classic PSD only supports dimensions up to 30000x30000, got {}x{}", width, height));
}

PsdError PsdError::missing_asset(const record::EntityId& page, std::string role) {
  return PsdError(Kind::MissingAsset, fmt::format("page {} is missing the {} scene asset", page.to_string(), role));
}

PsdError PsdError::missing_rendered_entity(const record::EntityId& entity) {
  return PsdError(Kind::MissingRenderedEntity,
                  "renderer did not produce pixels for scene entity " + entity.to_string());
}

PsdError PsdError::too_many_layers(std::uint64_t count) {
  return PsdError(Kind::TooManyLayers, fmt::format("PSD layer count exceeds the classic format limit: {}", count));
}

PsdError PsdError::mismatched_mask_dimensions(std::uint32_t left_width, std::uint32_t left_height,
                                              std::uint32_t right_width, std::uint32_t right_height) {
  return PsdError(Kind::MismatchedMaskDimensions, fmt::format("mask dimensions differ: {}x{} and {}x{}", left_width,
                                                              left_height, right_width, right_height));
}

PsdError PsdError::invalid_layer_bounds(std::string layer, std::int32_t width, std::int32_t height) {
  return PsdError(Kind::InvalidLayerBounds, fmt::format("invalid layer bounds for {}: {}x{}", layer, width, height));
}

PsdError PsdError::invalid_channel_encoding(std::string layer, std::uint64_t row, std::uint64_t length) {
  // The arguments come as layer, row, length but the text reads row, layer, length: row 0 of
  // Merged Composite at 66113 bytes gives "RLE row 0 for Merged Composite exceeded PSD limits
  // (66113 bytes)".
  return PsdError(Kind::InvalidChannelEncoding,
                  fmt::format("RLE row {} for {} exceeded PSD limits ({} bytes)", row, layer, length));
}

PsdError PsdError::invalid_descriptor(std::string message) {
  return PsdError(Kind::InvalidDescriptor, "invalid descriptor data: " + message);
}

PsdError PsdError::scene(Error error) {
  // The wrapped message becomes the display text as it is, with nothing added; renderer,
  // rasterizer and image follow the same pattern.
  PsdError e(Kind::Scene, error.message());
  e.wrapped_ = std::move(error);
  return e;
}

PsdError PsdError::renderer(Error error) {
  PsdError e(Kind::Renderer, error.message());
  e.wrapped_ = std::move(error);
  return e;
}

PsdError PsdError::rasterizer(Error error) {
  PsdError e(Kind::Rasterizer, error.message());
  e.wrapped_ = std::move(error);
  return e;
}

PsdError PsdError::image(Error error) {
  PsdError e(Kind::Image, error.message());
  e.wrapped_ = std::move(error);
  return e;
}

PsdError PsdError::io(Error error) {
  PsdError e(Kind::Io, "I/O error: " + error.message());
  e.wrapped_ = std::move(error);
  return e;
}

PsdError PsdError::section_too_large(std::string section, std::uint64_t length) {
  // The section phrase opens the sentence: "the layer and mask information" with 4294967296 reads
  // "the layer and mask information of the PSD file would be 4294967296 bytes, ...".
  return PsdError(Kind::SectionTooLarge, fmt::format("{} of the PSD file would be {} bytes, past the classic "
                                                     "format's limit of 4 GiB",
                                                     section, length));
}

Error PsdError::to_error() const {
  switch (kind_) {
    case Kind::Scene:
    case Kind::Renderer:
    case Kind::Rasterizer:
    case Kind::Image:
      // Handed back whole, so its own message and causes pass on and this kind adds no text of its
      // own.
      return wrapped_;
    case Kind::Io:
      // The message already carries the I/O error's own words; its causes follow.
      return wrapped_.cause() ? Error(message_, *wrapped_.cause()) : Error(message_);
    // The argument-built kinds hold an empty wrapped error, so their general error is the text
    // with no cause.
    default:
      return Error(message_);
  }
}

}  // namespace lurafe::psd
