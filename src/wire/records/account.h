// The account and service records: the reader's account with the translation service, the models on
// offer with their prices, the state of the service's image processing, the requests-at-once setting
// and the device sign-in's events (tagged by `type`, written first). Written only; a price or credit
// that is not finite writes as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/json_writer.h"

namespace lurafe::wire {

struct LurafeAccount {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<double> credits;
  std::optional<double> base_only_credits;
  std::optional<std::string> device;
  friend bool operator==(const LurafeAccount&, const LurafeAccount&) = default;
  void write(JsonWriter& w) const;
};

struct TranslationModel {
  std::string id;
  double read_page_price = 0;
  double page_price = 0;
  double line_price = 0;
  bool base = false;
  friend bool operator==(const TranslationModel&, const TranslationModel&) = default;
  void write(JsonWriter& w) const;
};

struct TranslationModels {
  std::vector<TranslationModel> models;
  std::string default_model;  // written under `default`
  std::optional<std::string> reader_default;
  friend bool operator==(const TranslationModels&, const TranslationModels&) = default;
  void write(JsonWriter& w) const;
};

struct ServiceStatus {
  std::string imaging;  // "ok", "busy", "down" or "unreachable"
  std::optional<std::string> since;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
  void write(JsonWriter& w) const;
};

struct ConcurrencySetting {
  std::uint32_t requests = 0;
  std::uint32_t max = 0;
  std::optional<std::uint32_t> server_limit;
  friend bool operator==(const ConcurrencySetting&, const ConcurrencySetting&) = default;
  void write(JsonWriter& w) const;
};

struct SignInCode {
  std::string user_code;
  std::string url;
  friend bool operator==(const SignInCode&, const SignInCode&) = default;
};
struct SignInSignedIn {
  LurafeAccount account;
  friend bool operator==(const SignInSignedIn&, const SignInSignedIn&) = default;
};
struct SignInFailed {
  std::string reason;
  friend bool operator==(const SignInFailed&, const SignInFailed&) = default;
};

struct SignInEvent {
  std::variant<SignInCode, SignInSignedIn, SignInFailed> event;
  friend bool operator==(const SignInEvent&, const SignInEvent&) = default;
  void write(JsonWriter& w) const;
};

}  // namespace lurafe::wire
