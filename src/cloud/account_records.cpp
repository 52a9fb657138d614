/*
 * Parses the service's JSON replies for the account, status, model list and device code into plain
 * records. Each public parse function hands the reply text, a key table and a record reader to
 * read_reply. Each reader opens the value as a record named with its field array, reads fields by
 * their index in that array, then finishes the record. The ReplyKeys of a reply list the field
 * arrays of its record and of every record nested in it.
 */
#include "cloud/account_records.h"

#include <utility>

#include "cloud/reply_reader.h"

namespace lurafe::cloud {

namespace {

// Readers fetch fields by index into these arrays, so reordering a name here changes which field a
// reader reads.
constexpr std::string_view kMeUserFields[] = {"email", "name"};
constexpr std::string_view kLatestVersionFields[] = {"windows", "macos"};
constexpr std::string_view kMeFields[] = {"user", "credits", "baseOnlyCredits", "concurrency", "latestVersion"};
constexpr std::string_view kStatusFields[] = {"imaging", "since"};
constexpr std::string_view kModelOfferFields[] = {"id", "readPagePrice", "pagePrice", "linePrice", "base"};
constexpr std::string_view kModelsFields[] = {"models", "default"};
constexpr std::string_view kDeviceCodeFields[] = {"device_code", "user_code", "verification_uri_complete",
                                                  "expires_in", "interval"};

// A required field read by a reader of its own (a nested record, a list of them).
template <class T, class F>
Result<T, Reason> nested(const wire::RecordReader& r, std::size_t index, F&& read) {
  // A missing field becomes the record's absence error for that index, and a present value goes to
  // the field's own reader, so any nested record or list is required.
  const Json* v = r.at(index);
  if (v == nullptr) return unexpected(r.absent(index));
  return read(*v);
}

Result<MeUser, Reason> read_me_user(const Json& v) {
  auto r = open_record(v, {"MeUser", kMeUserFields});
  if (!r) return unexpected(std::move(r).error());
  MeUser u;
  LURAFE_READ_FIELD(u.email, r->required<std::string>(0));
  LURAFE_READ_FIELD(u.name, r->required<std::string>(1));
  LURAFE_FINISH_RECORD(*r);
  return u;
}

Result<LatestVersion, Reason> read_latest_version(const Json& v) {
  auto r = open_record(v, {"LatestVersion", kLatestVersionFields});
  if (!r) return unexpected(std::move(r).error());
  LatestVersion l;
  LURAFE_READ_FIELD(l.windows, r->optional<std::string>(0));
  LURAFE_READ_FIELD(l.macos, r->optional<std::string>(1));
  LURAFE_FINISH_RECORD(*r);
  return l;
}

Result<Me, Reason> read_me(const Json& v) {
  auto r = open_record(v, {"Me", kMeFields});
  if (!r) return unexpected(std::move(r).error());
  Me m;
  LURAFE_READ_FIELD(m.user, nested<MeUser>(*r, 0, read_me_user));
  LURAFE_READ_FIELD(m.credits, r->required<double>(1));
  // Absent is 0; null is refused like any value that is not a number.
  LURAFE_READ_FIELD(m.base_only_credits, r->or_default<double>(2, 0.0));
  LURAFE_READ_FIELD(m.concurrency, r->optional<std::uint64_t>(3));
  // The latestVersion key is itself required through nested, even though both of its fields are
  // optional.
  LURAFE_READ_FIELD(m.latest_version, nested<LatestVersion>(*r, 4, read_latest_version));
  LURAFE_FINISH_RECORD(*r);
  return m;
}

Result<Status, Reason> read_status(const Json& v) {
  auto r = open_record(v, {"Status", kStatusFields});
  if (!r) return unexpected(std::move(r).error());
  Status s;
  LURAFE_READ_FIELD(s.imaging, r->required<std::string>(0));
  LURAFE_READ_FIELD(s.since, r->required<std::string>(1));
  LURAFE_FINISH_RECORD(*r);
  return s;
}

Result<ModelOffer, Reason> read_model_offer(const Json& v) {
  auto r = open_record(v, {"ModelOffer", kModelOfferFields});
  if (!r) return unexpected(std::move(r).error());
  ModelOffer o;
  LURAFE_READ_FIELD(o.id, r->required<std::string>(0));
  LURAFE_READ_FIELD(o.read_page_price, r->required<double>(1));
  LURAFE_READ_FIELD(o.page_price, r->required<double>(2));
  LURAFE_READ_FIELD(o.line_price, r->required<double>(3));
  LURAFE_READ_FIELD(o.base, r->required<bool>(4));
  LURAFE_FINISH_RECORD(*r);
  return o;
}

Result<Models, Reason> read_models(const Json& v) {
  auto r = open_record(v, {"Models", kModelsFields});
  if (!r) return unexpected(std::move(r).error());
  Models m;
  // The lambda fixes the element reader so nested can call it with the single list value; each
  // element goes through read_model_offer.
  auto offers = [](const Json& list) { return read_list<ModelOffer>(list, read_model_offer); };
  LURAFE_READ_FIELD(m.models, nested<std::vector<ModelOffer>>(*r, 0, offers));
  LURAFE_READ_FIELD(m.default_model, r->required<std::string>(1));
  LURAFE_FINISH_RECORD(*r);
  return m;
}

Result<DeviceCode, Reason> read_device_code(const Json& v) {
  auto r = open_record(v, {"DeviceCode", kDeviceCodeFields});
  if (!r) return unexpected(std::move(r).error());
  DeviceCode d;
  LURAFE_READ_FIELD(d.device_code, r->required<std::string>(0));
  LURAFE_READ_FIELD(d.user_code, r->required<std::string>(1));
  LURAFE_READ_FIELD(d.verification_uri_complete, r->required<std::string>(2));
  // Both values are read as std::uint64_t, the same type as concurrency in Me.
  LURAFE_READ_FIELD(d.expires_in, r->required<std::uint64_t>(3));
  LURAFE_READ_FIELD(d.interval, r->required<std::uint64_t>(4));
  LURAFE_FINISH_RECORD(*r);
  return d;
}

}  // namespace

// Each key table is static, built on the first call; this one also holds the nested MeUser and
// LatestVersion names.
Result<Me, std::string> parse_me_json(std::string_view text) {
  static const ReplyKeys keys{kMeFields, kMeUserFields, kLatestVersionFields};
  return read_reply<Me>(text, keys, read_me);
}
Result<Status, std::string> parse_status_json(std::string_view text) {
  static const ReplyKeys keys{kStatusFields};
  return read_reply<Status>(text, keys, read_status);
}
// ModelOffer's names are included because the offers sit inside the models list.
Result<Models, std::string> parse_models_json(std::string_view text) {
  static const ReplyKeys keys{kModelsFields, kModelOfferFields};
  return read_reply<Models>(text, keys, read_models);
}
Result<DeviceCode, std::string> parse_device_code_json(std::string_view text) {
  static const ReplyKeys keys{kDeviceCodeFields};
  return read_reply<DeviceCode>(text, keys, read_device_code);
}

}  // namespace lurafe::cloud
