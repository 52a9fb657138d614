// A ZIP archive whose entries are stored as they are (no compression): one local header and the bytes per
// entry, then the central directory. Entries, offsets or a count past the classic fields' range get ZIP64
// records instead of wrapped values. Non-ASCII names are marked UTF-8 (flag bit 11).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::output {

using ZipSink = std::function<Result<void, Error>(std::span<const std::uint8_t>)>;

// MS-DOS date and time of a moment in UTC; 1980-01-01 00:00 where the moment cannot be represented.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;
  static DosTime from_unix_utc(std::time_t t);
};

class StoredZipWriter {
 public:
  StoredZipWriter(ZipSink sink, DosTime time);

  // One entry: a regular file with mode 100644 holding the bytes unchanged.
  Result<void, Error> add(std::string_view name, std::span<const std::uint8_t> bytes);
  // Writes the central directory and the end records. Nothing may be added afterwards.
  Result<void, Error> finish();

  std::uint64_t bytes_written() const noexcept { return offset_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  Result<void, Error> emit(const std::vector<std::uint8_t>& bytes);
  Result<void, Error> emit(std::span<const std::uint8_t> bytes);

  ZipSink sink_;
  DosTime time_;
  std::vector<Entry> entries_;
  std::uint64_t offset_ = 0;
  bool finished_ = false;
};

}  // namespace lurafe::output
