// Putting encoded pages on disk: one chosen file, numbered files in a chosen folder, or one stored CBZ
// archive of numbered PNG entries. Every file is written whole or not at all (see AtomicFileWriter).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "export/names.h"

namespace lurafe::output {

struct PageFilesInput {
  std::filesystem::path path;               // the chosen file (one page, or Cbz) or folder
  std::vector<std::vector<std::uint8_t>> files;  // encoded pages in page-list order
  std::vector<std::string> stems;           // page file stems, same order
  std::optional<std::string> single_page_stem;
  std::string extension;                    // "png" or "psd"
  ExportFormat format = ExportFormat::Png;
  std::time_t now = 0;                      // archive entry time, UTC
};

Result<void, Error> write_page_files(const PageFilesInput& input);

// One file written through an unnamed temporary and published under its name.
Result<void, Error> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace lurafe::output
