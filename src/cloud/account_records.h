// The service's account, status and model records, and the device code of the sign-in. Each reader
// takes the whole reply text and gives the record or the reader's message; nothing half-read is ever
// returned. Unknown keys are skipped, a known key given twice, a missing required key or a value of
// the wrong type fails, and each record may also come as an array of its values in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lurafe::cloud {

struct MeUser {
  std::string email;
  std::string name;
  friend bool operator==(const MeUser&, const MeUser&) = default;
};

// The newest application version per platform, as the service words it.
struct LatestVersion {
  std::optional<std::string> windows;
  std::optional<std::string> macos;
  friend bool operator==(const LatestVersion&, const LatestVersion&) = default;
};

// GET /api/v1/me.
struct Me {
  MeUser user;
  double credits = 0;
  double base_only_credits = 0;  // `baseOnlyCredits`; 0 when absent, null refused
  std::optional<std::uint64_t> concurrency;  // an integer or null; 4.0 and -1 are refused
  LatestVersion latest_version;
  friend bool operator==(const Me&, const Me&) = default;
};

// GET /api/v1/status. Both fields are required texts, passed on as received.
struct Status {
  std::string imaging;
  std::string since;
  friend bool operator==(const Status&, const Status&) = default;
};

struct ModelOffer {
  std::string id;
  double read_page_price = 0;
  double page_price = 0;
  double line_price = 0;
  bool base = false;
  friend bool operator==(const ModelOffer&, const ModelOffer&) = default;
};

// GET /api/v1/models: the offers in the service's order and the service's default id.
struct Models {
  std::vector<ModelOffer> models;
  std::string default_model;  // `default`
  friend bool operator==(const Models&, const Models&) = default;
};

// POST /api/auth/device/code.
struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  friend bool operator==(const DeviceCode&, const DeviceCode&) = default;
};

Result<Me, std::string> parse_me_json(std::string_view text);
Result<Status, std::string> parse_status_json(std::string_view text);
Result<Models, std::string> parse_models_json(std::string_view text);
Result<DeviceCode, std::string> parse_device_code_json(std::string_view text);

}  // namespace lurafe::cloud
