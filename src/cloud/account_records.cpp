#include "cloud/account_records.h"

#include <utility>

#include "cloud/reply_reader.h"

namespace lurafe::cloud {

namespace {

Result<MeUser, Reason> read_me_user(const Json& v) {
  auto r = RecordReader::open(v, "struct MeUser with 2 elements", 2);
  if (!r) return unexpected(std::move(r).error());
  MeUser u;
  LURAFE_READ_FIELD(u.email, r->required<std::string>("email"));
  LURAFE_READ_FIELD(u.name, r->required<std::string>("name"));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return u;
}

Result<LatestVersion, Reason> read_latest_version(const Json& v) {
  auto r = RecordReader::open(v, "struct LatestVersion with 2 elements", 2);
  if (!r) return unexpected(std::move(r).error());
  LatestVersion l;
  LURAFE_READ_FIELD(l.windows, r->nullable<std::string>("windows"));
  LURAFE_READ_FIELD(l.macos, r->nullable<std::string>("macos"));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return l;
}

Result<Me, Reason> read_me(const Json& v) {
  auto r = RecordReader::open(v, "struct Me with 5 elements", 5);
  if (!r) return unexpected(std::move(r).error());
  Me m;
  LURAFE_READ_FIELD(m.user, r->required_with<MeUser>("user", read_me_user));
  LURAFE_READ_FIELD(m.credits, r->required<double>("credits"));
  LURAFE_READ_FIELD(m.base_only_credits, r->defaulted<double>("baseOnlyCredits", 0.0));
  LURAFE_READ_FIELD(m.concurrency, r->nullable<std::uint64_t>("concurrency"));
  LURAFE_READ_FIELD(m.latest_version, r->required_with<LatestVersion>("latestVersion", read_latest_version));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return m;
}

Result<Status, Reason> read_status(const Json& v) {
  auto r = RecordReader::open(v, "struct Status with 2 elements", 2);
  if (!r) return unexpected(std::move(r).error());
  Status s;
  LURAFE_READ_FIELD(s.imaging, r->required<std::string>("imaging"));
  LURAFE_READ_FIELD(s.since, r->required<std::string>("since"));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return s;
}

Result<ModelOffer, Reason> read_model_offer(const Json& v) {
  auto r = RecordReader::open(v, "struct ModelOffer with 5 elements", 5);
  if (!r) return unexpected(std::move(r).error());
  ModelOffer o;
  LURAFE_READ_FIELD(o.id, r->required<std::string>("id"));
  LURAFE_READ_FIELD(o.read_page_price, r->required<double>("readPagePrice"));
  LURAFE_READ_FIELD(o.page_price, r->required<double>("pagePrice"));
  LURAFE_READ_FIELD(o.line_price, r->required<double>("linePrice"));
  LURAFE_READ_FIELD(o.base, r->required<bool>("base"));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return o;
}

Result<Models, Reason> read_models(const Json& v) {
  auto r = RecordReader::open(v, "struct Models with 2 elements", 2);
  if (!r) return unexpected(std::move(r).error());
  Models m;
  auto offers = [](const Json& list) { return read_list<ModelOffer>(list, read_model_offer); };
  LURAFE_READ_FIELD(m.models, r->required_with<std::vector<ModelOffer>>("models", offers));
  LURAFE_READ_FIELD(m.default_model, r->required<std::string>("default"));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return m;
}

Result<DeviceCode, Reason> read_device_code(const Json& v) {
  auto r = RecordReader::open(v, "struct DeviceCode with 5 elements", 5);
  if (!r) return unexpected(std::move(r).error());
  DeviceCode d;
  LURAFE_READ_FIELD(d.device_code, r->required<std::string>("device_code"));
  LURAFE_READ_FIELD(d.user_code, r->required<std::string>("user_code"));
  LURAFE_READ_FIELD(d.verification_uri_complete, r->required<std::string>("verification_uri_complete"));
  LURAFE_READ_FIELD(d.expires_in, r->required<std::uint64_t>("expires_in"));
  LURAFE_READ_FIELD(d.interval, r->required<std::uint64_t>("interval"));
  if (auto end = r->finish(); !end) return unexpected(std::move(end).error());
  return d;
}

}  // namespace

Result<Me, std::string> parse_me_json(std::string_view text) { return read_reply<Me>(text, read_me); }
Result<Status, std::string> parse_status_json(std::string_view text) { return read_reply<Status>(text, read_status); }
Result<Models, std::string> parse_models_json(std::string_view text) { return read_reply<Models>(text, read_models); }
Result<DeviceCode, std::string> parse_device_code_json(std::string_view text) {
  return read_reply<DeviceCode>(text, read_device_code);
}

}  // namespace lurafe::cloud
