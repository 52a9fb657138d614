// The translation service's font catalogue as the fonts reach it: GETs under the gateway's base
// address with the gateway's HTTP client (its user agent, connection time-out and address rule), sent
// without authorization, outside the call limiter and never retried; the body handed on chunk by
// chunk as it comes.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "cloud/gateway.h"
#include "fonts/catalogue.h"

namespace lurafe::cloud {

// A catalogue over a handle on the gateway (`Gateway::without_token`): it shares the gateway's
// connections and stays usable after the gateway it came from is gone.
std::shared_ptr<fonts::CatalogueClient> font_catalogue(const Gateway& gateway);

// A catalogue over a gateway of its own, for use before the service context exists (the start-up
// refresh); fails only when the HTTP client cannot be built.
Result<std::shared_ptr<fonts::CatalogueClient>, Error> make_font_catalogue(std::string_view version,
                                                                           GatewayOptions options = {});

}  // namespace lurafe::cloud
