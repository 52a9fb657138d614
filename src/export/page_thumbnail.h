// The thumbnail of one page of a scene: its imported source image, never the translation or an edit.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "session/scene_session.h"

namespace lurafe::output {

// The page must be an entity of the snapshot (the scene's not-found error otherwise) with a "source"
// asset ("page {id} has no source image"); its blob is read on the blocking pool and thumbnailed on the
// compute pool. Scene and storage failures come back unchanged.
runtime::Task<Result<std::vector<std::uint8_t>, Error>> page_thumbnail(session::SnapshotPtr snapshot,
                                                                       record::EntityId page, std::uint32_t box);

}  // namespace lurafe::output
