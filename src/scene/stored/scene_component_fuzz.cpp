// Reads arbitrary bytes as the payload of one of the 31 component kinds (chosen by the first byte,
// the schema by the second) through the typed read with its checks, then checks the record is
// canonical: decode(encode(v)) encodes to the same bytes and consumes all of them.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>
#include <vector>

#include "scene/stored/typed_cache.h"

namespace {

using namespace lurafe::scene;

class AnyReference final : public ReferenceContext {
 public:
  bool has_entity(const EntityId&) const override { return true; }
  bool has_blob(const BlobId& b) const override { return b.bytes()[0] % 2 == 0; }
};

template <class T>
std::vector<std::uint8_t> encode(const T& v) {
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  v.encode(w);
  return out;
}

template <class K>
void check(std::uint32_t schema, std::span<const std::uint8_t> payload) {
  using T = typename K::Value;
  RecordReader r(payload);
  auto v = T::decode(r);
  if (!v) {
    (void)v.error().message();
    return;
  }
  const auto bytes = encode(*v);
  RecordReader again(bytes);
  auto v2 = T::decode(again);
  if (!v2 || encode(*v2) != bytes || !again.at_end()) std::abort();

  // The typed read: schema gate, validation and reference check; the cell is filled only on success,
  // and a second read agrees with the first.
  AnyReference ctx;
  auto c = StoredComponent::create(schema, std::vector<std::uint8_t>(payload.begin(), payload.end()), {},
                                   K::blobs(*v));
  if (!c) return;
  auto first = decoded<K>(*c, ctx);
  auto second = decoded<K>(*c, ctx);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    (void)first.error().message();
    return;
  }
  if (encode(*first) != encode(*second) || encode(*first) != bytes) std::abort();
  // A valid value builds a stored form with its written schema.
  auto built = build<K>(*first, ctx);
  if (!built || built->schema() != K::kWritten) std::abort();
}

using AllKinds = std::tuple<
    kinds::Project, kinds::ProjectModel, kinds::ProjectContext, kinds::TranslationOrder, kinds::ReadingDirection,
    kinds::TranslatorNotes, kinds::Webtoon, kinds::Page, kinds::OverAllowance, kinds::ContentBlocked,
    kinds::NotPlaced, kinds::Segmented, kinds::CheckOrder, kinds::FromScript, kinds::RasterLayer, kinds::Visibility,
    kinds::EntityOrigin, kinds::Group, kinds::Assets, kinds::TextSource, kinds::TextTranslation, kinds::TextRole,
    kinds::TextContent, kinds::TextGroup, kinds::Typography, kinds::TextLayout, kinds::Geometry, kinds::Region,
    kinds::OcrAnalysis, kinds::DetectionAnalysis, kinds::ToRetouch>;

template <std::size_t... I>
void dispatch(std::size_t which, std::uint32_t schema, std::span<const std::uint8_t> payload,
              std::index_sequence<I...>) {
  ((which == I ? check<std::tuple_element_t<I, AllKinds>>(schema, payload) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t n = std::tuple_size_v<AllKinds>;
  const std::uint32_t schema = data[1] % 4;
  dispatch(data[0] % n, schema, std::span<const std::uint8_t>(data + 2, size - 2), std::make_index_sequence<n>{});
  return 0;
}
