/*
 * Reads, checks and writes the font-set document, a versioned list of families that each carry a
 * role, language tags and faces. FontSet::read parses the text with the strict JSON parser, which
 * also records where each value and key ends, and walks the tree through Node. Any reader that
 * meets a wrong type, a bad value, an unknown variant, or a duplicate or missing field throws a
 * Failure holding a byte offset, and read turns that into a message with line and column. parse
 * adds the rules on content, and encode writes the objects back in field order. The remaining
 * functions pick dialogue and fallback family names from a set.
 */
#include "fonts/font_set.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fonts/names.h"
#include "wire/strict_json.h"

namespace lurafe::fonts {
namespace {

using json = nlohmann::json;
using wire::Json;
using wire::JsonPlace;

// Deeper documents are refused: nothing in the format nests beyond four levels.
constexpr std::size_t kMaxDepth = 128;

// what is the finished message; at is a byte offset into the document, converted to line and
// column in FontSet::read.
struct Failure {
  std::string what;
  std::size_t at = 0;
};

// A value of the parsed tree with the place where it ends, so that errors can say where they are.
struct Node {
  // Negative is kept apart from Unsigned so read_unsigned can report an out-of-range value rather
  // than a wrong type.
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  // Both are references into the parsed tree and its place record, so a Node must not outlive
  // either.
  const Json& value;
  const JsonPlace& place;

