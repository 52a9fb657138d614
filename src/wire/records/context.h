// The translation context records: a project's story with its characters, the reader's glossaries with
// their terms, the sizes of what the translator gets, and the context command's view. Every field of
// `Story`, `Character`, `Glossary` and `Term` has a default, so a missing key reads as empty (and a
// short array as its defaults); null is no string, though, and fails where a string is declared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/decode.h"
#include "wire/json_writer.h"

namespace lurafe::wire {

struct Character {
  std::string name;
  std::string reading;
  std::string translation;
  std::string called;
  std::string pronouns;
  std::string role;
  std::string speech;
  friend bool operator==(const Character&, const Character&) = default;
  void write(JsonWriter& w) const;
};

struct Story {
  std::string series;
  std::string genre;
  std::string setting;
  std::string background;
  std::string tone;
  std::string honorifics;
  std::vector<Character> characters;
  std::optional<std::string> glossary;  // the id of the glossary the project uses
  friend bool operator==(const Story&, const Story&) = default;
  void write(JsonWriter& w) const;
};

struct Term {
  std::string source;
  std::string target;
  std::string kind;  // "name", "place" or "term"; other texts read unchanged
  std::string note;
  friend bool operator==(const Term&, const Term&) = default;
  void write(JsonWriter& w) const;
};

struct Glossary {
  std::string id;
  std::string name;
  std::string source_lang;  // empty in glossaries saved before there was a choice
  std::string target_lang;
  std::vector<Term> terms;
  friend bool operator==(const Glossary&, const Glossary&) = default;
  void write(JsonWriter& w) const;
};

struct ContextSize {
  std::uint32_t story = 0;
  std::uint32_t characters = 0;
  std::uint32_t glossary = 0;
  std::uint32_t notes = 0;
  std::uint32_t total = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const ContextSize&, const ContextSize&) = default;
  void write(JsonWriter& w) const;
};

struct ProjectContextView {
  Story story;
  std::string notes;
  ContextSize size;
  friend bool operator==(const ProjectContextView&, const ProjectContextView&) = default;
  void write(JsonWriter& w) const;
};

template <>
struct Decoder<Character> {
  static Result<Character, Reason> decode(const Json& v);
};
template <>
struct Decoder<Story> {
  static Result<Story, Reason> decode(const Json& v);
};
template <>
struct Decoder<Term> {
  static Result<Term, Reason> decode(const Json& v);
};
template <>
struct Decoder<Glossary> {
  static Result<Glossary, Reason> decode(const Json& v);
};

}  // namespace lurafe::wire
