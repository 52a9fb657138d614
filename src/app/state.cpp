#include "app/state.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/export_render.h"
#include "scene/state/snapshot.h"
#include "wire/json_writer.h"
#include "shell/folders.h"

namespace lurafe::app {

Result<ProjectLibrary, Error> ProjectLibrary::make_root_in(const Result<std::filesystem::path, Error>& documents) {
  if (!documents) return unexpected(Error("the Documents directory is unavailable"));
  std::filesystem::path root = *documents / "Lurafe";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return unexpected(Error(fmt::format("failed to create {}", root.string()), Error(ec.message())));
  return ProjectLibrary{std::move(root)};
}

Result<ProjectLibrary, Error> ProjectLibrary::make_root() { return make_root_in(shell::documents_folder()); }

std::shared_ptr<output::PageRenderer> DesktopPort::page_renderer() {
  {
    std::lock_guard lock(mutex_);
    if (renderer_) {
      if (!lettering_) lettering_ = make_lettering_renderer(*renderer_);
      return lettering_;
    }
  }
  static const std::shared_ptr<output::PageRenderer> renderer = make_source_layer_renderer();
  return renderer;
}

void DesktopPort::set_renderer(render::Renderer renderer) {
  std::lock_guard lock(mutex_);
  fonts_ = renderer.font_system();
  renderer_ = std::move(renderer);
  lettering_ = nullptr;
}

std::optional<render::Renderer> DesktopPort::renderer() const {
  std::lock_guard lock(mutex_);
  return renderer_;
}

void DesktopPort::set_language(std::string_view tag) {
  std::lock_guard lock(mutex_);
  language_ = std::string(tag);
}

runtime::Task<Result<bool, Error>> DesktopPort::show_page(std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                          std::optional<record::EntityId> page) {
  std::lock_guard lock(mutex_);
  const std::optional<record::Revision> revision =
      page && snapshot ? std::optional<record::Revision>(snapshot->revision()) : std::nullopt;
  const bool changed = page != page_ || revision != revision_;
  page_ = page;
  revision_ = revision;
  if (changed) advance_generation();
  co_return changed;
}

void DesktopPort::clear() {
  std::lock_guard lock(mutex_);
  if (!page_) return;
  page_.reset();
  revision_.reset();
  advance_generation();
}

wire::CanvasState DesktopPort::canvas_state() const {
  std::lock_guard lock(mutex_);
  wire::CanvasState state;
  state.page = page_;
  state.revision = revision_;
  state.generation = generation_;
  return state;
}

runtime::Task<Result<void, Error>> DesktopPort::download_font(std::string language) {
  Provisioning provisioning;
  {
    std::lock_guard lock(mutex_);
    provisioning = provisioning_;
  }
  if (!provisioning) co_return Result<void, Error>{};
  co_return co_await provisioning(std::move(language));
}

void DesktopPort::set_provisioning(Provisioning provisioning) {
  std::lock_guard lock(mutex_);
  provisioning_ = std::move(provisioning);
}

std::shared_ptr<fonts::FontSystem> DesktopPort::font_system() const {
  std::lock_guard lock(mutex_);
  if (!fonts_) fonts_ = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  return fonts_;
}

void DesktopPort::set_font_system(std::shared_ptr<fonts::FontSystem> system) {
  std::lock_guard lock(mutex_);
  fonts_ = std::move(system);
}

namespace {

wire::ImportPreview preview_of(const std::vector<session::DecodedImage>& images, std::string label, std::string name,
                               std::uint64_t bytes) {
  wire::ImportPreview preview{std::move(label), std::move(name), images.size(), bytes, {}};
  preview.images.reserve(images.size());
  for (const session::DecodedImage& image : images)
    preview.images.push_back(wire::ImportImage{image.name, image.width, image.height});
  return preview;
}

}  // namespace

wire::ImportPreview PendingImport::replace_with_choice(std::vector<session::DecodedImage> images, std::string label,
                                                       std::string name, std::uint64_t bytes) {
  wire::ImportPreview preview = preview_of(images, std::move(label), std::move(name), bytes);
  std::lock_guard lock(mutex_);
  ++volume_.generation;
  volume_.images = std::move(images);
  volume_.preview = preview;
  volume_.cut.reset();
  return preview;
}

ImportVolume PendingImport::copy() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

std::optional<Bytes> PendingImport::page_bytes(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= volume_.images.size()) return std::nullopt;
  return volume_.images[index].bytes;
}

std::optional<wire::ImportPreview> PendingImport::remove_images(std::vector<std::uint32_t> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::lock_guard lock(mutex_);
  if (!volume_.preview) return std::nullopt;
  std::vector<session::DecodedImage>& images = volume_.images;
  for (auto it = indices.rbegin(); it != indices.rend(); ++it)
    if (*it < images.size()) images.erase(images.begin() + *it);
  wire::ImportPreview& preview = *volume_.preview;
  preview = preview_of(images, std::move(preview.label), std::move(preview.name), preview.bytes);
  ++volume_.generation;
  volume_.cut.reset();
  return preview;
}

bool PendingImport::set_webtoon_cut(std::uint64_t generation, webtoon::WebtoonCut cut) {
  std::lock_guard lock(mutex_);
  if (generation != volume_.generation) return false;
  volume_.cut = std::move(cut);
  return true;
}

std::optional<webtoon::WebtoonCut> PendingImport::webtoon_cut() const {
  std::lock_guard lock(mutex_);
  return volume_.cut;
}

bool PendingImport::clear_if_current(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != volume_.generation) return false;
  ++volume_.generation;
  volume_.images.clear();
  volume_.cut.reset();
  return true;
}

void JobChannel::send(const wire::Job& record) {
  push_made([&record] {
    // Lists grow with the pages in hand and the notes; a record without them is under 700 bytes.
    return wire::to_json_text(record, 700 + 40 * (record.pages.size() + record.blocked.size() + record.over.size() +
                                                   record.failed.size()) +
                                          160 * record.notes.size());
  });
}

}  // namespace lurafe::app