  Kind kind() const {
    switch (value.type()) {
      case Json::value_t::boolean: return Kind::Bool;
      case Json::value_t::number_unsigned: return Kind::Unsigned;
      case Json::value_t::number_integer:
        // A non-negative signed integer counts as Unsigned, which lets unsigned_value cast it.
        return value.get<std::int64_t>() < 0 ? Kind::Negative : Kind::Unsigned;
      case Json::value_t::number_float: return Kind::Float;
      case Json::value_t::string: return Kind::String;
      case Json::value_t::array: return Kind::Array;
      case Json::value_t::object: return Kind::Object;
      default: return Kind::Null;
    }
  }
  std::size_t end() const { return place.end; }
  std::uint64_t unsigned_value() const {
    return value.is_number_unsigned() ? value.get<std::uint64_t>()
                                      : static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  const std::string& text() const { return value.get_ref<const std::string&>(); }
  // place.items runs parallel to the array's elements or the object's members, in the order
  // written.
  std::size_t size() const { return place.items.size(); }
  // Element i of an array, or member i (in the order written) of an object.
  Node item(std::size_t i) const {
    if (value.is_array()) return Node{value[i], place.items[i]};
    // Object members are looked up by the key recorded for position i, so item follows the written
    // order whatever order the tree keeps.
    return Node{value.at(place.keys[i].first), place.items[i]};
  }
};

std::string describe(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return fmt::format("boolean `{}`", n.value.get<bool>());
    case Node::Kind::Unsigned:
      return fmt::format("integer `{}`", n.unsigned_value());
    case Node::Kind::Negative:
      return fmt::format("integer `{}`", n.value.get<std::int64_t>());
    case Node::Kind::Float:
      // Floats are shown as written in the text, not reprinted from the parsed number.
      return fmt::format("floating point `{}`", n.place.number_text);
    case Node::Kind::String:
      // The string is quoted and escaped with invalid UTF-8 replaced, so describing a bad value
      // cannot itself throw.
      return fmt::format("string {}", json(n.text()).dump(-1, ' ', false, json::error_handler_t::replace));
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

// The error points at the end of the offending value.
[[noreturn]] void wrong_type(const Node& n, std::string_view expected) {
  throw Failure{fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end()};
}

// Example: -3 asked as u16 gives "invalid value: integer `-3`, expected u16". 70000 gets the same
// wording with its own number, while a string gets "invalid type".
template <class T>
T read_unsigned(const Node& n, std::string_view name) {
  if (n.kind() == Node::Kind::Negative) {
    throw Failure{fmt::format("invalid value: {}, expected {}", describe(n), name), n.end()};
  }
  if (n.kind() != Node::Kind::Unsigned) wrong_type(n, name);
  if (n.unsigned_value() > std::numeric_limits<T>::max()) {
    throw Failure{fmt::format("invalid value: {}, expected {}", describe(n), name), n.end()};
  }
  return static_cast<T>(n.unsigned_value());
}

std::uint16_t read_u16(const Node& n) { return read_unsigned<std::uint16_t>(n, "u16"); }
std::uint32_t read_u32(const Node& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
std::uint64_t read_u64(const Node& n) { return read_unsigned<std::uint64_t>(n, "u64"); }

std::string read_string(const Node& n) {
  if (n.kind() != Node::Kind::String) wrong_type(n, "a string");
  return n.text();
}

bool read_bool(const Node& n) {
  if (n.kind() != Node::Kind::Bool) wrong_type(n, "a boolean");
  return n.value.get<bool>();
}

template <class F>
auto read_sequence(const Node& n, F&& element) {
  if (n.kind() != Node::Kind::Array) wrong_type(n, "a sequence");
  // The element type is whatever the element reader returns. The first failing element aborts the
  // whole sequence.
  std::vector<decltype(element(n))> out;
  out.reserve(n.size());
  for (std::size_t i = 0; i < n.size(); ++i) out.push_back(element(n.item(i)));
  return out;
}

// An enumeration: its name as a string, or the one-key object form {"name": null}.
template <class E, std::size_t N>
E read_variant(const Node& n, std::string_view record, const std::array<std::pair<std::string_view, E>, N>& names) {
  // In the object form the error position moves to the end of the key, where an unknown name is
  // reported. Example: "bold" as a style gives "unknown variant `bold`, expected one of `normal`,
  // `italic`".
  std::string_view spelled;
  std::size_t at = n.end();
  if (n.kind() == Node::Kind::String) {
    spelled = n.text();
  } else if (n.kind() == Node::Kind::Object && n.size() == 1) {
    if (n.item(0).kind() != Node::Kind::Null) wrong_type(n.item(0), "unit variant");
    spelled = n.place.keys[0].first;
    at = n.place.keys[0].second;
  } else {
    wrong_type(n, record);
  }
  for (const auto& [name, value] : names) {
    if (name == spelled) return value;
  }
  std::string expected;
  for (const auto& [name, value] : names) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  throw Failure{fmt::format("unknown variant `{}`, expected one of {}", spelled, expected), at};
}

// kRoles serves both read_role and to_string, so a role reads and writes under the same names.
constexpr std::array<std::pair<std::string_view, FamilyRole>, 3> kRoles{
    {{"dialogue", FamilyRole::Dialogue}, {"narration", FamilyRole::Narration}, {"sfx", FamilyRole::Sfx}}};
constexpr std::array<std::pair<std::string_view, FaceStyle>, 2> kStyles{
    {{"normal", FaceStyle::Normal}, {"italic", FaceStyle::Italic}}};

FamilyRole read_role(const Node& n) { return read_variant(n, "enum FamilyRole", kRoles); }
FaceStyle read_style(const Node& n) { return read_variant(n, "enum FaceStyle", kStyles); }

// null means no range, and the field may also be left out. Anything else must be exactly two u16
// values, so [300, 700] and [700, 300] both pass.
std::optional<std::pair<std::uint16_t, std::uint16_t>> read_weight_range(const Node& n) {
  if (n.kind() == Node::Kind::Null) return std::nullopt;
  if (n.kind() != Node::Kind::Array) wrong_type(n, "a tuple of size 2");
  if (n.size() != 2) {
    throw Failure{fmt::format("invalid length {}, expected a tuple of size 2", n.size()), n.end()};
  }
  // Kept as written: the reader does not order the two.
  return std::pair{read_u16(n.item(0)), read_u16(n.item(1))};
}

// A record: an object with its fields by name (unknown ones skipped, each field at most once), or an
// array of all its fields in order. `fields` lists the names in order with a flag for required ones;
// `read_field(i, node)` stores field i.
template <std::size_t N, class F>
void read_record(const Node& n, std::string_view record, const std::array<std::pair<std::string_view, bool>, N>& fields,
                 F&& read_field) {
  // The array form must hold every field, optional ones included, in the order of fields.
  if (n.kind() == Node::Kind::Array) {
    if (n.size() != N) {
      throw Failure{fmt::format("invalid length {}, expected {} with {} elements", n.size(), record, N),
                    n.end()};
    }
    for (std::size_t i = 0; i < N; ++i) read_field(i, n.item(i));
    return;
  }
  if (n.kind() != Node::Kind::Object) wrong_type(n, record);
  // Unknown keys fall through the inner loop untouched, and optional fields never seen keep the
  // struct's defaults.
  std::array<bool, N> seen{};
  for (std::size_t k = 0; k < n.size(); ++k) {
    const auto& [name, key_end] = n.place.keys[k];
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].first != name) continue;
      if (seen[i]) throw Failure{fmt::format("duplicate field `{}`", name), key_end};
      seen[i] = true;
      read_field(i, n.item(k));
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    // Only the first missing required field in table order is reported, at the end of the object.
    if (!seen[i] && fields[i].second) throw Failure{fmt::format("missing field `{}`", fields[i].first), n.end()};
  }
}

// The index of each name in these tables is the case number in the matching reader's switch, and
// the order the array form expects. Reordering a table means reordering its switch.
constexpr std::array<std::pair<std::string_view, bool>, 7> kFaceFields{{{"file", true},
                                                                        {"weight", true},
                                                                        {"weight_range", false},
                                                                        {"style", true},
                                                                        {"bytes", true},
                                                                        {"sha256", true},
                                                                        {"bundled", false}}};
constexpr std::array<std::pair<std::string_view, bool>, 6> kFamilyFields{{{"family", true},
                                                                          {"role", true},
                                                                          {"languages", true},
                                                                          {"license", false},
                                                                          {"source", false},
                                                                          {"faces", true}}};
constexpr std::array<std::pair<std::string_view, bool>, 2> kSetFields{{{"v", true}, {"families", true}}};

SetFace read_face(const Node& n) {
  SetFace face;
  read_record(n, "struct SetFace", kFaceFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: face.file = read_string(v); break;
      case 1: face.weight = read_u16(v); break;
      case 2: face.weight_range = read_weight_range(v); break;
      case 3: face.style = read_style(v); break;
      case 4: face.bytes = read_u64(v); break;
      case 5: face.sha256 = read_string(v); break;
      // The default branch is index 6, bundled.
      default: face.bundled = read_bool(v); break;
    }
  });
  return face;
}

SetFamily read_family(const Node& n) {
  SetFamily family;
  read_record(n, "struct SetFamily", kFamilyFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: family.family = read_string(v); break;
      case 1: family.role = read_role(v); break;
      case 2: family.languages = read_sequence(v, read_string); break;
      case 3: family.license = read_string(v); break;
      case 4: family.source = read_string(v); break;
      // The default branch is index 5, faces.
      default: family.faces = read_sequence(v, read_face); break;
    }
  });
  return family;
}

