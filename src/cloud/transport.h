// The HTTP client behind a gateway: libcurl transfers driven by one multi handle on a thread of their
// own, sharing one connection, DNS and TLS-session cache (CURLSH). Awaiting a transfer never blocks a
// runtime thread; abandoning the await aborts the transfer. A request with a body sink gets its body
// handed on chunk by chunk as it comes (`Request::on_body`), within its body limit and its own
// time-out when it has one.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cloud/error.h"
#include "cloud/gateway.h"
#include "runtime/task.h"

namespace lurafe::cloud {

struct TransportOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds request_timeout;
  std::optional<std::filesystem::path> extra_ca_file;
};

class Transport {
 public:
  static Result<std::shared_ptr<Transport>, Error> create(TransportOptions options);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  const TransportOptions& options() const noexcept;

  // One exchange. The request's bearer, if any, goes into Authorization; a failure of the exchange
  // (connection, TLS, time-out, a body over the limit, an invalid address) gives CloudError::Network.
  runtime::Task<Result<Reply, CloudError>> perform(Request request);

  std::uint64_t connections_opened() const noexcept;

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lurafe::cloud
