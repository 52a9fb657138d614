/*
 * Runs the translation stage for one page. When the run's settings hold a script with lines for
 * the page, the script is placed onto the page image through the cloud steps. Otherwise the page's
 * in-scope lines with a non-blank source are gathered and sent to the service, either all in one
 * request or one request per line when the run is narrowed to an entity set. The replies are then
 * written as generated translations onto each line's text layer for the edition language. The same
 * line collection decides both is_done and the run, and the agreed amount is read before the
 * service calls but consumed only after every one succeeds.
 */
#include "pipeline/stages/translation.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "log/log.h"
#include "pipeline/script_placement.h"
#include "pipeline/stages/page_image.h"
#include "pipeline/stages/regions.h"
#include "pipeline/stages/table.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"
#include "session/project_readers.h"

namespace lurafe::pipeline::stages {

namespace {

// An absent edition language yields an empty view, which is then passed on unchanged to the group
// lookup and to the language tag parsing.
std::string_view language_of(const StageContext& context) {
  return context.edition_language ? std::string_view(*context.edition_language) : std::string_view();
}
// No settings, or settings without a model, both give nullopt, and fetch_models receives that as
// the request.
std::optional<std::string> requested_model(const StageContext& context) {
  return context.settings ? context.settings->model : std::nullopt;
}
// Resume is off unless settings exist and ask for it; only the whole-page request ever carries
// this flag.
bool resume_of(const StageContext& context) { return context.settings && context.settings->resume; }
// True only when a script is configured and script_has_page finds lines for this page; both
// is_done and run check it first, so a waiting script takes precedence over translation.
bool script_waits(const StageContext& context) {
  return context.settings && context.settings->script && script_has_page(*context.settings->script, context.page);
}

// Content entity -> the first member layer of the group that presents it.
Result<std::map<EntityId, EntityId>, Error> layers_by_content(const scene::SceneSnapshot& snapshot,
                                                              const EntityId& page, std::string_view language) {
  std::map<EntityId, EntityId> index;
  // The entity lookup is kept only for its error, so a missing page fails here instead of looking
  // like a page without a group.
  LURAFE_TRY(scene_step(snapshot.entity(page)));
  const auto group = LURAFE_TRY(scene_step(snapshot.page_text_group(page, language)));
  // A page with no group for the language gives an empty map, and every line then lacks a layer.
  if (!group) return index;
  const auto members = LURAFE_TRY(scene_step(group->text_group_members()));
  for (const scene::EntityRef& layer : members) {
    auto content = layer.presented_content();
    if (!content) continue;
    // emplace never overwrites, so when two members present the same content the first one in
    // member order wins.
    index.emplace(content->id(), layer.id());
  }
  return index;
}

}  // namespace

// A line outside the context's coverage still counts when it has a recognized-from relation whose
// target is covered. A line with no such relation is out of scope. The final covers result is
// returned as is, errors included.
Result<bool, Error> line_in_scope(const StageContext& context, const EntityId& line) {
  if (LURAFE_TRY(context.covers(line))) return true;
  const auto relation = LURAFE_TRY(scene_step(scene::find_recognized_from_relation(*context.snapshot, line)));
  if (!relation) return false;
  return context.covers(relation->record().relation.target);
}

Result<std::vector<SourceLine>, Error> lines_to_translate(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                          std::string_view language, const StageContext& context) {
  // The layer index is built once per call, and each line below then needs only a map find.
  const auto layers = LURAFE_TRY(layers_by_content(snapshot, page, language));
  const auto subtree = LURAFE_TRY(scene_step(snapshot.subtree_ids(page)));
  std::vector<SourceLine> lines;
  for (const EntityId& id : subtree) {
    if (id == page) continue;
    // Entities without text content are skipped before the scope query, so regions and layers in
    // the subtree never reach it.
    const auto content = LURAFE_TRY(scene_step(scene::read_text_content(snapshot, id)));
    if (!content) continue;
    if (!LURAFE_TRY(line_in_scope(context, id))) continue;
    const auto source = LURAFE_TRY(scene_step(scene::read_text_source(snapshot, id)));
    if (!source) continue;
    // Trimming decides blankness. For example, "  Hello  " becomes "Hello", while a source of
    // spaces, a tab and an ideographic space trims to empty and is dropped.
    const std::string_view text = utf8::trim_white_space(source->text);
    if (text.empty()) continue;
    SourceLine line;
    line.text = std::string(text);
    line.line = id;
    // A line with no layer in the language's group keeps layer empty; write_translations makes one
    // for it later.
    if (auto it = layers.find(id); it != layers.end()) line.layer = it->second;
    lines.push_back(std::move(line));
  }
  return lines;
}

Result<void, Error> write_translations(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                       const EntityId& page, std::string_view language,
                                       std::span<const SourceLine> lines,
                                       std::span<const std::optional<std::string>> translations,
                                       const ProducerStamp& stamp) {
  // The tag is parsed before any write, so an unparsable language fails with the edit still
  // untouched.
  const scene::LanguageTag tag = LURAFE_TRY(scene_step(scene::parse_language_tag(language)));
  const std::size_t n = std::min(lines.size(), translations.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A nullopt reply leaves that line's existing translation, a reader's own included, as it was.
    if (!translations[i]) continue;
    EntityId layer;
    // Lines without a layer get one from create_text_entity, made for this page, language, line
    // and stamp.
    if (lines[i].layer)
      layer = *lines[i].layer;
    else
      layer = LURAFE_TRY(create_text_entity(edit, snapshot, page, language, lines[i].line, stamp));
    LURAFE_TRY(scene_step(scene::observe_text_translation(edit, layer)));
    const scene::TextRecord record{*translations[i], scene::Origin::generated(stamp.generation), tag};
    // Replace mode overwrites whatever translation the layer held, including one of user origin,
    // with a record of generated origin and the parsed tag.
    LURAFE_TRY(scene_step(scene::replace_text_translation(edit, layer, record)));
  }
  return {};
}

namespace {

Result<StageOutput, Error> placed(const StageContext& context, CloudStageSteps& steps, const PageImage& image) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // Placement receives an 8-bit gray copy of the page and the project's reading direction, into a
  // plain edit rather than a generated one.
  const codec::Gray8 gray = to_gray8(*image);
  scene::SceneEdit edit = snapshot.edit();
  const bool right_to_left = project::read_right_to_left(snapshot);
  const PlacementSummary summary = LURAFE_TRY(steps.place_script(edit, context, gray, right_to_left));
  log::info(kTranslationTarget, "script placed",
            {{"page", context.page.to_string()},
             {"placed", summary.placed},
             {"left", summary.left},
             {"check", summary.check}});
  // The summary counts are only logged; the edit that place_script filled is what the stage
  // returns.
  return finish_stage_edit(std::move(edit));
}

Result<StageOutput, Error> translated(const StageContext& context, std::span<const SourceLine> lines,
                                      std::span<const std::optional<std::string>> translations,
                                      const std::string& model) {
  std::size_t count = 0;
  // Counts the non-null replies for the log only: replies {nullopt, "Mundo"} over two lines log
  // lines=2 translated=1.
  for (const auto& t : translations) count += t ? 1 : 0;
  log::info(kTranslationTarget, "translating",
            {{"page", context.page.to_string()}, {"lines", lines.size()}, {"translated", count}, {"model", model}});
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // The stamp is built from the model that answered, so the written records carry the OCR producer
  // and that model name as generation metadata.
  const ProducerStamp stamp = LURAFE_TRY(ProducerStamp::ocr(model));
  scene::SceneEdit edit = snapshot.edit_generated(stamp.generation);
  LURAFE_TRY(write_translations(edit, snapshot, context.page, language_of(context), lines, translations, stamp));
  return finish_stage_edit(std::move(edit));
}

// (No LURAFE_TRY in the coroutine bodies below: g++ 12 cannot compile statement expressions there.)
runtime::Task<Result<StageOutput, Error>> place_script(CloudStageSteps& steps, const StageContext& context) {
  auto image = co_await load_source_image(context);
  // A failed image load is moved into an unexpected; placed's own Result is returned unchanged.
  if (!image) co_return unexpected(std::move(image).error());
  co_return placed(context, steps, *image);
}

runtime::Task<Result<StageOutput, Error>> translate(CloudStageSteps& steps, const StageContext& context) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const std::string language(language_of(context));
  auto lines = lines_to_translate(snapshot, context.page, language, context);
  if (!lines) co_return unexpected(std::move(lines).error());
  // No lines: an empty edit is finished, and no image load, model fetch or service call happens.
  if (lines->empty()) co_return finish_stage_edit(snapshot.edit());
  auto image = co_await load_source_image(context);
  if (!image) co_return unexpected(std::move(image).error());
  // The chosen model goes into the request; the model used for the stamp is then replaced by
  // whatever each reply names.
  auto chosen = co_await steps.fetch_models(context, requested_model(context));
  if (!chosen) co_return unexpected(std::move(chosen).error());
  std::string model = *chosen;
  // A non-null entity set marks a narrowed run, which switches the loop below to one-line
  // requests.
  const bool narrowed = context.entities != nullptr;
  // Read with false before any request. Only the later call with true consumes it, so a request
  // that fails leaves the amount in place.
  const std::uint32_t agree = steps.agreed_amount(context.page, false);