FontSet read_set(const Node& n) {
  FontSet set;
  read_record(n, "struct FontSet", kSetFields, [&](std::size_t i, const Node& v) {
    if (i == 0) {
      set.v = read_u32(v);
    } else {
      set.families = read_sequence(v, read_family);
    }
  });
  return set;
}

bool lists_tag(const SetFamily& f, std::string_view tag) {
  return std::any_of(f.languages.begin(), f.languages.end(), [&](const std::string& l) { return tags_equal(l, tag); });
}

}  // namespace

// A value outside the table falls back to "dialogue".
std::string_view to_string(FamilyRole role) noexcept {
  for (const auto& [name, value] : kRoles) {
    if (value == role) return name;
  }
  return "dialogue";
}

// Any value other than Italic is written as normal.
std::string_view to_string(FaceStyle style) noexcept { return style == FaceStyle::Italic ? "italic" : "normal"; }

// The parse is bounded to kMaxDepth and fills places, which Node needs. Parser errors are rethrown
// as Failure so they get the same line and column treatment as reader errors.
Result<FontSet, Error> FontSet::read(std::string_view text) {
  try {
    JsonPlace places;
    wire::StrictJsonOptions options;
    options.max_depth = kMaxDepth;
    options.places = &places;
    auto tree = wire::parse_strict_json(text, options);
    if (!tree) {
      const wire::StrictJsonError& e = tree.error();
      switch (e.kind) {
        case wire::StrictJsonError::Kind::DuplicateKey:
          throw Failure{fmt::format("duplicate field `{}`", e.key), e.offset};
        case wire::StrictJsonError::Kind::TooDeep:
          throw Failure{"recursion limit exceeded", e.offset};
        case wire::StrictJsonError::Kind::Syntax:
          throw Failure{e.message, e.offset};
      }
    }
    return read_set(Node{*tree, places});
  } catch (const Failure& f) {
    const auto [line, column] = wire::line_column(text, f.at);
    // Every parser and reader error ends up as one message ending in its line and column.
    return unexpected(Error(fmt::format("{} at line {} column {}", f.what, line, column)));
  } catch (const std::exception& e) {
    // Allocation failures and the like; the parser itself reports through its error.
    return unexpected(Error(fmt::format("the font set could not be read: {}", e.what())));
  }
}

