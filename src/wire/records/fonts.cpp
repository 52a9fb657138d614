/*
 * Writes the font and block results as JSON objects field by field. Enum members go out as names,
 * looked up in the name tables by their number, and nested records and lists are handed to
 * `field`.
 */
#include "wire/records/fonts.h"

namespace lurafe::wire {

void FontRange::write(JsonWriter& w) const { w.begin_object().field("minimum", minimum).field("maximum", maximum).end_object(); }

void FontFace::write(JsonWriter& w) const {
  w.begin_object();
  w.field("postscript_name", postscript_name).field("weight", weight).field("weight_range", weight_range);
  // Always present, unlike the optional style in Typography; Oblique is written as "oblique".
  w.field("style", kFontStyleNames[static_cast<std::size_t>(style)]);
  w.end_object();
}

void FontMetadata::write(JsonWriter& w) const {
  w.begin_object();
  w.field("primary_script", primary_script).field("scripts", scripts).field("languages", languages);
  w.field("category", category).field("classifications", classifications).field("use_cases", use_cases);
  w.end_object();
}

void FontFamily::write(JsonWriter& w) const {
  w.begin_object();
  w.field("name", name).field("aliases", aliases).field("metadata", metadata);
  // Sources are written as names rather than numbers, so {Bundled, Computer} becomes
  // ["bundled","computer"].
  w.key("sources").begin_array();
  for (FontSource s : sources) w.string(kFontSourceNames[static_cast<std::size_t>(s)]);
  w.end_array();
  w.field("faces", faces).field("role", role).field("download_bytes", download_bytes);
  w.end_object();
}

void InstalledFont::write(JsonWriter& w) const { w.begin_object().field("name", name).field("languages", languages).end_object(); }

void PageBlock::write(JsonWriter& w) const {
  w.begin_object().field("region", region).field("area", area).field("source", source).field("retouched", retouched).end_object();
}

}  // namespace lurafe::wire
