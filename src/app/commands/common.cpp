#include "app/commands/common.h"

#include <utility>
#include <vector>

#include "base/saturate.h"
#include "scene/component_access.h"
#include "scene/project_components.h"

namespace lurafe::app::commands {

nlohmann::ordered_json project_info(const OpenProject& p) {
  const scene::SceneSnapshot& s = *p.session.current_snapshot();
  nlohmann::ordered_json j;
  j["name"] = p.name;
  j["revision"] = s.revision().value();
  j["active_page"] = p.active_page ? nlohmann::ordered_json(p.active_page->to_string()) : nlohmann::ordered_json(nullptr);
  j["can_undo"] = p.can_undo();
  j["can_redo"] = p.can_redo();
  j["target_language"] = p.edition.text;

  nlohmann::ordered_json editions = nlohmann::ordered_json::array();
  for (const scene::LanguageTag& e : project::editions(s)) editions.push_back(e.text);
  j["editions"] = std::move(editions);
  j["source_language"] = project::source_language(s);

  auto model = scene::read_project_component<scene::kinds::ProjectModel>(s);
  std::optional<std::string> chosen = model ? scene::chosen_model(*model) : std::nullopt;
  j["model"] = chosen ? nlohmann::ordered_json(*chosen) : nlohmann::ordered_json(nullptr);
  auto notes = scene::read_project_component<scene::kinds::TranslatorNotes>(s);
  j["notes"] = notes && *notes ? (*notes)->notes : std::string();
  auto order = scene::read_project_component<scene::kinds::TranslationOrder>(s);
  j["translate_in_order"] = order ? scene::translates_in_order(*order) : true;

  if (auto webtoon = scene::webtoon_or_none(s)) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    bool readable = true;
    for (const record::EntityId& page : s.state().page_order()) {
      auto rec = s.page_ref(page);
      auto value = rec ? rec->page() : scene::SceneResult<scene::Page>(unexpected(rec.error()));
      if (!value) {
        readable = false;
        break;
      }
      // Stored sizes are finite and positive but unbounded: saturate rather than overflow the cast.
      sizes.emplace_back(saturating_cast<std::uint32_t>(value->width), saturating_cast<std::uint32_t>(value->height));
    }
    nlohmann::ordered_json w;
    w["slices_fit"] = readable && webtoon->slices_fit(sizes);
    w["slices"] = webtoon->slices.size();
    j["webtoon"] = std::move(w);
  } else {
    j["webtoon"] = nullptr;
  }
  return j;
}

void push_project(AppHandle& app, const std::optional<nlohmann::ordered_json>& info) {
  auto slot = app.states().try_get<ProjectChannel>();
  if (!slot) return;
  slot->push(info ? info->dump() : std::string("null"));
}

void push_canvas(AppHandle& app, const nlohmann::ordered_json& state) {
  auto slot = app.states().try_get<CanvasChannel>();
  if (!slot) return;
  slot->push(state.dump());
}

DesktopPort& desktop(AppHandle& app) { return app.state<DesktopPort>(); }

}  // namespace lurafe::app::commands
