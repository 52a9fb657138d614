// Pages of ZIP/CBZ and RAR volumes: which members are pages, read in the archive's order, named by
// their full member path, then put in natural order of those names.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "import/entry.h"
#include "import/progress.h"
#include "import/selection.h"

namespace lurafe::import {

// The page test shared by both readers: not a directory, a file name that is valid text, not starting
// with "._", not desktop.ini / thumbs.db / .ds_store, no __macosx component (ASCII case ignored), and
// an image extension. `/` and `\` both separate components.
bool is_page_member(std::string_view name, bool directory);

// ZIP/CBZ, read through the central directory, members in its order. A member that cannot be opened
// (an encrypted one, say) fails the volume before the page test.
Result<std::vector<ImportEntry>, Error> read_zip(const std::filesystem::path& path, ProgressTracker* tracker,
                                                 ChoiceBudget* budget = nullptr);

// RAR 4 and 5. Pages are counted when accepted, before they are decompressed; other members are skipped
// without being decompressed.
Result<std::vector<ImportEntry>, Error> read_rar(const std::filesystem::path& path, ProgressTracker* tracker,
                                                 ChoiceBudget* budget = nullptr);

// The RAR reader's per-member choice: a sink for a page (counted now), none for a member to skip.
struct RarSink {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
std::optional<RarSink> choose_rar_entry(std::string_view name, bool directory, ProgressTracker* tracker);
// The sink's completion: the member joins the archive's list.
void collect_rar_entry(RarSink sink, std::vector<ImportEntry>& list);

// Sorts entries in natural order of their names (stable).
void sort_entries(std::vector<ImportEntry>& entries);

}  // namespace lurafe::import
