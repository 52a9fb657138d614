/*
 * Builds the open project's summary as one JSON object and delivers project summaries and canvas
 * states to the page over channels kept in the app's state registry. Either push does nothing when
 * its channel state was never registered.
 */
#include "app/commands/common.h"

#include <utility>
#include <vector>

#include "base/saturate.h"
#include "scene/components/page_readers.h"
#include "scene/components/component_access.h"
#include "scene/stored/project_components.h"

namespace lurafe::app::commands {

void write_project_info(wire::JsonWriter& w, const OpenProject& p) {
  // Every field except name, active page, undo/redo and target language is read from this one
  // snapshot, so revision, editions and webtoon sizes agree.
  const scene::SceneSnapshot& s = *p.session.current_snapshot();
  w.begin_object();
  w.field("name", p.name);
  w.field("revision", s.revision());
  w.field("active_page", p.active_page);
  w.field("can_undo", p.can_undo());
  w.field("can_redo", p.can_redo());
  w.field("target_language", p.edition.text);

  w.key("editions").begin_array();
  for (const scene::LanguageTag& e : project::editions(s)) w.value(e.text);
  w.end_array();
  w.field("source_language", project::source_language(s));

  auto model = scene::read_project_component<scene::kinds::ProjectModel>(s);
  // With no stored model component, "model" is written as null.
  std::optional<std::string> chosen = model ? scene::chosen_model(*model) : std::nullopt;
  w.field("model", chosen);
  auto notes = scene::read_project_component<scene::kinds::TranslatorNotes>(s);
  // A missing component and a missing value both give an empty string.
  w.field("notes", notes && *notes ? std::string_view((*notes)->notes) : std::string_view());
  auto order = scene::read_project_component<scene::kinds::TranslationOrder>(s);
  // A project with no stored order translates in order by default.
  w.field("translate_in_order", order ? scene::translates_in_order(*order) : true);

  w.key("webtoon");
  if (auto webtoon = scene::webtoon_or_none(s)) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    bool readable = true;
    for (const record::EntityId& page : s.state().page_order()) {
      auto rec = s.page_ref(page);
      auto value = rec ? rec->page() : scene::SceneResult<scene::Page>(unexpected(rec.error()));
      // One unreadable page stops the scan, and "slices_fit" is then false whatever the slices
      // are.
      if (!value) {
        readable = false;
        break;
      }
      // Stored sizes are finite and positive but unbounded: saturate rather than overflow the cast.
      sizes.emplace_back(saturating_cast<std::uint32_t>(value->width), saturating_cast<std::uint32_t>(value->height));
    }
    w.begin_object();
    w.field("slices_fit", readable && webtoon->slices_fit(sizes));
    w.field("slices", webtoon->slices.size());
    w.end_object();
  } else {
    // A project that is not a webtoon gets "webtoon": null.
    w.null();
  }
  w.end_object();
}

std::string project_info(const OpenProject& project) {
  wire::JsonWriter w(512);
  write_project_info(w, project);
  return std::move(w).take();
}

void push_project(AppHandle& app, const std::optional<std::string>& info) {
  auto slot = app.states().try_get<ProjectChannel>();
  if (!slot) return;
  // With no info, the page receives the literal JSON null.
  slot->push(info ? *info : std::string("null"));
}

void push_canvas(AppHandle& app, const wire::CanvasState& state) {
  auto slot = app.states().try_get<CanvasChannel>();
  if (!slot) return;
  slot->send(state);
}

Desktop& desktop(AppHandle& app) { return app.state<Desktop>(); }

}  // namespace lurafe::app::commands
