// What the page and the shelf are shown of an opened scene: the page summaries, the shelf numbers and
// the page view, built from any scene that opens. Reading a scene that a file gave us must never crash,
// whatever its components hold; every page must either give its view or fail with an error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/common.h"
#include "library/page_summary.h"
#include "library/stats.h"
#include "scene/components/page_readers.h"
#include "scene/stored/project_components.h"
#include "scene/state/snapshot.h"
#include "scene/state/state.h"
#include "session/open_project.h"

namespace {

// Every blob a fuzzed scene names counts as stored, so that asset checks run on their content.
class AllBlobs final : public lurafe::scene::BlobSet {
 public:
  bool contains(const lurafe::record::BlobId&) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe;
  auto stored = scene::StoredState::decode_bytes(std::span<const std::uint8_t>(data, size));
  if (!stored) return 0;
  const record::Revision revision(1);
  auto state = scene::SceneState::from_stored({}, revision, std::move(stored).value());
  if (!state) return 0;
  scene::BlobSnapshot blobs;
  blobs.document = state->document();
  blobs.revision = state->revision();
  blobs.blobs = std::make_shared<AllBlobs>();
  auto snapshot = scene::SceneSnapshot::create(std::make_shared<const scene::SceneState>(std::move(state).value()),
                                               std::move(blobs));
  if (!snapshot) return 0;

  // The languages the page may ask for: the project's editions, its default, a tag it does not have.
  std::vector<std::string> languages{"en", "fr"};
  for (const scene::LanguageTag& e : project::editions(*snapshot)) languages.push_back(e.text);
  languages.push_back(project::default_edition(*snapshot).text);
  (void)project::source_language(*snapshot);

  std::size_t pages = 0;
  for (const record::EntityId& page : snapshot->state().page_order()) {
    if (++pages > 32) break;  // enough to reach every component kind; keeps each run short
    for (const std::string& language : languages) {
      if (auto summary = project::PageSummary::build(*snapshot, page, language)) {
        // Whatever the scene holds, the reply is well-formed JSON.
        if (!nlohmann::json::accept(project::to_json(*summary))) __builtin_trap();
        (void)project::counts_as_done(*summary);
      } else {
        (void)summary.error().to_error().to_string();
      }
      if (auto view = app::commands::page_view(*snapshot, page, language)) {
        if (!nlohmann::json::accept(*view)) __builtin_trap();
      } else {
        (void)view.error().to_string();
      }
    }
  }
  // The shelf's numbers; the folder does not exist, so its size is 0.
  if (auto stats = shelf::compute_stats(*snapshot, "/nonexistent/lurafe-fuzz")) {
    (void)stats->pages;
  } else {
    (void)stats.error().to_string();
  }
  if (auto webtoon = scene::webtoon_or_none(*snapshot)) (void)webtoon->slices.size();
  return 0;
}
