// Encoding and decoding large payload records: a geometry of 10^5 points and an OCR analysis of 10^4
// quadrilaterals, in bytes per second, plus the full typed read (decode, checks, reference
// comparison) without the cache. A plain copy of the same bytes is the baseline to read ratios against.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "scene/stored/typed_cache.h"

namespace {

using namespace lurafe::scene;

// Reference context that answers no to every entity and blob lookup, so any reference check in a
// typed read finds nothing present.
class NoReferences final : public ReferenceContext {
 public:
  bool has_entity(const EntityId&) const override { return false; }
  bool has_blob(const BlobId&) const override { return false; }
};

// 100,000 points; x grows by 0.5 per point while y cycles through 977 values in steps of 1.25, so
// the polygon is not one repeated point.
Geometry big_geometry() {
  Geometry g{Origin::generated(Generation{producers::detection(), std::nullopt, 0.9f}), {}};
  g.polygon.reserve(100'000);
  for (int i = 0; i < 100'000; ++i) g.polygon.push_back({i * 0.5, (i % 977) * 1.25});
  return g;
}

// 10,000 unit squares on a grid 100 wide: x = i % 100 and y = i / 100.0, so i = 250 gives a square
// at (50, 2.5).
OcrAnalysis big_ocr() {
  OcrAnalysis o{Origin::generated(Generation{producers::ocr(), std::nullopt, std::nullopt}),
                TextDirection::Vertical, 0.8f, {}};
  o.quads.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    const double x = i % 100, y = i / 100.0;
    o.quads.push_back({Point{x, y}, Point{x + 1, y}, Point{x + 1, y + 1}, Point{x, y + 1}});
  }
  return o;
}

template <class T>
std::vector<std::uint8_t> encode(const T& v) {
  std::vector<std::uint8_t> out;
  RecordWriter w(out);
  v.encode(w);
  return out;
}

template <class T>
void encode_bench(benchmark::State& state, const T& value) {
  // The size is taken from one encode before the loop, so the timed loop only encodes, and
  // throughput is iterations times that size.
  const std::size_t size = encode(value).size();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    // clear keeps the capacity, so later iterations encode without growing the buffer.
    out.clear();
    RecordWriter w(out);
    value.encode(w);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <class T>
void decode_bench(benchmark::State& state, const T& value) {
  const std::vector<std::uint8_t> bytes = encode(value);
  for (auto _ : state) {
    RecordReader r(bytes);
    auto v = T::decode(r);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <class K>
void typed_read_bench(benchmark::State& state, const typename K::Value& value) {
  const std::vector<std::uint8_t> bytes = encode(value);
  // The component is created once outside the loop with K::kWritten as its first argument; the
  // dereference assumes creation succeeds.
  const StoredComponent c = *StoredComponent::create(K::kWritten, bytes);
  NoReferences ctx;
  for (auto _ : state) {
    // decode_fresh runs on every iteration against the same component, so each pass measures the
    // uncached typed read.
    auto v = detail::decode_fresh<K>(c, ctx);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void copy_bench(benchmark::State& state, std::size_t size) {
  // The source is filled with 7s and has exactly the encoded size, so the copy moves as many bytes
  // as the codec benchmarks report.
  const std::vector<std::uint8_t> src(size, 7);
  std::vector<std::uint8_t> dst(size);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_GeometryEncode(benchmark::State& s) { encode_bench(s, big_geometry()); }
void BM_GeometryDecode(benchmark::State& s) { decode_bench(s, big_geometry()); }
void BM_GeometryTypedRead(benchmark::State& s) { typed_read_bench<kinds::Geometry>(s, big_geometry()); }
// The size comes from a fresh encode of the same value, matching the byte count used by the encode
// and decode benchmarks.
void BM_GeometryCopyBaseline(benchmark::State& s) { copy_bench(s, encode(big_geometry()).size()); }
void BM_OcrEncode(benchmark::State& s) { encode_bench(s, big_ocr()); }
void BM_OcrDecode(benchmark::State& s) { decode_bench(s, big_ocr()); }
void BM_OcrTypedRead(benchmark::State& s) { typed_read_bench<kinds::OcrAnalysis>(s, big_ocr()); }
void BM_OcrCopyBaseline(benchmark::State& s) { copy_bench(s, encode(big_ocr()).size()); }

BENCHMARK(BM_GeometryEncode);
BENCHMARK(BM_GeometryDecode);
BENCHMARK(BM_GeometryTypedRead);
BENCHMARK(BM_GeometryCopyBaseline);
BENCHMARK(BM_OcrEncode);
BENCHMARK(BM_OcrDecode);
BENCHMARK(BM_OcrTypedRead);
BENCHMARK(BM_OcrCopyBaseline);

}  // namespace
