/*
 * Writes encoded pages by one of three paths chosen from format and single_page_stem. Cbz streams
 * numbered PNG entries through one StoredZipWriter into one AtomicFileWriter; a single page goes
 * to write_whole_file; anything else becomes numbered files in the folder in.path, filled in
 * parallel through a PageFileSet and named at its commit. Only the first min(files, stems) pages
 * are written, but numbering width follows files.size().
 */
#include "export/page_files.h"

#include <oneapi/tbb/parallel_for.h>

#include <mutex>
#include <optional>

#include "base/atomic_file.h"
#include "export/page_file_set.h"
#include "export/zip_writer.h"

namespace lurafe::output {
namespace fs = std::filesystem;

Result<void, Error> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Any failure returns before commit, and the writer is dropped unpublished.
  auto file = LURAFE_TRY(AtomicFileWriter::create(path));
  LURAFE_TRY(file.write(bytes));
  return file.commit();
}

Result<void, Error> write_page_files(const PageFilesInput& in) {
  const std::size_t count = std::min(in.files.size(), in.stems.size());
  if (in.format == ExportFormat::Cbz) {
    // A bare name such as "book.cbz" is refused.
    if (in.path.parent_path().empty()) return unexpected(Error("archive path has no parent"));
    auto file = LURAFE_TRY(AtomicFileWriter::create(in.path));
    StoredZipWriter zip([&](std::span<const std::uint8_t> b) { return file.write(b); },
                        DosTime::from_unix_utc(in.now));
    for (std::size_t i = 0; i < count; ++i)
      LURAFE_TRY(zip.add(numbered_page_file_name(i + 1, in.files.size(), in.stems[i], "png"), in.files[i]));
    LURAFE_TRY(zip.finish());
    return file.commit();
  }
  if (in.single_page_stem) {
    if (in.files.empty()) return unexpected(Error("the page was not rendered"));
    // in.path is the file itself here; stems are not used.
    return write_whole_file(in.path, in.files.front());
  }
  // Numbered files: written and flushed side by side, then named together, so a failure leaves none of
  // them and the flushes of many pages overlap.
  std::vector<fs::path> targets;
  for (std::size_t i = 0; i < count; ++i)
    targets.push_back(in.path / numbered_page_file_name(i + 1, in.files.size(), in.stems[i], in.extension));
  PageFileSet files(std::move(targets));
  std::mutex mutex;
  std::optional<Error> failed;
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    {
      std::lock_guard lock(mutex);
      // After the first failure, later iterations skip their put.
      if (failed) return;
    }
    auto put = files.put(i, in.files[i]);
    std::lock_guard lock(mutex);
    // Only the first error is kept; on failure commit is never reached, so the dropped PageFileSet
    // names none of the files.
    if (!put && !failed) failed = std::move(put).error();
  });
  if (failed) return unexpected(std::move(*failed));
  return files.commit();
}

}  // namespace lurafe::output
