// The shelf's hot paths: listing 200 projects that all have current summaries (none is opened), next to
// the bare file reads such a listing cannot avoid (a ratio of our overhead); and the page summaries of
// a 500-page project, as the page list asks for them on every refresh.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library/page_summary.h"
#include "library/shelf.h"
#include "runtime/runtime.h"
#include "scene/stored/typed_cache.h"
#include "session_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;

// 200 closed projects with current summaries.
class Library {
 public:
  // Writes `projects` folders named "Volume N.lurafe" into the scratch library. All of them share
  // the same Stats: 120 pages, 60 done, target "en", one "en" edition of 60, and 2^28 bytes (256
  // MiB). Each folder gets its own number, 1,700,000,000,000 + i.
  explicit Library(int projects) {
    shelf::Stats st;
    st.pages = 120;
    st.done = 60;
    st.target_lang = "en";
    st.editions = {{"en", 60}};
    st.bytes = 1 << 28;
    for (int i = 0; i < projects; ++i)
      bench::write_shelf_folder(scratch_ / ("Volume " + std::to_string(i) + ".lurafe"), st, 1'700'000'000'000u + i);
  }
  const fs::path& root() const { return scratch_.root(); }

 private:
  // Members are initialised before the constructor body runs, so the scratch library already
  // exists when the loop above writes into it.
  bench::ScratchLibrary scratch_{"lurafe-shelf-bench"};
};

// The 200 folders are written before the loop, so only the listings themselves are timed.
void BM_ListProjects200(benchmark::State& state) {
  Library lib(200);
  runtime::Runtime rt;
  int opened = 0;
  // The reader counts its calls and always fails. The listing is expected to answer from the
  // summaries alone, so any call is reported once, after the loop.
  shelf::ProjectReader never = [&](fs::path, std::string, fs::path) -> runtime::Task<Result<shelf::Stats, Error>> {
    ++opened;
    co_return unexpected(Error("not expected"));
  };
  for (auto _ : state) {
    auto r = rt.block_on(shelf::list_projects(lib.root(), std::nullopt, never));
    // A listing that fails or returns any count other than 200 marks the run as failed.
    if (!r || r->size() != 200) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(r);
  }
  // Checked once after every iteration has run, because the counter adds up across all of them.
  if (opened != 0) state.SkipWithError("a project was opened");
}
BENCHMARK(BM_ListProjects200)->Unit(benchmark::kMillisecond);

