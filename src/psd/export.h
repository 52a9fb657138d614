// One page of a PSD export: its document built from the rendered page and encoded into the bytes of a
// PSD file on the compute pool. Nothing here touches the file system.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "export/page_render.h"
#include "psd/document.h"
#include "psd/error.h"
#include "runtime/task.h"
#include "session/scene_session.h"

namespace lurafe::psd {

inline constexpr std::string_view kExportTarget = "lurafe_psd::export";

// Runs inside the information-level span "export_page".
runtime::Task<Result<std::vector<std::uint8_t>, PsdError>> export_page(session::SnapshotPtr snapshot,
                                                                       output::RenderedPagePtr page,
                                                                       PsdLayerOptions options);

}  // namespace lurafe::psd
