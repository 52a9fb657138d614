/*
 * Writes the saved settings and the font preferences as JSON objects, decodes font preferences
 * with both keys required, and maps a key of the page registration reply to its enum value.
 */
#include "wire/records/settings.h"

namespace lurafe::wire {

void FontPreferences::write(JsonWriter& w) const {
  w.begin_object().field("added", added).field("defaults", defaults).end_object();
}

Result<FontPreferences, Reason> Decoder<FontPreferences>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"added", "defaults"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "FontPreferences", kFields));
  FontPreferences p;
  p.added = LURAFE_TRY(r.required<std::vector<std::string>>(0));
  // The extra parentheses keep the comma in the map's template arguments from splitting the macro
  // argument; indices 0 and 1 are positions in kFields.
  p.defaults = LURAFE_TRY((r.required<std::map<std::string, std::string>>(1)));
  LURAFE_TRY(r.finish());
  return p;
}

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
  // Matching is exact, so any other key, including "pageid" or an empty one, maps to Ticket.
  return PageRegistrationKey::Ticket;
}

}  // namespace lurafe::wire
