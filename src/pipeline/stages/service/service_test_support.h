// Test support of the service-backed steps: an installed service context over a fresh local stand-in
// (signed in, waits on a fast clock, the stand-in detector models), a one-page scene, and the
// reference scripts run with Debian's Python.
#pragma once

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/clock.h"
#include "cloud/context.h"
#include "cloud/standin_support.h"
#include "pipeline/stages/service/registration.h"
#include "pipeline/stages/test_support.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"
#include "scene/components/component_ops.h"

namespace lurafe::pipeline::stages::service::testing {

using nlohmann::json;
using stages::testing::eid;

inline std::filesystem::path source_dir() { return LURAFE_SOURCE_DIR; }
inline std::filesystem::path detector_model() { return std::filesystem::path(LURAFE_BINARY_DIR) / "models" / "detector.onnx"; }

// The stdout of `/usr/bin/python3 <script> <args...>` with `input` on its stdin; fails the test on a
// non-zero exit.
inline std::string run_python(const std::filesystem::path& script, const std::string& input,
                              const std::vector<std::string>& args = {}) {
  const std::filesystem::path in = std::filesystem::temp_directory_path() /
                                   ("lurafe-ref-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::ofstream(in, std::ios::binary) << input;
  std::string cmd = "/usr/bin/python3 '" + script.string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " < '" + in.string() + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  std::filesystem::remove(in);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// The stdout of a shell command.
inline std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The requests of the log whose path starts with `path`.
inline std::vector<json> requests_to(const json& log, std::string_view path) {
  std::vector<json> out;
  for (const auto& e : log)
    if (e["path"].get<std::string>().starts_with(path)) out.push_back(e);
  return out;
}

// A service context installed for the test's life, over its own stand-in.
class Service {
 public:
  explicit Service(std::vector<std::string> standin_args = {}, bool signed_in = true)
      : standin(std::move(standin_args)) {
    cloud::GatewayOptions o;
    o.base_address = standin.url();
    o.clock = clock;
    auto g = cloud::Gateway::create("1.0.21", std::move(o));
    EXPECT_TRUE(g);
    if (signed_in) g->set_token(SecretString(standin.issue_token()));
    context = std::make_shared<cloud::LurafeContext>(std::move(*g), detector_model());
    cloud::LurafeContext::uninstall_for_tests();
    EXPECT_TRUE(cloud::LurafeContext::install(context));
  }
  ~Service() { cloud::LurafeContext::uninstall_for_tests(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::testing::run(rt, std::move(task), std::chrono::seconds(120));
  }
  json log() const { return standin.log(); }
  // Replies for one route (see the stand-in's script route).
  void script(const std::string& route, const json& replies) const { standin.script(route, replies); }
  void sign_out() {
    auto out = [](cloud::LurafeContext* c) -> runtime::Task<void> {
      auto gw = co_await c->runtime.write();
      gw->clear_token();
    };
    run(out(context.get()));
  }

  runtime::Runtime rt{{.worker_threads = 2}};
  cloud::testing::StandIn standin;
  std::shared_ptr<cloud::ScaledClock> clock = std::make_shared<cloud::ScaledClock>(1000.0);
  std::shared_ptr<cloud::LurafeContext> context;
};

inline Image shared(page::DecodedImage image) { return std::make_shared<const page::DecodedImage>(std::move(image)); }

// A grey page with a dark square (its pixels depend on the seed, so pages hash apart).
inline page::Gray8 grey_page(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
  page::Gray8 g(w, h, 230);
  for (std::uint32_t y = h / 4; y < h / 2; ++y)
    for (std::uint32_t x = w / 4; x < w / 2; ++x) g.at(x, y) = static_cast<std::uint8_t>((x * 7 + y * 3 + seed) % 90);
  return g;
}

// Adds a region of the kind with a rectangle geometry under the page, by the reader or, with a stamp,
// a producer.
inline EntityId add_region(stages::testing::SceneFixture& scene, std::string_view kind, double x, double y, double w,
                           double h, const std::optional<ProducerStamp>& stamp = std::nullopt) {
  EntityId id;
  scene::SceneEdit e = stamp ? scene.snapshot()->edit_generated(stamp->generation) : scene.snapshot()->edit();
  id = *e.create_entity(scene.page, scene::SiblingPosition::end());
  scene::Geometry g = scene::Geometry::rectangle(x, y, w, h);
  EXPECT_TRUE(e.write_stamped<scene::kinds::Geometry>(id, g));
  EXPECT_TRUE(e.write_stamped<scene::kinds::Region>(
      id, scene::Region{scene::Origin::user(), scene::RegionKind::unchecked(std::string(kind)), std::nullopt}));
  scene.commit(std::move(e));
  return id;
}

inline void block_page(stages::testing::SceneFixture& scene) {
  scene.user_edit([&](scene::SceneEdit& e) {
    EXPECT_TRUE(scene::write_page_blocked(e, scene.page, scene::ContentBlocked{"violence", true}));
  });
}

}  // namespace lurafe::pipeline::stages::service::testing
