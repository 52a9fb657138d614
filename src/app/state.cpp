/*
 * Creates the library folder, keeps the import being prepared, and sizes the JSON sent on two live
 * channels. PendingImport does every read and change under one mutex. It raises `generation` on
 * each change of the page list, so a cut or a clear that refers to an older generation is refused.
 * The channel sends go through push_made, so the JSON is built only when a channel is installed.
 */
#include "app/state.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "scene/state/snapshot.h"
#include "wire/json_writer.h"
#include "shell/folders.h"

namespace lurafe::app {

Result<ProjectLibrary, Error> ProjectLibrary::make_root_in(const Result<std::filesystem::path, Error>& documents) {
  // The cause of the failed lookup is dropped, leaving only the fixed message.
  if (!documents) return unexpected(Error("the Documents directory is unavailable"));
  std::filesystem::path root = *documents / "Lurafe";
  std::error_code ec;
  // The error_code overload lets an existing folder pass. A failure becomes an Error with the
  // system text as its cause instead of an exception.
  std::filesystem::create_directories(root, ec);
  if (ec) return unexpected(Error(fmt::format("failed to create {}", root.string()), Error(ec.message())));
  return ProjectLibrary{std::move(root)};
}

Result<ProjectLibrary, Error> ProjectLibrary::make_root() { return make_root_in(shell::documents_folder()); }

namespace {

// Builds a preview whose count and image list come from `images`.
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
  // The preview is built before the lock is taken, which keeps the locked part short. The stored
  // copy and the returned one are equal.
  wire::ImportPreview preview = preview_of(images, std::move(label), std::move(name), bytes);
  std::lock_guard lock(mutex_);
  // A new generation makes any cut still being computed for the previous pages fail in
  // set_webtoon_cut.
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
  // Sorting and removing repeats lets erasure run from the highest index down, so earlier erasures
  // never shift the indexes still to come. For example, {2,0,2} becomes {0,2}; erasing 2 then 0
  // turns [a,b,c,d] into [b,d].
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::lock_guard lock(mutex_);
  if (!volume_.preview) return std::nullopt;
  std::vector<session::DecodedImage>& images = volume_.images;
  for (auto it = indices.rbegin(); it != indices.rend(); ++it)
    if (*it < images.size()) images.erase(images.begin() + *it);
  wire::ImportPreview& preview = *volume_.preview;
  // The label and name are moved out of the old preview before it is overwritten. The byte count
  // is carried over unchanged.
  preview = preview_of(images, std::move(preview.label), std::move(preview.name), preview.bytes);
  ++volume_.generation;
  volume_.cut.reset();
  return preview;
}

bool PendingImport::set_webtoon_cut(std::uint64_t generation, webtoon::WebtoonCut cut) {
  std::lock_guard lock(mutex_);
  // A cut computed from pages that were replaced since is dropped.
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
  // Emptying also changes the page list, so the generation moves on and a cut still pending for
  // the old pages is refused.
  ++volume_.generation;
  volume_.images.clear();
  volume_.cut.reset();
  return true;
}

void CanvasChannel::send(const wire::CanvasState& state) {
  // Two lists sized by the shown page's elements and texts.
  push_made([&state] { return wire::to_json_text(state, 256 + 96 * (state.element_frames.size() + state.texts.size())); });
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
