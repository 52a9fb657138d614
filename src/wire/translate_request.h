// The body of a translate call to the translation service: glossary terms, context texts, the
// translator notes and the lines. Compact JSON in a fixed key order; unlike the interface's records, a
// line's absent `current` or `note` is left out together with its key, never written as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wire/json_writer.h"

namespace lurafe::wire {

struct GlossaryEntry {
  std::string source;
  std::string target;
  friend bool operator==(const GlossaryEntry&, const GlossaryEntry&) = default;
  void write(JsonWriter& w) const;
};

struct TranslateRequestLine {
  std::string id;
  std::string source;
  std::optional<std::string> current;
  std::optional<std::string> note;
  friend bool operator==(const TranslateRequestLine&, const TranslateRequestLine&) = default;
  void write(JsonWriter& w) const;
};

struct TranslateRequest {
  std::vector<GlossaryEntry> glossary;
  std::vector<std::string> context;
  std::string notes;
  std::vector<TranslateRequestLine> lines;
  friend bool operator==(const TranslateRequest&, const TranslateRequest&) = default;
  void write(JsonWriter& w) const;
};

// The JSON text sent with the call.
std::string encode_translate_request(const TranslateRequest& request);

}  // namespace lurafe::wire
