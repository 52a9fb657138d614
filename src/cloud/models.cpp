// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/models.h"

#include <utility>

#include "base/utf8.h"
#include "cloud/context.h"
#include "cloud/gateway.h"
#include "scene/components/component_ops.h"
#include "scene/stored/project_components.h"

namespace lurafe::cloud {

runtime::Task<Result<Models, CloudError>> fetch_models(LurafeContext& context, bool refresh) {
  if (!refresh) {
    // The cache holds a pointer to an immutable catalogue, empty until the first successful fetch.
    // Returning `**cache` hands back a Models value built from it.
    auto cache = co_await context.model_cache.read();
    if (*cache) co_return **cache;
  }
  // Starts as an error; the call below always replaces it.
  Result<Models, CloudError> fetched = unexpected(CloudError::network("not asked"));
  {
    // The gateway is held only in this block, so it is let go before the cache's write lock is
    // taken.
    const Gateway gateway = co_await context.share_gateway();
    fetched = co_await gateway.call_json<Models>(Method::Get, "/api/v1/models", std::nullopt, Auth::None,
                                                 &parse_models_json);
  }
  // A failed fetch returns before the cache is touched, so any earlier catalogue stays in place.
  if (!fetched) co_return fetched;
  {
    // Two fetches running at once may both write here; the later one is kept.
    auto cache = co_await context.model_cache.write();
    *cache = std::make_shared<const Models>(*fetched);
  }
  co_return fetched;
}

runtime::Task<Result<std::string, Error>> resolve_model(LurafeContext& context, std::optional<std::string> requested,
                                                        const scene::SceneSnapshot& snapshot) {
  // The rules are tried in order and the first that yields a name wins. The project's model is
  // read from the snapshot with no wait.
  if (requested) co_return std::move(*requested);
  if (auto project = read_model(snapshot)) co_return std::move(*project);
  {
    auto settings = co_await context.settings.read();
    if (settings->default_model) co_return *settings->default_model;
  }
  // Not a refresh: a cached catalogue is used when there is one, and the service is asked only
  // otherwise.
  auto models = co_await fetch_models(context, false);
  // The service error is turned into the general error type this function returns.
  if (!models) co_return unexpected(models.error().to_error());
  co_return std::move(models->default_model);
}

wire::TranslationModels translation_models(const Models& models, std::optional<std::string> reader_default) {
  wire::TranslationModels out;
  out.models.reserve(models.models.size());
  // Each offer becomes one wire record with its fields taken in place, so the output keeps the
  // catalogue's order.
  for (const ModelOffer& o : models.models)
    out.models.push_back(wire::TranslationModel{o.id, o.read_page_price, o.page_price, o.line_price, o.base});
  out.default_model = models.default_model;
  out.reader_default = std::move(reader_default);
  return out;
}

}  // namespace lurafe::cloud
