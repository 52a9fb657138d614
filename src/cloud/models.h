// The model catalogue: the service's offers, fetched once and then held in the context until the
// interface asks again, and the choice of the model a priced request names.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cloud/account_records.h"
#include "cloud/error.h"
#include "runtime/task.h"
#include "session/project_readers.h"
#include "wire/records/account.h"

namespace lurafe::scene {
class SceneSnapshot;
}

namespace lurafe::cloud {

class LurafeContext;

// The catalogue: from the context's cache unless `refresh` (or nothing is cached yet), else from
// GET /api/v1/models (no token, not limited, not retried). Only a successful fetch replaces the cache.
runtime::Task<Result<Models, CloudError>> fetch_models(LurafeContext& context, bool refresh);

// The project's own model (the project readers own it).
using project::read_model;

// The model a request names: the requested one as passed; else the project's; else the reader's
// default; else the service's default (the only rule that may ask the service, and only when nothing
// is cached). Fails only when that fetch fails.
runtime::Task<Result<std::string, Error>> resolve_model(LurafeContext& context, std::optional<std::string> requested,
                                                        const scene::SceneSnapshot& snapshot);

// The interface's form of the catalogue, offer for offer.
wire::TranslationModels translation_models(const Models& models, std::optional<std::string> reader_default);

}  // namespace lurafe::cloud
