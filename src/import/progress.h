// The import's progress: the shared tracker and the helpers that take an optional one.
#pragma once

#include "wire/progress.h"

namespace lurafe::import {

// Reports are the interface's progress record: the volume's label, pages done, pages found so far, and
// `writing` (never set during an import).
using wire::TaskProgress;
using wire::ProgressTracker;

// Helpers that take the optional tracker.
inline void add_total(ProgressTracker* t, std::uint64_t n) {
  if (t) t->add_total(n);
}
inline void add_done(ProgressTracker* t, std::uint64_t n) {
  if (t) t->add_done(n);
}

}  // namespace lurafe::import
