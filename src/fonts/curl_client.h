// The catalogue client over libcurl: one easy transfer per GET on the blocking pool, the body handed on
// chunk by chunk, bounded by the call's time-out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fonts/catalogue.h"

namespace lurafe::fonts {

struct CurlClientOptions {
  std::string base_address;  // the service's origin
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  // Which addresses may be contacted at all (the service client's rule); others fail unsent.
  std::function<bool(std::string_view url)> address_allowed;
};

std::shared_ptr<CatalogueClient> make_curl_client(CurlClientOptions options);

}  // namespace lurafe::fonts