Result<FontSet, Error> FontSet::parse(std::string_view document, const IsCarriedFace& carried) {
  // A reading failure passes straight out, and only format version 1 is accepted.
  FontSet set = LURAFE_TRY(read(document));
  if (set.v != 1) return unexpected(Error(fmt::format("font set format {} is not known", set.v)));
  // Some dialogue family must list a tag equal to "en" by tags_equal.
  const bool english = std::any_of(set.families.begin(), set.families.end(), [](const SetFamily& f) {
    return f.role == FamilyRole::Dialogue && lists_tag(f, "en");
  });
  if (!english) return unexpected(Error("the font set has no dialogue face for English"));
  for (const SetFamily& family : set.families) {
    for (const SetFace& face : family.faces) {
      // Each bundled face must be confirmed by carried; with no callback, any bundled face fails
      // the set. The first such face is the one named.
      if (face.bundled && !(carried && carried(face.file))) {
        return unexpected(Error(fmt::format("{} is not a face this app carries", face.file)));
      }
    }
  }
  return set;
}

Result<FontSet, Error> FontSet::parse(std::span<const std::uint8_t> document, const IsCarriedFace& carried) {
  // The bytes are reinterpreted as text without a copy. The text overload does all the checking.
  return parse(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()), carried);
}

// ordered_json keeps insertion order, so fields come out in the order the reader's tables list
// them, and the output reads back in the object form. Optional fields are written every time, with
// weight_range as null when absent.
std::string FontSet::encode() const {
  using ordered = nlohmann::ordered_json;
  ordered out = ordered::object();
  out["v"] = v;
  ordered families_out = ordered::array();
  for (const SetFamily& f : families) {
    ordered fj = ordered::object();
    fj["family"] = f.family;
    fj["role"] = to_string(f.role);
    fj["languages"] = f.languages;
    fj["license"] = f.license;
    fj["source"] = f.source;
    ordered faces_out = ordered::array();
    for (const SetFace& face : f.faces) {
      ordered x = ordered::object();
      x["file"] = face.file;
      x["weight"] = face.weight;
      x["weight_range"] =
          face.weight_range ? ordered::array({face.weight_range->first, face.weight_range->second}) : ordered(nullptr);
      x["style"] = to_string(face.style);
      x["bytes"] = face.bytes;
      x["sha256"] = face.sha256;
      x["bundled"] = face.bundled;
      faces_out.push_back(std::move(x));
    }
    fj["faces"] = std::move(faces_out);
    families_out.push_back(std::move(fj));
  }
  out["families"] = std::move(families_out);
  // Texts of a read set are valid UTF-8; one built in code with broken bytes gets U+FFFD rather than a
  // throw in the middle of a save.
  return out.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// Returns the first dialogue family listing the tag, else the first one listing "en", else the
// same fixed name default_family_list gives. For a set that passed parse, the "en" step always
// finds a family.
std::string FontSet::dialogue_family_for(std::string_view tag) const {
  for (const SetFamily& f : families) {
    if (f.role == FamilyRole::Dialogue && lists_tag(f, tag)) return f.family;
  }
  for (const SetFamily& f : families) {
    if (f.role == FamilyRole::Dialogue && lists_tag(f, "en")) return f.family;
  }
  return "Playpen Sans";
}

// Starts with the dialogue family for the tag, using "en" when no tag is given. Then comes each
// other dialogue family with at least one bundled face, in set order, skipping names equal to one
// already listed.
std::vector<std::string> FontSet::fallback_families(std::optional<std::string_view> tag) const {
  std::vector<std::string> out{dialogue_family_for(tag.value_or("en"))};
  for (const SetFamily& f : families) {
    if (f.role != FamilyRole::Dialogue) continue;
    if (std::none_of(f.faces.begin(), f.faces.end(), [](const SetFace& face) { return face.bundled; })) continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& n) { return family_names_equal(n, f.family); }))
      continue;
    out.push_back(f.family);
  }
  return out;
}

// Returns the first family in set order whose name equals name by family_names_equal, or null when
// there is none.
const SetFamily* find_by_name(const FontSet& set, std::string_view name) {
  for (const SetFamily& f : set.families) {
    if (family_names_equal(f.family, name)) return &f;
  }
  return nullptr;
}

std::vector<std::string> default_family_list() { return {"Playpen Sans"}; }

}  // namespace lurafe::fonts
