// The projects the benchmarks work on:
//   - a scratch library folder, removed with everything in it when it goes (`ScratchLibrary`);
//   - the synthetic project the session benchmarks open and commit (`make_session_project`): `pages`
//     pages, each with 50 entities (one raster layer holding the page image blob, 49 groups), at revision 0
//     with every blob written, made without the session;
//   - a project made through the session (`create_project`): blank pages or pages holding images,
//     committed, optionally closed and opened again so its blobs are read from their files;
//   - shelf folders with current summaries (`write_shelf_folder`), which a listing never opens.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/summary.h"
#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "scene/stored/stored_state.h"
#include "session/edit_helpers.h"
#include "session/open_project.h"
#include "storage/blob_view.h"
#include "storage/state_file.h"

namespace lurafe::bench {

// A fresh folder "<base>/<stem>-XXXXXX" (base: /dev/shm when `in_memory` and it is there, else the temp
// folder), removed with its contents on destruction.
class ScratchLibrary {
 public:
  explicit ScratchLibrary(const std::string& stem, bool in_memory = false) {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        in_memory && std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    std::string tmpl = (base / (stem + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("could not make " + tmpl);
    root_ = tmpl;
  }
  ScratchLibrary(const ScratchLibrary&) = delete;
  ScratchLibrary& operator=(const ScratchLibrary&) = delete;
  ~ScratchLibrary() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
};

class AnyReference final : public scene::ReferenceContext {
 public:
  bool has_entity(const scene::EntityId&) const override { return true; }
  bool has_blob(const scene::BlobId&) const override { return true; }
};

inline runtime::Runtime& session_runtime() {
  static runtime::Runtime r;
  return r;
}

// Writes the project into `folder` (emptied first) and returns it.
inline std::filesystem::path make_session_project(const std::filesystem::path& folder, int pages) {
  using namespace lurafe::scene;
  const AnyReference any;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "blobs");
  SceneState s = SceneState::empty(DocumentId::generate());
  const StoredComponent origin = *build<kinds::EntityOrigin>(EntityOrigin{Origin::user()}, any);
  std::vector<BlobId> blobs;
  storage::PendingBlobs pending;
  for (int p = 0; p < pages; ++p) {
    const EntityId pid = EntityId::generate();
    ComponentList root;
    root.put(keys::key(keys::kEntityOrigin), origin);
    root.put(keys::key(keys::kPage), *build<kinds::Page>(Page{"page " + std::to_string(p), 1000, 1500}, any));
    (void)s.insert_page(pid, static_cast<std::size_t>(p), root);
    const std::string bytes = "image of page " + std::to_string(p);
    const Bytes blob = Bytes::copy_of(std::string_view(bytes));
    const BlobId id = BlobId::digest_of(blob.span());
    pending.emplace(id, blob);
    blobs.push_back(id);
    for (int e = 0; e < 50; ++e) {
      ComponentList l;
      l.put(keys::key(keys::kEntityOrigin), origin);
      if (e == 0) {  // the page image: a raster layer with its blob
        l.put(keys::key(keys::kLayerRaster),
              *build<kinds::RasterLayer>(RasterLayer{Origin::user(), "artwork", RasterLayerKind::Cleanup}, any));
        Assets assets;
        assets.entries.emplace("dev.lurafe.asset.source", Asset{Origin::user(), id, "image/png", {}});
        l.put(keys::key(keys::kAssets), *build<kinds::Assets>(assets, any));
      } else {
        l.put(keys::key(keys::kGroup), *build<kinds::Group>(Group{Origin::user(), std::to_string(e)}, any));
      }
      (void)s.insert_entity(pid, EntityId::generate(), pid, static_cast<std::size_t>(e), l);
    }
  }
  const storage::BlobSet set = storage::BlobSet::from_ids(blobs);
  (void)storage::write_missing_blobs(folder, set, pending);
  storage::StoredState st;
  st.document = s.document();
  st.revision = Revision(0);
  st.blobs = set.ids();
  st.scene = Bytes::from_vector(*encode_scene_state(s));
  (void)storage::write_state_file(folder, storage::StateSlot::A, st);
  return folder;
}

// What a project made through the session holds: blank pages of one size, or images as pages (each its
// page's source asset, as an import leaves them).
struct ProjectPages {
  int blank = 0;
  double width = 100, height = 100;
  std::vector<session::DecodedImage> images;
};

// Creates the project `name` in `library` (made when missing), commits its pages and returns it open.
// With `reopen` it is closed (its lock let go) and opened again from its folder, so that what it holds is
// read from its files. Throws on any failure: a benchmark without its project measures nothing.
inline session::OpenProject create_project(runtime::Runtime& rt, const std::filesystem::path& library,
                                           const std::string& name, const ProjectPages& pages, bool reopen = false) {
  std::filesystem::create_directories(library);
  auto created = rt.block_on(project::create_session(library, name));
  if (!created) throw std::runtime_error(created.error().to_string());
  session::SnapshotPtr start = created->session.current_snapshot();  // holds the project's storage
  std::optional<scene::ScenePatch> patch;
  if (!pages.images.empty()) {
    auto inserted = patch::insert_pages(*start, std::span(pages.images), scene::SiblingPosition::end());
    if (!inserted) throw std::runtime_error("the images could not be made pages");
    patch.emplace(std::move(inserted).value());
  } else if (pages.blank > 0) {
    scene::SceneEdit edit = start->edit();
    for (int i = 0; i < pages.blank; ++i)
      (void)edit.create_page(scene::Page{std::to_string(i), pages.width, pages.height}, scene::SiblingPosition::end());
    auto finished = scene::SceneEdit::finish(std::move(edit));
    if (!finished) throw std::runtime_error("the pages could not be made");
    patch.emplace(std::move(finished).value());
  }
  start.reset();
  if (patch) {
    auto committed = rt.block_on(created->commit_patch(std::move(*patch)));
    if (!committed) throw std::runtime_error(committed.error().to_string());
  }
  if (!reopen) return std::move(created).value();
  const std::filesystem::path folder = created->folder();
  created = unexpected(Error("closed"));  // lets the project lock go
  auto reopened = rt.block_on(project::open_session_at(folder, name));
  if (!reopened) throw std::runtime_error(reopened.error().to_string());
  return std::move(reopened).value();
}

// Writes `folder` as the shelf sees a closed project: a state file and a summary that is current for it
// (so a listing or a cover request never opens it).
inline void write_shelf_folder(const std::filesystem::path& folder, const shelf::Stats& stats,
                               std::uint64_t opened = 1'700'000'000'000u) {
  std::filesystem::create_directories(folder);
  if (!std::filesystem::exists(folder / shelf::kStateFileA)) {
    std::ofstream state(folder / shelf::kStateFileA, std::ios::binary);
    if (!(state << "state")) throw std::runtime_error("could not write a state file");
  }
  shelf::write_summary(folder, shelf::Summary{shelf::kSummaryVersion, shelf::state_modified(folder), opened, stats});
}

}  // namespace lurafe::bench
