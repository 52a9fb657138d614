// A benchmark's reference run as a process of its own: fork to reaped exit, timed, with the standard
// output it wrote and the peak resident size it reached.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lurafe::bench {

struct ProcessRun {
  bool ok = false;  // exited with 0
  double seconds = 0;
  double peak_mib = 0;
  std::string out;
};

inline ProcessRun run_process(const std::vector<std::string>& args) {
  ProcessRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return run;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs our program and the reference once each, taking turns in which goes first (`turn` flips on every
// call) so that neither always meets the other's leftovers in the caches.
struct RunPair {
  ProcessRun ours, ref;
};
inline RunPair run_in_turn(const std::vector<std::string>& ours_cmd, const std::vector<std::string>& ref_cmd,
                           bool& turn) {
  RunPair r;
  if ((turn = !turn)) {
    r.ours = run_process(ours_cmd);
    r.ref = run_process(ref_cmd);
  } else {
    r.ref = run_process(ref_cmd);
    r.ours = run_process(ours_cmd);
  }
  return r;
}

// Times our program and ImageMagick's `convert` as whole processes, in alternating order, keeping the
// best of each and of `convert`'s bare start-up (`start_cmd`); the case's time is ours. Every run is
// checked; a failed one skips the case. Sets ours_ms, convert_ms, convert_start_ms and vs_convert.
inline void time_against_convert(benchmark::State& state, const std::vector<std::string>& ours_cmd,
                                 const std::vector<std::string>& ref_cmd, const std::vector<std::string>& start_cmd,
                                 const std::function<bool(const ProcessRun&)>& ours_ok,
                                 const std::function<bool(const ProcessRun&)>& ref_ok) {
  double best_ours = 1e9, best_ref = 1e9, best_start = 1e9;
  bool turn = false;
  for (auto _ : state) {
    auto [ours, ref] = run_in_turn(ours_cmd, ref_cmd, turn);
    if (!ours_ok(ours) || !ref_ok(ref)) {
      state.SkipWithError("a run failed");
      break;
    }
    best_start = std::min(best_start, run_process(start_cmd).seconds);
    best_ours = std::min(best_ours, ours.seconds);
    best_ref = std::min(best_ref, ref.seconds);
    state.SetIterationTime(ours.seconds);
  }
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["convert_ms"] = best_ref * 1e3;
  state.counters["convert_start_ms"] = best_start * 1e3;
  state.counters["vs_convert"] = best_ours / best_ref;
}

}  // namespace lurafe::bench
