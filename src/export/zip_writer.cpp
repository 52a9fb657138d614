/*
 * Writes an uncompressed ZIP archive through a sink in one forward pass. add() emits each entry's
 * header and bytes at once and keeps its name, CRC, size and offset. finish() then writes the
 * central directory from those records and the end record. ZIP64 fields are used only where a
 * size, an offset or the entry count passes the 32-bit or 16-bit fields. Every entry carries the
 * one DosTime given at construction. After finish() both calls are refused.
 */
#include "export/zip_writer.h"

#include <zlib.h>

#include <limits>

namespace lurafe::output {
namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 45u;
// The Unix mode sits in the high 16 bits of the external attributes.
constexpr std::uint32_t kRegularFile644 = 0100644u << 16;

// Little-endian, low byte first, as every ZIP field is written.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // zlib's crc32 takes a uInt length, so the input is fed in pieces of at most 1 GiB. Empty
    // input gives zlib's initial value.
    const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    crc = ::crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

DosTime DosTime::from_unix_utc(std::time_t t) {
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return {};
  const int year = tm.tm_year + 1900;
  // The year is stored as year − 1980 in 7 bits, so only 1980–2107 fit; any other year, or a
  // failed conversion, gives the default DosTime.
  if (year < 1980 || year > 2107) return {};
  DosTime d;
  // For example, 2000-01-02 10:30:45 gives time = 10<<11 | 30<<5 | 22 = 21462 and date = 20<<9 |
  // 1<<5 | 2 = 10274; seconds are kept only to 2 s.
  d.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  d.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

StoredZipWriter::StoredZipWriter(ZipSink sink, DosTime time) : sink_(std::move(sink)), time_(time) {}

Result<void, Error> StoredZipWriter::emit(std::span<const std::uint8_t> bytes) {
  if (auto r = sink_(bytes); !r) return r;
  // offset_ advances only on success, so it is the position of the next byte written, which each
  // entry's offset and the directory's start rely on.
  offset_ += bytes.size();
  return {};
}

Result<void, Error> StoredZipWriter::emit(const std::vector<std::uint8_t>& bytes) {
  return emit(std::span<const std::uint8_t>(bytes));
}

Result<void, Error> StoredZipWriter::add(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (finished_) return unexpected(Error("the archive is already finished"));
  // The name's length must fit its 16-bit field.
  if (name.empty() || name.size() > 0xFFFF) return unexpected(Error("an archive entry name must have 1 to 65535 bytes"));
  Entry e{std::string(name), crc32_of(bytes), bytes.size(), offset_};
  // Sizes are known before the header, so no data descriptor is needed; an entry of 4 GiB or more carries
  // both sizes in its ZIP64 field.
  const bool big = e.size >= kMax32;
  std::vector<std::uint8_t> h;
  h.reserve(30 + name.size() + 20);
  // The header is 30 fixed bytes, then the name, then a 20-byte extra field when big: tag, length
  // 16, and both 64-bit sizes.
  put32(h, 0x04034b50);
  put16(h, big ? 45 : 20);
  put16(h, is_ascii(name) ? 0 : kFlagUtf8);
  put16(h, 0);  // stored
  put16(h, time_.time);
  put16(h, time_.date);
  put32(h, e.crc);
  put32(h, big ? kMax32 : static_cast<std::uint32_t>(e.size));
  put32(h, big ? kMax32 : static_cast<std::uint32_t>(e.size));
  put16(h, static_cast<std::uint32_t>(name.size()));
  put16(h, big ? 20 : 0);
  h.insert(h.end(), name.begin(), name.end());
  if (big) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, e.size);
    put64(h, e.size);
  }
  if (auto r = emit(h); !r) return r;
  if (auto r = emit(bytes); !r) return r;
  entries_.push_back(std::move(e));
  return {};
}

Result<void, Error> StoredZipWriter::finish() {
  if (finished_) return unexpected(Error("the archive is already finished"));
  // Set before any write, so a finish that fails partway still refuses a second one.
  finished_ = true;
  const std::uint64_t cd_start = offset_;
  std::vector<std::uint8_t> cd;
  for (const Entry& e : entries_) {
    const bool big_size = e.size >= kMax32;
    const bool big_offset = e.offset >= kMax32;
    std::vector<std::uint8_t> extra;
    if (big_size || big_offset) {
      put16(extra, 0x0001);
      // The length is 16, 8 or 24, matching which 64-bit values follow.
      put16(extra, (big_size ? 16 : 0) + (big_offset ? 8 : 0));
      if (big_size) {
        put64(extra, e.size);
        put64(extra, e.size);
      }
      if (big_offset) put64(extra, e.offset);
    }
    put32(cd, 0x02014b50);
    put16(cd, kMadeByUnix);
    put16(cd, extra.empty() ? 20 : 45);
    put16(cd, is_ascii(e.name) ? 0 : kFlagUtf8);
    put16(cd, 0);
    put16(cd, time_.time);
    put16(cd, time_.date);
    put32(cd, e.crc);
    put32(cd, big_size ? kMax32 : static_cast<std::uint32_t>(e.size));
    put32(cd, big_size ? kMax32 : static_cast<std::uint32_t>(e.size));
    put16(cd, static_cast<std::uint32_t>(e.name.size()));
    put16(cd, static_cast<std::uint32_t>(extra.size()));
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, kRegularFile644);
    put32(cd, big_offset ? kMax32 : static_cast<std::uint32_t>(e.offset));
    cd.insert(cd.end(), e.name.begin(), e.name.end());
    cd.insert(cd.end(), extra.begin(), extra.end());
    // The directory goes out in pieces so a large archive never holds it twice.
    if (cd.size() >= (1u << 20)) {
      if (auto r = emit(cd); !r) return r;
      cd.clear();
    }
  }
  if (auto r = emit(cd); !r) return r;
  cd.clear();
  const std::uint64_t cd_size = offset_ - cd_start;
  const std::uint64_t count = entries_.size();
  // 0xFFFF entries or more also take ZIP64, because 0xFFFF itself is the marker in the 16-bit
  // count.
  const bool zip64 = count >= 0xFFFF || cd_size >= kMax32 || cd_start >= kMax32;
  std::vector<std::uint8_t> end;
  if (zip64) {
    const std::uint64_t record = offset_;
    put32(end, 0x06064b50);
    // 44 counts the record's bytes after this size field: two version fields, two disk numbers,
    // two counts, the size and the start.
    put64(end, 44);
    put16(end, kMadeByUnix);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_start);
    put32(end, 0x07064b50);  // locator
    put32(end, 0);
    // The locator points back at the ZIP64 record, which starts at the offset saved in record.
    put64(end, record);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  put16(end, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(end, zip64 ? kMax32 : static_cast<std::uint32_t>(cd_size));
  put32(end, zip64 ? kMax32 : static_cast<std::uint32_t>(cd_start));
  put16(end, 0);
  return emit(end);
}

}  // namespace lurafe::output