  // The shared base request starts with no lines and its trailing flags false; each branch copies
  // it and sets what it needs.
  const TranslateRequest request{context.page, *image, language, {}, *chosen, agree, false, false};
  std::vector<std::optional<std::string>> translations;
  if (!narrowed) {
    TranslateRequest all = request;
    // The whole-page request carries every line and the resume flag; its translations line up by
    // index with the lines.
    all.lines = *lines;
    all.resume = resume_of(context);
    auto reply = co_await steps.translate_page_lines(context, std::move(all));
    if (!reply) co_return unexpected(std::move(reply).error());
    model = std::move(reply->model);
    translations = std::move(reply->translations);
  } else {
    // One line per request, one request after the other; a failure discards what came back before it.
    for (const SourceLine& line : *lines) {
      TranslateRequest one = request;
      // One line per request, with line_scope set and resume left false.
      one.lines = {line};
      one.line_scope = true;
      auto reply = co_await steps.translate_page_lines(context, std::move(one));
      if (!reply) co_return unexpected(std::move(reply).error());
      // Only the last entry of each reply is kept, and an empty reply list becomes nullopt, so
      // that line is left alone. Replies {"first", "Hello!"} give "Hello!".
      translations.push_back(reply->translations.empty() ? std::nullopt : std::move(reply->translations.back()));
      // Overwritten on every reply, so the last reply's model stamps every translation of the
      // page.
      model = std::move(reply->model);
    }
  }
  // The agreed amount pays for one translation of the page.
  steps.agreed_amount(context.page, true);
  co_return translated(context, *lines, translations, model);
}

