// The translation stage.
#include <fmt/format.h>

#include "pipeline/stages/stage.h"
#include "pipeline/stages/table.h"
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace lurafe::pipeline::stages {

namespace {

class Placeholder final : public StageRunner {
 public:
  std::string_view name() const override { return kProviderName; }
  Result<bool, Error> is_done(const StageResourcesPtr&, const StageContext&) const override { return false; }
  runtime::Task<Result<StageOutput, Error>> run(StageResourcesPtr, StageContext) const override {
    co_return unexpected(Error("the translation stage is not built yet"));
  }
};

}  // namespace

std::shared_ptr<const StageRunner> translation_stage() {
  static const auto stage = std::make_shared<const Placeholder>();
  return stage;
}

}  // namespace lurafe::pipeline::stages
