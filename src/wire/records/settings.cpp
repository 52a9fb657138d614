#include "wire/records/settings.h"

namespace lurafe::wire {

void FontSettings::write(JsonWriter& w) const { w.begin_object().field("added", added).field("defaults", defaults).end_object(); }

void SavedSettings::write(JsonWriter& w) const {
  w.begin_object();
  w.field("keep_sound_effects", keep_sound_effects).field("concurrency", concurrency);
  w.field("default_model", default_model).field("fonts", fonts);
  w.end_object();
}

PageRegistrationKey page_registration_key(std::string_view key) noexcept {
  if (key == "pageId") return PageRegistrationKey::PageId;
  if (key == "charged") return PageRegistrationKey::Charged;
  if (key == "credits") return PageRegistrationKey::Credits;
  if (key == "expiresAt") return PageRegistrationKey::ExpiresAt;
  return PageRegistrationKey::Ticket;
}

}  // namespace lurafe::wire
