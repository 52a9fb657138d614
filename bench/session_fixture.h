// The synthetic project the session benchmarks open and commit: `pages` pages, each with 50 entities
// (one raster layer holding the page image blob, 49 groups), at revision 0 with every blob written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "scene/edit.h"
#include "scene/stored_state.h"
#include "storage/blob_view.h"
#include "storage/state_file.h"

namespace lurafe::bench {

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

}  // namespace lurafe::bench
