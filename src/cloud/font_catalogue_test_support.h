// Tests: the service client's font catalogue over a loopback catalogue server.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "cloud/font_catalogue.h"
#include "fonts/catalogue_test_support.h"

namespace lurafe::cloud::testing {

inline std::shared_ptr<fonts::CatalogueClient> client_for(const fonts::testing::CatalogueServer& server) {
  GatewayOptions options;
  options.base_address = server.base();
  auto made = make_font_catalogue("test", options);
  if (!made) ADD_FAILURE() << made.error().to_string();
  return made ? std::move(made).value() : nullptr;
}

}  // namespace lurafe::cloud::testing
