// A service context for command tests: a Gateway that sends nothing, the glossaries kept in a
// temporary application-data folder, registered as the account state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cloud/account.h"
#include "cloud/context.h"
#include "runtime/state.h"

namespace lurafe::app::testing {

struct WithServiceContext {
  std::shared_ptr<cloud::LurafeContext> context;
  std::filesystem::path data_folder;

  WithServiceContext(runtime::StateRegistry& states, const std::filesystem::path& root)
      : data_folder(root / "app-data") {
    cloud::GatewayOptions options;
    options.base_address = "http://127.0.0.1:9";
    auto gateway = cloud::Gateway::create("0.0.0-test", options);
    if (!gateway) ADD_FAILURE() << gateway.error().to_string();
    context = std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
    context->load_glossaries(glossaries_file());
    states.manage(std::make_shared<cloud::AccountState>(context));
  }

  std::filesystem::path glossaries_file() const { return data_folder / "glossaries.json"; }
};

}  // namespace lurafe::app::testing
