// 200 two-step translate calls through the gateway against the local stand-in (20 ms latency per
// request, reader's limit 5, account limit 3, a 100 KB page), beside curl making the same 400
// requests with --parallel --parallel-max 3. Reported: calls per second, p50 and p99 of a call, the
// peak of calls in flight at the service, connections opened per 100 calls, and the ratio of the
// elapsed times (ours / curl's; curl's two process starts are inside its time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "bench_process.h"
#include "cloud/pages.h"
#include "cloud/results.h"
#include "cloud/standin_support.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"

namespace {

using namespace lurafe;
using namespace lurafe::cloud;
using runtime::Task;

// Each call makes two requests (the ticket, then the upload), which is why curl is given 400
// requests. With 200 sorted latencies, p50 is index 100 and p99 is index 198.
constexpr int kCalls = 200;

// Every call carries the same five lines and the same PNG, so the request body matches the
// request.json that curl uploads.
TranslateCall make_call(const std::string& page, const Bytes& png) {
  TranslateCall call;
  call.page_id = page;
  call.model = "standard";
  call.source_lang = "ja";
  call.target_lang = "en";
  // Line N gets the id "N" and the text "line N". The last two fields are left empty.
  for (int i = 1; i <= 5; ++i) call.request.lines.push_back({std::to_string(i), "line " + std::to_string(i), {}, {}});
  call.page_png = png;
  return call;
}

// The task that takes the shared counter to zero opens the gate, and the bench thread waits on
// that gate. The decrement is atomic because the tasks finish on any of the runtime's workers, and
// exactly one of them must see zero.
template <class F>
Task<void> run_one(F& one, int i, std::atomic<int>& left, runtime::Gate& done) {
  co_await one(i);
  if (--left == 0) done.open();
}

// The wait is wrapped in a Task so that block_on can wait on it.
Task<void> wait_gate(runtime::Gate& gate) { co_await gate.wait(); }

void BM_TranslateCalls200_Ratio(benchmark::State& state) {
  cloud::testing::StandIn standin({"--latency-ms", "20"});
  runtime::Runtime rt({.worker_threads = 3});
  auto created = Gateway::create("bench", {.base_address = standin.url()});
  if (!created) {
    state.SkipWithError("gateway");
    return;
  }
  Gateway g = std::move(*created);
  const std::string token = standin.issue_token();
  g.set_token(SecretString(token));
  g.set_limit_of(5);
  // The service-side limit of 3 is below the reader's limit of 5, so peak_in_flight is expected to
  // stay at 3 or below.
  g.limiter()->set_server_limit(3);
  standin.account({{"credits", 1e9}});
  const std::string jpeg = cloud::testing::fake_jpeg(700, 700);
  // One segmentation call, made up front, yields the page id that every translate call names. If
  // it fails, the case is skipped.
  auto seg = rt.block_on(post_segment(g, Bytes::copy_of(jpeg), "image/jpeg", sha256_hex(Bytes::copy_of(jpeg)), "ja",
                                      SegmentModel{}));
  if (!seg) {
    state.SkipWithError(seg.error().message().c_str());
    return;
  }
  const std::string page = seg->charge.page_id;
  const Bytes png = Bytes::copy_of(cloud::testing::fake_png(700, 700, 100'000));

  for (auto _ : state) {
    // The service statistics are cleared at the start of each iteration, so peak_in_flight covers
    // only this iteration's calls.
    standin.control("DELETE", "/_standin/stats");
    const std::uint64_t connects0 = g.connections_opened();
    // Slot i is written only by call i, so the tasks never write the same element.
    std::vector<double> latencies(kCalls);
    int failures = 0;
    auto one = [&](int i) -> Task<void> {
      auto t0 = std::chrono::steady_clock::now();
      auto r = co_await translate_page_lines(g, make_call(page, png));
      latencies[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r) ++failures;
    };
    runtime::Gate done;
    std::atomic<int> left{kCalls};
    auto t0 = std::chrono::steady_clock::now();
    // All 200 calls are spawned at once. The gateway's limits, not this loop, bound how many run
    // together.
    for (int i = 0; i < kCalls; ++i) rt.spawn(run_one(one, i, left, done));
    rt.block_on(wait_gate(done));
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto stats = standin.stats();
    // The latencies are sorted so that percentiles can be read by index.
    std::sort(latencies.begin(), latencies.end());

    // curl: the same first steps, then the same uploads, three at a time. The account limit is lifted
    // for it, since its tickets stay open between the two runs.
    standin.account({{"concurrency", nullptr}});
    test::TempDir dir("lurafe-bench-curl");
    // The body, request and page are each written once, and the configs point at these files, so
    // all 200 transfers read the same bytes.
    const std::string body = translate_body(page, "standard", Scope::Page, "ja", "en", 5, 0, false);
    const std::string request = wire::encode_translate_request(make_call(page, png).request);
    std::ofstream(dir.path() / "body.json") << body;
    std::ofstream(dir.path() / "request.json") << request;
    std::ofstream(dir.path() / "page.png", std::ios::binary) << png.as_string_view();
    std::ofstream first(dir.path() / "first.cfg");
    for (int i = 0; i < kCalls; ++i) {
      first << "url = \"" << g.url("/api/v1/translate") << "\"\n"
            << "header = \"Authorization: Bearer " << token << "\"\n"
            << "header = \"Content-Type: application/json\"\n"
            << "data-binary = \"@" << (dir.path() / "body.json").string() << "\"\n"
            << "write-out = \"\\n\"\n";
      // In a curl config, "next" starts a new transfer's options. Leaving it out after the last
      // block avoids an empty extra transfer.
      if (i + 1 < kCalls) first << "next\n";
    }
    first.close();
    // curl's clock spans both processes and the ticket parsing between them, so both process
    // starts count against curl.
    auto c0 = std::chrono::steady_clock::now();
    auto tickets = bench::run_process({"curl", "-s", "--parallel", "--parallel-max", "3", "-K", (dir.path() / "first.cfg").string()});
    std::ofstream second(dir.path() / "second.cfg");
    // The replies of parallel transfers may share a line: take each object as it stands.
    int uploads = 0;
    // Each object is taken from a '{' to the next '}'. A slice that does not parse as a ticket is
    // skipped and not counted as an upload.
    for (std::size_t pos = 0; (pos = tickets.out.find('{', pos)) != std::string::npos;) {
      const std::size_t end = tickets.out.find('}', pos);
      if (end == std::string::npos) break;
      auto t = parse_call_ticket_json(std::string_view(tickets.out).substr(pos, end + 1 - pos));
      pos = end + 1;
      if (!t) continue;
      if (uploads++ > 0) second << "next\n";
      second << "url = \"" << t->ticket.url << "\"\n"
             << "header = \"Authorization: Bearer " << t->ticket.ticket << "\"\n"
             << "form = \"request=<" << (dir.path() / "request.json").string() << "\"\n"
             << "form = \"page=@" << (dir.path() / "page.png").string() << ";type=image/png\"\n"
             << "output = \"/dev/null\"\n";
    }
    second.close();
    auto uploaded = bench::run_process({"curl", "-s", "--parallel", "--parallel-max", "3", "-K", (dir.path() / "second.cfg").string()});
    const double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    // The account limit is put back to 3 for the next iteration's gateway run.
    standin.account({{"concurrency", 3}});

    state.counters["calls_per_s"] = kCalls / ours;
    state.counters["p50_ms"] = latencies[kCalls / 2];
    // For 200 calls, this index is 200 * 99 / 100 = 198.
    state.counters["p99_ms"] = latencies[kCalls * 99 / 100];
    state.counters["peak_in_flight"] = stats["peak_in_flight"].get<double>();
    state.counters["connections_per_100"] =
        100.0 * static_cast<double>(g.connections_opened() - connects0) / kCalls;
    state.counters["failures"] = failures;
    state.counters["curl_calls_per_s"] = uploads / theirs;
    // The counter is 1 only when both curl processes succeeded and all 200 tickets led to an
    // upload.
    state.counters["curl_ok"] = tickets.ok && uploaded.ok && uploads == kCalls;
    state.counters["curl_uploads"] = uploads;
    state.counters["ratio_ours_to_curl"] = ours / theirs;
  }
}

BENCHMARK(BM_TranslateCalls200_Ratio)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
