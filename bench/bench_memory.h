// Peak resident memory of one benchmark case, not of the whole process so far.
//
// Linux keeps the high-water mark of the resident set in /proc/self/status (VmHWM); writing "5" to
// /proc/self/clear_refs resets it to the current resident size. A case resets the mark before it starts and
// reads it when it ends, so an earlier, larger case does not show up in a later one's figure.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

namespace lurafe::bench {

// Kilobytes from a "Name:   1234 kB" line of /proc/self/status, or -1 when the line is missing.
inline long status_kib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, len, name) == 0 && line.size() > len && line[len] == ':') {
      return std::stol(line.substr(len + 1));
    }
  }
  return -1;
}

inline long resident_kib() { return status_kib("VmRSS"); }

// Resets the high-water mark to the current resident size; false where the kernel refuses.
inline bool reset_peak_memory() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

inline long peak_kib() { return status_kib("VmHWM"); }

// Scope of one case: resets the mark on construction and, on report(), sets the counters
// "peak_MiB" (the case's peak resident size) and "grown_MiB" (peak minus the resident size at the start).
class PeakMemory {
 public:
  PeakMemory() {
    reset_peak_memory();
    start_kib_ = resident_kib();
  }
  void report(benchmark::State& state) const {
    const long peak = peak_kib();
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["grown_MiB"] = static_cast<double>(peak - start_kib_) / 1024.0;
  }

 private:
  long start_kib_ = 0;
};

}  // namespace lurafe::bench
