// The renderer's error (fonts, layout and page rendering) and the notices a rendered page carries for
// the editor. The command layer shows an error as its message followed by ": " and each cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "record/ids.h"
#include "scene/error.h"

namespace lurafe::render {

using SceneError = scene::SceneError;

class RendererError {
 public:
  // Declaration order is the variant order.
  enum class Kind : std::uint8_t { Scene, InvalidInput, Image, Font, FontResource, Layout, Backend };

  // An empty InvalidInput: what a `Result<void>` holds before it holds anything.
  RendererError() : kind_(Kind::InvalidInput), payload_(std::string()) {}
  // Scene errors met while reading the scene pass through unchanged.
  RendererError(SceneError e) : kind_(Kind::Scene), payload_(std::move(e)) {}  // NOLINT(implicit)

  static RendererError scene(SceneError e) { return RendererError(std::move(e)); }
  static RendererError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }
  static RendererError image(record::BlobId blob, Error source) { return {Kind::Image, BlobSource{blob, std::move(source)}}; }
  static RendererError font(record::EntityId entity, Error source) {
    return {Kind::Font, EntitySource{entity, std::move(source)}};
  }
  static RendererError font_resource(Error source) { return {Kind::FontResource, std::move(source)}; }
  static RendererError layout(record::EntityId entity, Error source) {
    return {Kind::Layout, EntitySource{entity, std::move(source)}};
  }
  static RendererError backend(Error source) { return {Kind::Backend, std::move(source)}; }

  Kind kind() const noexcept { return kind_; }
  static std::string_view kind_name(Kind kind) noexcept;

  // Payload accessors; each panics on the wrong variant.
  const SceneError& scene_error() const;
  const std::string& text() const;           // InvalidInput
  const record::BlobId& blob() const;        // Image
  const record::EntityId& entity() const;    // Font, Layout
  const Error& source() const;               // Image, Font, FontResource, Layout, Backend

  // The display form ("text layout failed for entity {}", ...; a scene error's own message).
  std::string message() const;
  // The next link: the carried error; for Scene the scene error's own cause; none for InvalidInput.
  std::optional<Error> cause() const;
  // Message and causes as the general error.
  Error to_error() const;
  // "Font { entity: ..., source: ... }", "InvalidInput(\"...\")", "Scene(...)".
  std::string debug() const;

 private:
  struct BlobSource {
    record::BlobId blob;
    Error source;
  };
  struct EntitySource {
    record::EntityId entity;
    Error source;
  };
  using Payload = std::variant<SceneError, std::string, BlobSource, EntitySource, Error>;
  RendererError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

template <class T>
using RendererResult = Result<T, RendererError>;

// An axis-aligned rectangle in f32 (origin and size).
struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const RectF&) const = default;
};

// A notice of a rendered page, naming the element it is about. Kinds in tag order.
struct FrameNotice {
  enum class Kind : std::uint8_t { MissingAsset = 0, Overflow = 1, BelowMinimum = 2, Fallback = 3, MissingFont = 4 };

  struct MissingAsset {
    std::string role;  // the asset role the walk looked for
    bool operator==(const MissingAsset&) const = default;
  };
  struct Overflow {  // the text does not fit its area
    float width = 0;  // the laid-out block
    float height = 0;
    RectF area;  // the layout area
    bool operator==(const Overflow&) const = default;
  };
  struct BelowMinimum {
    float fitted_size = 0;
    float min_size = 0;
    bool operator==(const BelowMinimum&) const = default;
  };
  struct Fallback {
    std::string characters;  // drawn with a face other than the first, in order of first appearance
    std::string family;      // the face of the first of them
    bool operator==(const Fallback&) const = default;
  };
  struct MissingFont {
    std::string requested;  // the preferred family as given
    std::string drawn;      // the family drawn instead
    bool operator==(const MissingFont&) const = default;
  };
  // Alternatives in tag order, so that the index is the tag.
  using Detail = std::variant<MissingAsset, Overflow, BelowMinimum, Fallback, MissingFont>;

  record::EntityId entity;
  Detail detail;

  Kind kind() const noexcept { return static_cast<Kind>(detail.index()); }
  bool operator==(const FrameNotice&) const = default;
};

}  // namespace lurafe::render

template <>
struct fmt::formatter<lurafe::render::RendererError> : fmt::formatter<std::string_view> {
  auto format(const lurafe::render::RendererError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