class TranslationStage final : public StageRunner {
 public:
  std::string_view name() const override { return kProviderName; }

  // Done only when no script waits and nothing is left to collect. Collection ignores existing
  // translations, so a page whose lines were already translated is still not done.
  Result<bool, Error> is_done(const pipeline::StageResourcesPtr&, const StageContext& context) const override {
    if (script_waits(context)) return false;
    const auto lines = LURAFE_TRY(lines_to_translate(*context.snapshot, context.page, language_of(context), context));
    return lines.empty();
  }

  runtime::Task<Result<StageOutput, Error>> run(pipeline::StageResourcesPtr resources,
                                                StageContext context) const override {
    auto shared = stage_resources(resources);
    // A failure to get the shared resources ends the run before any step; the steps object is then
    // borrowed from them for the rest of the run.
    if (!shared) co_return unexpected(std::move(shared).error());
    CloudStageSteps& steps = *(*shared)->steps;
    if (script_waits(context)) co_return co_await place_script(steps, context);
    co_return co_await translate(steps, context);
  }
};

}  // namespace

std::shared_ptr<const StageRunner> translation_stage() {
  // A function-local static, so one immutable stage instance is created on first call and shared
  // by every caller.
  static const auto stage = std::make_shared<const TranslationStage>();
  return stage;
}

}  // namespace lurafe::pipeline::stages
