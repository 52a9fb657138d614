// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "library/stats.h"

#include "library/page_summary.h"
#include "log/log.h"
#include "runtime/pool.h"
#include "scene/components/component_access.h"
#include "session/project_readers.h"

namespace lurafe::shelf {
namespace fs = std::filesystem;
namespace kinds = scene::kinds;

namespace {

// The numbers of one language over all pages: (done, blocked).
Result<std::pair<std::uint64_t, std::uint64_t>, Error> count_pages(const scene::SceneSnapshot& snapshot,
                                                                   std::string_view language) {
  std::uint64_t done = 0, blocked = 0;
  for (const EntityId& page : snapshot.state().page_order()) {
    auto s = project::PageSummary::build(snapshot, page, language);
    if (!s) return unexpected(s.error().to_error());
    if (project::counts_as_done(*s)) ++done;
    if (s->blocked) ++blocked;
  }
  return std::pair{done, blocked};
}

}  // namespace

std::optional<std::string> story_glossary(const scene::SceneSnapshot& snapshot) {
  return project::read_story(snapshot).glossary;
}

Result<Stats, Error> compute_stats(const scene::SceneSnapshot& snapshot, const fs::path& folder) {
  Stats st;
  st.target_lang = project::default_edition(snapshot).text;
  const auto [done, blocked] = LURAFE_TRY(count_pages(snapshot, st.target_lang));
  st.pages = snapshot.state().page_count();
  st.done = done;
  st.blocked = blocked;

  auto record = scene::read_project_component<kinds::Project>(snapshot);
  if (!record) return unexpected(record.error().to_error());
  if (*record) {
    for (const scene::LanguageTag& edition : (*record)->editions) {
      const auto counted = LURAFE_TRY(count_pages(snapshot, edition.text));
      st.editions.push_back(EditionStats{edition.text, counted.first});
    }
  }
  st.glossary = story_glossary(snapshot);
  st.bytes = folder_bytes(folder);
  const auto order = snapshot.state().page_order();
  if (!order.empty()) st.cover_page = order.front();
  const auto webtoon = scene::read_project_component<kinds::Webtoon>(snapshot);
  st.webtoon = webtoon && webtoon->has_value();
  return st;
}

}  // namespace lurafe::shelf

namespace lurafe::project {

runtime::Task<void> summarize_project(std::filesystem::path /*library_root*/, session::OpenProject project) {
  // The project's own folder: its name may also fit another folder in another letter case.
  const std::filesystem::path folder = project.folder();
  session::SnapshotPtr snapshot = project.session.current_snapshot();
  Result<shelf::Stats, Error> stats =
      co_await runtime::blocking([&] { return shelf::compute_stats(*snapshot, folder); });
  // The snapshot may keep the project's blob view (and so its lock) alive: let go of both before any
  // file is written.
  snapshot.reset();
  { session::OpenProject closing = std::move(project); }
  if (!stats) {
    const std::string error = stats.error().to_string();
    log::warn(kProjectLogTarget, "could not summarize a project", {{"error", error}});
    co_return;
  }
  co_await runtime::blocking([&] { shelf::store_stats(folder, *stats); });
}

}  // namespace lurafe::project