// The floor: listing the folder, two stats and one read of summary.json per project, nothing parsed.
void BM_ListProjects200RawReads(benchmark::State& state) {
  // Set-up stays outside the timed loop here too, so the two listings are timed on equal terms.
  Library lib(200);
  for (auto _ : state) {
    std::size_t bytes = 0;
    // Every entry under the root is treated as a project folder. The results of the two stat calls
    // are not used; only the calls are timed.
    for (const auto& e : fs::directory_iterator(lib.root())) {
      struct stat st{};
      ::stat((e.path() / "state-a.luf").c_str(), &st);
      ::stat((e.path() / "state-b.luf").c_str(), &st);
      std::ifstream in(e.path() / "summary.json", std::ios::binary);
      // Reads the whole summary into a string and keeps its length, so DoNotOptimize has a value
      // that depends on every read.
      bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ListProjects200RawReads)->Unit(benchmark::kMillisecond);

// Answers yes for every entity and blob, so no reference check made through this context fails
// while the fixture is built.
class AcceptAll final : public scene::ReferenceContext {
 public:
  bool has_entity(const scene::EntityId&) const override { return true; }
  bool has_blob(const scene::BlobId&) const override { return true; }
};

template <class K>
scene::StoredComponent stored(const typename K::Value& v) {
  // Builds the stored form of `v` as kind K against AcceptAll and unwraps the result.
  return *scene::build<K>(v, AcceptAll{});
}

// 500 pages, each with its artwork, a text group of 8 translated lines and their texts.
scene::SceneSnapshot big_project() {
  using namespace scene;
  SceneState s = SceneState::empty(DocumentId::generate());
  // One origin component is built once and put on every entity through with_origin.
  const auto origin = stored<kinds::EntityOrigin>(EntityOrigin{Origin::user()});
  auto with_origin = [&](ComponentList l) {
    l.put(keys::key(keys::kEntityOrigin), origin);
    return l;
  };
  // A single blob is registered, and every page's "source" asset points to it. The blob set
  // therefore stays one entry long whatever the page count.
  auto blobs = std::make_shared<MemoryBlobSet>();
  Digest32 d{};
  const BlobId art(d);
  blobs->insert(art);
  Assets assets;
  assets.entries["source"] = Asset{Origin::user(), art, "image/png", {}};
  for (int p = 0; p < 500; ++p) {
    const EntityId page = EntityId::generate();
    ComponentList pl;
    pl.put(keys::key(keys::kPage), stored<kinds::Page>(Page{"p" + std::to_string(p), 1000, 1500}));
    pl.put(keys::key(keys::kAssets), stored<kinds::Assets>(assets));
    (void)s.insert_page(page, s.page_count(), with_origin(std::move(pl)));
    ComponentList gl;
    gl.put(keys::key(keys::kGroup), stored<kinds::Group>(Group{Origin::user(), "Text"}));
    gl.put(keys::key(keys::kTextGroup), stored<kinds::TextGroup>(TextGroup{LanguageTag{"en"}}));
    const EntityId group = EntityId::generate();
    (void)s.insert_entity(page, group, page, 0, with_origin(std::move(gl)));
    for (int i = 0; i < 8; ++i) {
      ComponentList tl;
      tl.put(keys::key(keys::kTextContent), stored<kinds::TextContent>(TextContent{Origin::user()}));
      tl.put(keys::key(keys::kTextSource), stored<kinds::TextSource>(TextRecord{"こんにちは", Origin::user(), std::nullopt}));
      const EntityId text = EntityId::generate();
      (void)s.insert_entity(page, text, page, s.children(page)->size(), with_origin(std::move(tl)));
      ComponentList ll;
      ll.put(keys::key(keys::kLayerText), stored<kinds::TextLayout>(TextLayout{}));
      ll.put(keys::key(keys::kTextTranslation), stored<kinds::TextTranslation>(TextRecord{"Hello", Origin::user(), std::nullopt}));
      const EntityId layer = EntityId::generate();
      (void)s.insert_entity(page, layer, group, static_cast<std::size_t>(i), with_origin(std::move(ll)));
      (void)s.insert_relation(RelationId::generate(),
                              Relation{Origin::user(), RelationKind::unchecked(std::string(relation_kinds::kPresents)), layer, text});
    }
  }
  BlobSnapshot b;
  b.document = s.document();
  b.revision = s.revision();
  b.blobs = blobs;
  return *SceneSnapshot::create(std::make_shared<const SceneState>(std::move(s)), std::move(b));
}

void BM_PageSummaries500(benchmark::State& state) {
  // The project is built once, outside the loop, so only the summaries are timed.
  const scene::SceneSnapshot snapshot = big_project();
  for (auto _ : state) {
    std::size_t translated = 0;
    for (const auto& page : snapshot.state().page_order()) {
      auto s = project::PageSummary::build(snapshot, page, "en");
      if (!s) {
        state.SkipWithError("summary failed");
        return;
      }
      translated += s->translated;
    }
    // Across 500 pages the "en" translated counts must add up to exactly 500; any other total
    // marks the run as failed.
    if (translated != 500) state.SkipWithError("unexpected summaries");
  }
  // Items are iterations × 500 pages, so the reported rate is in pages per second.
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_PageSummaries500)->Unit(benchmark::kMillisecond);

}  // namespace
