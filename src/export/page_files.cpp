#include "export/page_files.h"

#include "base/atomic_file.h"
#include "export/zip_writer.h"

namespace lurafe::output {

Result<void, Error> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = LURAFE_TRY(AtomicFileWriter::create(path));
  LURAFE_TRY(file.write(bytes));
  return file.commit();
}

Result<void, Error> write_page_files(const PageFilesInput& in) {
  const std::size_t count = std::min(in.files.size(), in.stems.size());
  if (in.format == ExportFormat::Cbz) {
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
    return write_whole_file(in.path, in.files.front());
  }
  for (std::size_t i = 0; i < count; ++i)
    LURAFE_TRY(write_whole_file(in.path / numbered_page_file_name(i + 1, in.files.size(), in.stems[i], in.extension),
                                in.files[i]));
  return {};
}

}  // namespace lurafe::output
