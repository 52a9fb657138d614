/*
 * Implements RendererError's accessors and its text forms. Each accessor checks kind_ and panics
 * on any kind whose payload it does not read. message, cause and debug switch on the kind and call
 * only the accessors valid for it. to_error builds the general error from message plus cause.
 */
#include "render/error.h"

#include "base/panic.h"
#include "base/utf8.h"

namespace lurafe::render {

using K = RendererError::Kind;

std::string_view RendererError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case K::Scene: return "Scene";
    case K::InvalidInput: return "InvalidInput";
    case K::Image: return "Image";
    case K::Font: return "Font";
    case K::FontResource: return "FontResource";
    case K::Layout: return "Layout";
    case K::Backend: return "Backend";
  }
  // Reached only by a Kind value outside the declared enumerators.
  return "Unknown";
}

const SceneError& RendererError::scene_error() const {
  if (kind_ != K::Scene) panic("renderer error is not a scene error");
  return std::get<SceneError>(payload_);
}

const std::string& RendererError::text() const {
  if (kind_ != K::InvalidInput) panic("renderer error carries no text");
  return std::get<std::string>(payload_);
}

const record::BlobId& RendererError::blob() const {
  if (kind_ != K::Image) panic("renderer error carries no blob");
  return std::get<BlobSource>(payload_).blob;
}

const record::EntityId& RendererError::entity() const {
  // Font and Layout both store an EntitySource, so one accessor serves both.
  if (kind_ != K::Font && kind_ != K::Layout) panic("renderer error carries no entity");
  return std::get<EntitySource>(payload_).entity;
}

const Error& RendererError::source() const {
  switch (kind_) {
    case K::Image: return std::get<BlobSource>(payload_).source;
    case K::Font:
    case K::Layout: return std::get<EntitySource>(payload_).source;
    case K::FontResource:
    case K::Backend: return std::get<Error>(payload_);
    case K::Scene:
    case K::InvalidInput: break;
  }
  // Scene and InvalidInput carry no source Error, so they end here.
  panic("renderer error carries no source");
}

std::string RendererError::message() const {
  switch (kind_) {
    case K::Scene: return scene_error().message();
    case K::InvalidInput: return "invalid renderer input: " + text();
    case K::Image: return "failed to decode image blob " + blob().to_string();
    case K::Font: return "font resolution failed for entity " + entity().to_string();
    case K::FontResource: return "font resource operation failed";
    case K::Layout: return "text layout failed for entity " + entity().to_string();
    case K::Backend: return "renderer backend failed";
  }
  // Only a value outside the declared kinds gives this empty message.
  return {};
}

std::optional<Error> RendererError::cause() const {
  switch (kind_) {
    // Scene passes on the scene error's own cause, since message already shows the scene error
    // itself.
    case K::Scene: return scene_error().cause();
    case K::InvalidInput: return std::nullopt;
    // The carried source Error is copied into the returned optional.
    default: return source();
  }
}

Error RendererError::to_error() const {
  // With a cause the chain is this message followed by the cause's chain. InvalidInput always
  // yields a single message.
  if (auto c = cause()) return Error(message(), std::move(*c));
  return Error(message());
}

std::string RendererError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case K::Scene: return name + "(" + scene_error().debug() + ")";
    case K::InvalidInput: return name + "(" + utf8::quoted(text()) + ")";
    case K::Image:
      // Sources appear through their to_string, quoted.
      return fmt::format("{} {{ blob: {}, source: {} }}", name, blob().debug(), utf8::quoted(source().to_string()));
    case K::Font:
    case K::Layout:
      return fmt::format("{} {{ entity: {}, source: {} }}", name, entity().debug(), utf8::quoted(source().to_string()));
    case K::FontResource:
    case K::Backend: return name + "(" + utf8::quoted(source().to_string()) + ")";
  }
  return name;
}

}  // namespace lurafe::render
