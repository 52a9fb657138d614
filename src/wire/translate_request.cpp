/*
 * Writes the body of a translate call as JSON in a fixed key order; a line's `current` and `note`
 * are written only when present, and the encoder computes a size before producing the text.
 */
#include "wire/translate_request.h"

namespace lurafe::wire {

void GlossaryEntry::write(JsonWriter& w) const { w.begin_object().field("source", source).field("target", target).end_object(); }

void TranslateRequestLine::write(JsonWriter& w) const {
  w.begin_object().field("id", id).field("source", source);
  if (current) w.field("current", *current);
  if (note) w.field("note", *note);
  w.end_object();
}

void TranslateRequest::write(JsonWriter& w) const {
  w.begin_object().field("glossary", glossary).field("context", context).field("notes", notes).field("lines", lines).end_object();
}

std::string encode_translate_request(const TranslateRequest& request) {
  // The size counts 64 plus the notes, and 48 plus id and source lengths per line; glossary,
  // context, current and note are not counted. For example, with one line with id "1" and source
  // "abc" and empty notes, it is 64+48+1+3=116.
  std::size_t size = 64 + request.notes.size();
  for (const auto& l : request.lines) size += 48 + l.id.size() + l.source.size();
  return to_json_text(request, size);
}

}  // namespace lurafe::wire
