// Thumbnails: an encoded image scaled to fit a square box and encoded as lossy WebP, made on the
// compute pool.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/task.h"

namespace lurafe::output {

// The size that fits w × h within box × box with the aspect kept: ratio = min(box / w, box / h), each
// side rounded to the nearest pixel and at least 1 (small images are enlarged).
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// The work of the job, on the calling thread: decode (format from the content), fit, WebP at quality 80.
Result<std::vector<std::uint8_t>, Error> make_thumbnail(const Bytes& encoded, std::uint32_t box);

// One compute-pool job, awaited by the caller. Failures: "failed to decode source image" (the decoder's
// error as cause), "source image is empty".
runtime::Task<Result<std::vector<std::uint8_t>, Error>> spawn_thumbnail_job(Bytes encoded, std::uint32_t box);

}  // namespace lurafe::output
