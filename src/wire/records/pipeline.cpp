/*
 * Decodes what a processing job covers and runs. A Scope comes either as an object holding `scope`
 * and `value` keys, or as a two-element array [tag, content]. In both forms `scope_tag` turns the
 * tag into a position in `kScopeNames`, and `scope_content` builds the matching variant from the
 * content. An Operation's tag is found by `decode_tag` under "operation", and its content comes
 * from the "stage" or "stages" key, or from the second array element.
 */
#include "wire/records/pipeline.h"

#include <fmt/format.h>

namespace lurafe::wire {

namespace {

// The order matches the alternatives of `Scope`, and `scope_content` switches on these positions:
// 0 project, 1 pages, 2 region, 3 entities.
constexpr std::string_view kScopeNames[] = {"project", "pages", "region", "entities"};
// Positions used by `Decoder<Operation>`: 0 full, 1 through, 2 only, 3 stages.
constexpr std::string_view kOperationNames[] = {"full", "through", "only", "stages"};
constexpr std::string_view kScopeExpected = "adjacently tagged enum Scope";

// A null `content` means no value key or element was given at all. The default branch handles only
// tag 2 (region), since `scope_tag` returns positions below four.
Result<Scope, Reason> scope_content(std::size_t tag, const Json* content) {
  switch (tag) {
    case 0:
      if (content != nullptr && !content->is_null()) return unexpected(invalid_type(*content, "unit variant Scope::Project"));
      return Scope{ScopeProject{}};
    case 1:
    case 3: {
      if (content == nullptr) return unexpected(missing_field("value"));
      // Pages and entities share the list decoding and differ only in the alternative they build.
      auto ids = LURAFE_TRY(Decoder<std::vector<record::EntityId>>::decode(*content));
      if (tag == 1) return Scope{ScopePages{std::move(ids)}};
      return Scope{ScopeEntities{std::move(ids)}};
    }
    default: {
      if (content == nullptr) return unexpected(missing_field("value"));
      // The region's content is an object only, unlike records elsewhere.
      if (!content->is_object()) return unexpected(invalid_type(*content, "struct variant Scope::Region"));
      static constexpr std::string_view kFields[] = {"page", "bounds"};
      const RecordReader r = LURAFE_TRY(RecordReader::open(*content, "Region", kFields));
      ScopeRegion region;
      region.page = LURAFE_TRY(r.required<record::EntityId>(0));
      region.bounds = LURAFE_TRY(r.required<Bounds>(1));
      LURAFE_TRY(r.finish());
      return Scope{std::move(region)};
    }
  }
}

// The comparison is exact, so "Pages" is refused with `unknown_variant`, which lists the four
// accepted names.
Result<std::size_t, Reason> scope_tag(const Json& t) {
  if (!t.is_string()) return unexpected(invalid_type(t, "variant identifier"));
  const auto& s = t.get_ref<const std::string&>();
  for (std::size_t i = 0; i < std::size(kScopeNames); ++i)
    if (s == kScopeNames[i]) return i;
  return unexpected(unknown_variant(s, kScopeNames));
}

}  // namespace

Result<Stage, Reason> Decoder<Stage>::decode(const Json& v) {
  const std::size_t i = LURAFE_TRY(decode_variant(v, kStageNames));
  return static_cast<Stage>(i);
}

Result<Bounds, Reason> Decoder<Bounds>::decode(const Json& v) {
  static constexpr std::string_view kFields[] = {"x", "y", "width", "height"};
  const RecordReader r = LURAFE_TRY(RecordReader::open(v, "Bounds", kFields));
  Bounds b;
  b.x = LURAFE_TRY(r.required<double>(0));
  b.y = LURAFE_TRY(r.required<double>(1));
  b.width = LURAFE_TRY(r.required<double>(2));
  b.height = LURAFE_TRY(r.required<double>(3));
  LURAFE_TRY(r.finish());
  return b;
}

Result<Scope, Reason> Decoder<Scope>::decode(const Json& v) {
  // In the object form the two keys may come in any order and other keys are ignored:
  // {"value":["a"],"scope":"pages"} gives ScopePages with one id.
  if (v.is_object()) {
    // The content is held undecoded until the tag is known, wherever the two stand.
    const Json* tag = nullptr;
    const Json* content = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "scope")
        tag = &it.value();
      else if (it.key() == "value")
        content = &it.value();
    }
    if (tag == nullptr) return unexpected(missing_field("scope"));
    const std::size_t t = LURAFE_TRY(scope_tag(*tag));
    return scope_content(t, content);
  }
  if (v.is_array()) {
    // The array form always needs two elements, so ["project"] is refused even though project
    // takes no content; ["project", null] is accepted.
    if (v.size() < 2) return unexpected(invalid_length(v.size(), kScopeExpected));
    const std::size_t t = LURAFE_TRY(scope_tag(v[0]));
    // The content is decoded before the length is checked, so a three-element array with bad
    // content reports the content error.
    Scope s = LURAFE_TRY(scope_content(t, &v[1]));
    if (v.size() > 2) return unexpected(invalid_length(v.size(), "fewer elements in array"));
    return s;
  }
  return unexpected(invalid_type(v, kScopeExpected));
}

Result<Operation, Reason> Decoder<Operation>::decode(const Json& v) {
  // Tag 0 needs nothing more. The stages variant reads its list under "stages", and through and
  // only read one stage under "stage".
  const std::size_t tag = LURAFE_TRY(decode_tag(v, "operation", kOperationNames));
  if (tag == 0) return Operation{OperationFull{}};
  const std::string_view key = tag == 3 ? "stages" : "stage";
  const Json* field = nullptr;
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end()) field = &*it;
  } else {
    // In the array form the content is the second element, and more than two elements are refused.
    if (v.size() > 2) return unexpected(invalid_length(v.size(), "fewer elements in array"));
    if (v.size() >= 2) field = &v[1];
  }
  // A missing content is reported by form: a one-element array gets a length error, and an object
  // gets `missing_field` naming "stage" or "stages".
  if (field == nullptr) {
    if (v.is_array()) return unexpected(invalid_length(v.size(), fmt::format("tuple variant with 2 elements")));
    return unexpected(missing_field(key));
  }
  // {"operation":"stages","stages":["ocr","translation"]} gives OperationStages with those two
  // stages in order.
  if (tag == 3) return Operation{OperationStages{LURAFE_TRY(Decoder<std::vector<Stage>>::decode(*field))}};
  const Stage stage = LURAFE_TRY(Decoder<Stage>::decode(*field));
  if (tag == 1) return Operation{OperationThrough{stage}};
  return Operation{OperationOnly{stage}};
}

}  // namespace lurafe::wire
