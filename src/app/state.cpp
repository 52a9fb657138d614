#include "app/state.h"

#include <system_error>

#include <fmt/format.h>

#include "scene/snapshot.h"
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

}  // namespace lurafe::app
