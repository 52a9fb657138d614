#include "scene/components/component_access.h"

#include "scene/stored/records.h"

namespace lurafe::scene {

SceneResult<ComponentKey> parse_component_key(std::string_view text) { return ComponentKey::parse(text); }

SceneResult<StoredComponent> new_stored_component(std::uint32_t schema, std::vector<std::uint8_t> payload,
                                                  std::vector<EntityId> entities, std::vector<BlobId> blobs) {
  return StoredComponent::create(schema, std::move(payload), std::move(entities), std::move(blobs));
}

SceneResult<AssetRole> parse_asset_role(std::string_view text) {
  // The role rule lives with the assets record; checked with an entry that is otherwise well formed, the
  // entry check answers for the role alone.
  const Asset probe{Origin::user(), BlobId{}, "application/octet-stream", {}};
  LURAFE_TRY(Assets::validate_entry(text, probe));
  return AssetRole{std::string(text)};
}

}  // namespace lurafe::scene
