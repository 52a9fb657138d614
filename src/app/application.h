// The seam between the process entry and the application layer: the generated context (configuration,
// capability list, embedded interface assets), built once on a thread of its own, and the application
// run on the main thread with it.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::app {

// Complete in the application layer.
struct GeneratedContext;
struct GeneratedContextDeleter {
  void operator()(GeneratedContext* context) const noexcept;
};
using GeneratedContextPtr = std::unique_ptr<GeneratedContext, GeneratedContextDeleter>;

// Builds the generated context. A failure here is a panic (it is part of the program, not of the input).
GeneratedContextPtr build_generated_context();

// Builds the application from the context and runs it on the calling (main) thread; returns when its
// event loop has ended.
Result<void, Error> run_application(const GeneratedContext& context);

}  // namespace lurafe::app
