// Decodes arbitrary bytes as one of the scene's payload records (chosen by the first byte), validates
// what decodes, and checks that encoding is stable: decode(encode(v)) encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "scene/stored/layers.h"
#include "scene/stored/records.h"
#include "scene/stored/stored_component.h"

namespace {

using lurafe::record::RecordReader;
using lurafe::record::RecordWriter;

// Serialises a value into a fresh buffer through its encode method.
template <class T>
std::vector<std::uint8_t> encode(const T& v) {
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  v.encode(w);
  return out;
}

// For a decode failure, only the error text is built, which exercises error formatting. A decoded
// value is validated and re-encoded, and its bytes must decode again, re-encode identically and be
// consumed completely, or the process aborts.
template <class T, class Validate>
void check(std::span<const std::uint8_t> input, Validate&& validate) {
  RecordReader r(input);
  auto v = T::decode(r);
  if (!v) {
    (void)v.error().message();
    (void)v.error().debug();
    return;
  }
  // The validation result is only formatted; a failing check does not skip the round-trip check.
  auto checked = validate(*v);
  if (!checked) (void)checked.error().message();
  const auto bytes = encode(*v);
  RecordReader again(bytes);
  auto v2 = T::decode(again);
  if (!v2 || encode(*v2) != bytes || !again.at_end()) std::abort();
}

template <class T>
void check_plain(std::span<const std::uint8_t> input) {
  // For types whose validate takes no arguments.
  check<T>(input, [](const T& v) { return v.validate(); });
}

template <class T>
void check_unvalidated(std::span<const std::uint8_t> input) {
  // These types are only round-tripped, with a success result standing in for a check.
  check<T>(input, [](const T&) { return lurafe::scene::SceneResult<void>(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::scene;
  if (size == 0) return 0;
  // The first byte selects the record type and is not part of the payload.
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // Reports every entity or blob as present, so reference lookups never fail validation.
  auto any = [](const auto&) { return true; };
  switch (data[0] % 18) {
    case 0: check<Origin>(input, [](const Origin& o) { return o.validate(); }); break;
    case 1: check_plain<TextRecord>(input); break;
    case 2: check_unvalidated<TextRole>(input); break;
    case 3: check_plain<Group>(input); break;
    case 4: check_unvalidated<Region>(input); break;
    case 5: check_unvalidated<OcrAnalysis>(input); break;
    case 6: check<Assets>(input, [&](const Assets& a) { return a.validate(any); }); break;
    case 7: check_plain<Page>(input); break;
    case 8: check_plain<Project>(input); break;
    case 9: check_plain<Geometry>(input); break;
    case 10: check_plain<Visibility>(input); break;
    case 11: check<Relation>(input, [&](const Relation& rel) { return rel.validate(any); }); break;
    case 12: check_plain<TextLayout>(input); break;
    case 13: check_plain<Typography>(input); break;
    case 14: check_plain<RasterLayer>(input); break;
    case 15: check_plain<LanguageTag>(input); break;
    case 16: check_unvalidated<StoredComponentEntry>(input); break;
    case 17: check_unvalidated<AssetMetadata>(input); break;
  }
  return 0;
}
