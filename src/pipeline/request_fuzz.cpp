// The `process` arguments come from the page: any bytes must decode to a request or a reason, and a
// request that decodes must resolve against a scene to pages and entities or to a refusal, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/request.h"
#include "pipeline/scope.h"
#include "scene/test_support.h"
#include "wire/args.h"

namespace {

using namespace lurafe;

// Two pages; the first holds a line with a child and a region linked to it.
const scene::SceneSnapshot& fixture() {
  static const scene::SceneSnapshot snapshot = [] {
    using namespace scene::testing;
    scene::SceneState s = scene::SceneState::empty(record::DocumentId(eid(999).bytes()));
    (void)s.insert_page(eid(1), 0, page_list("1"));
    (void)s.insert_page(eid(2), 1, page_list("2"));
    (void)s.insert_entity(eid(1), eid(10), eid(1), 0, with_origin());
    (void)s.insert_entity(eid(1), eid(11), eid(10), 0, with_origin());
    (void)s.insert_entity(eid(2), eid(20), eid(2), 0, with_origin());
    (void)s.insert_relation(rid(1), rel(std::string(scene::relation_kinds::kRecognizedFrom), eid(10), eid(20)));
    return snapshot_of(std::move(s));
  }();
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  wire::CallArgs args("process", body);
  auto scope = args.required<pipeline::Scope>("scope");
  auto operation = args.required<pipeline::Operation>("operation");
  if (operation) (void)pipeline::operation_stages(*operation);
  if (scope && operation) {
    auto r = pipeline::resolve_scope(*scope, *operation, nullptr, fixture());
    if (r) {
      const auto& resolved = *r->scope;
      for (const auto& page : *resolved.pages)
        for (int id : {1, 2, 10, 11, 20})
          (void)pipeline::covers(fixture(), page, resolved.entities.get(), resolved.region, scene::testing::eid(id));
    } else {
      (void)r.error().display_alternate();
    }
  }
  return 0;
}
