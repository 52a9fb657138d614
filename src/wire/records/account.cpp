/*
 * Writes the account and service records as JSON objects through JsonWriter, with keys in a fixed
 * order for each record. An absent optional writes as null, and nested records and lists go
 * through JsonWriter::value, which calls their own write.
 */
#include "wire/records/account.h"

namespace lurafe::wire {

void LurafeAccount::write(JsonWriter& w) const {
  w.begin_object();
  w.field("signed_in", signed_in).field("email", email).field("credits", credits);
  w.field("base_only_credits", base_only_credits).field("device", device);
  w.end_object();
}

void TranslationModel::write(JsonWriter& w) const {
  w.begin_object();
  w.field("id", id).field("read_page_price", read_page_price).field("page_price", page_price);
  w.field("line_price", line_price).field("base", base);
  w.end_object();
}

void TranslationModels::write(JsonWriter& w) const {
  // default_model goes out under the key `default`, and models is written as an array of
  // TranslationModel objects.
  w.begin_object().field("models", models).field("default", default_model).field("reader_default", reader_default).end_object();
}

void ServiceStatus::write(JsonWriter& w) const { w.begin_object().field("imaging", imaging).field("since", since).end_object(); }

void ConcurrencySetting::write(JsonWriter& w) const {
  w.begin_object().field("requests", requests).field("max", max).field("server_limit", server_limit).end_object();
}

void SignInEvent::write(JsonWriter& w) const {
  w.begin_object();
  // The `type` tag is written before the alternative's own members. The last branch is reached
  // only when event holds SignInFailed.
  if (const auto* c = std::get_if<SignInCode>(&event)) {
    w.field("type", "code").field("user_code", c->user_code).field("url", c->url);
  } else if (const auto* s = std::get_if<SignInSignedIn>(&event)) {
    w.field("type", "signed_in").field("account", s->account);
  } else {
    w.field("type", "failed").field("reason", std::get<SignInFailed>(event).reason);
  }
  w.end_object();
}

}  // namespace lurafe::wire
