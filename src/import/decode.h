// Decoding a chosen volume: every source read (on the blocking pool: files are read, never mapped) and
// its pages probed for their size (on the compute pool), sources in natural order of their file names,
// pages of one source in that source's order. Pixels stay encoded.
#pragma once

#include <atomic>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "import/entry.h"
#include "import/progress.h"
#include "import/selection.h"
#include "codec/codec.h"
#include "runtime/task.h"
#include "session/edit_helpers.h"

namespace lurafe::import {

// One page of the chosen volume as kept until a project is made.
using PendingImage = session::DecodedImage;

session::ImageFormat to_image_format(codec::Format format) noexcept;

// The entry's format from its first bytes (never its name) and its size from the header alone.
Result<PendingImage, Error> probe_image(const std::filesystem::path& source, ImportEntry entry);

// One source, read and probed in turn on the calling thread (tests and tools).
Result<std::vector<PendingImage>, Error> decode_source(const std::filesystem::path& source, ProgressTracker* tracker,
                                                       ChoiceBudget* budget = nullptr);

// The whole volume: sorts the sources, reads them in parallel on the blocking pool, renders and probes
// them in parallel on the compute pool, and joins the pages in source order. The first source (in that
// order) that fails fails the volume. Without a tracker nothing is counted. Setting `stop` (alive until
// the task ends) ends the work early: no further source is read and no further PDF page rendered, and
// the volume fails.
runtime::Task<Result<std::vector<PendingImage>, Error>> decode_volume(std::vector<std::filesystem::path> sources,
                                                                     ProgressTracker* tracker,
                                                                     const std::atomic<bool>* stop = nullptr);

}  // namespace lurafe::import
