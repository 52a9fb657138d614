/*
 * Tests the export pieces: the naming rules for page stems, numbered names, export names and slice
 * names; the stored ZIP writer, checked with external readers and a Python script that reports
 * each entry as JSON; and the PDF writer, checked with command-line PDF tools and by reading its
 * bytes. Archives go through AtomicFileWriter, so a failed write must leave any existing file
 * untouched and no temporary file behind.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <ctime>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/test_support.h"
#include "codec/export_jpeg.h"
#include "export/names.h"
#include "export/pdf.h"
#include "export/zip_writer.h"

namespace lurafe::output {
namespace {

namespace fs = std::filesystem;

// The cases show the order of the steps: edge spaces and trailing dots go first, then the
// extension is cut at the last dot. So "..x" keeps ".", "vol.1/page" loses everything after its
// dot (slash included), and an empty result becomes "page".
TEST(ExportNames, StemsFollowTheLabelRulesAndAlwaysMakeAFileName) {
  // A 4096-byte label checks the 255-byte cap on stems.
  const std::string long_label(4096, 'x');
  struct Case {
    std::string label, stem;
  } cases[] = {
      {"001.jpg", "001"},
      {"scan.old.final.webp", "scan.old.final"},
      {"chapter 1...", "chapter 1"},
      {".png", "page"},
      {"a:b?.jpg", "a_b_"},
      {"cover", "cover"},
      {"....", "page"},
      {"   ", "page"},
      {"", "page"},
      {"a\\b/c.png", "a_b_c"},
      {"vol.1/page", "vol"},
      {"  x .png  ", "x "},
      {"..x", "."},
      {"a/..", "a_"},
      {std::string("ctl\x01\x1f\x7f" "a.png"), "ctl___a"},
      {std::string("bad\xff\xfe.png"), "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE9\xA0\x81 1.png", "\xE9\xA0\x81 1"},
      {long_label + ".png", std::string(255, 'x')},
  };
  // The label is cut to 40 bytes only in the failure message.
  for (const auto& c : cases) EXPECT_EQ(page_file_stem(c.label), c.stem) << c.label.substr(0, 40);
  // A cut never splits a character.
  std::string cjk;
  // 100 copies of a three-byte sequence make 300 bytes. The cap of 255 falls on a boundary (85 ×
  // 3); with a leading "a" the cut moves back to 253 bytes (1 + 84 × 3) rather than split a
  // sequence.
  for (int i = 0; i < 100; ++i) cjk += "\xE9\xA0\x81";
  const std::string stem = page_file_stem(cjk);
  EXPECT_EQ(stem.size(), 255u);
  EXPECT_EQ(page_file_stem(cjk + "x").size(), 255u);
  EXPECT_EQ(page_file_stem("a" + cjk).size(), 253u);
}

TEST(ExportNames, NumberingSuggestionsLanguagesAndLabels) {
  // The number is padded to the digit count of the total, with at least four digits: a total of 12
  // gives 0007, 12000 gives 00007 and 10000 gives five digits.
  EXPECT_EQ(numbered_page_file_name(7, 12, "001", "png"), "0007_001.png");
  EXPECT_EQ(numbered_page_file_name(7, 12000, "001", "png"), "00007_001.png");
  EXPECT_EQ(numbered_page_file_name(9999, 9999, "a", "psd"), "9999_a.psd");
  EXPECT_EQ(numbered_page_file_name(1, 10000, "a", "psd"), "00001_a.psd");
  // The whole name, number and extension included, stays at 255 bytes when the label is long.
  EXPECT_EQ(numbered_page_file_name(1, 1, std::string(255, 'y'), "png").size(), 255u);

  EXPECT_EQ(export_name("Vol", "ko"), "Vol \u00B7 한국어");
  // en-GB gives English, es-419 has a name of its own, and the upper-case ZH-HANS gives English.
  EXPECT_EQ(language_display_name("en-GB"), "English");
  EXPECT_EQ(language_display_name("es-419"), "Español (Latinoamérica)");
  EXPECT_EQ(language_display_name("ZH-HANS"), "English");

  const std::string ex = export_name("Vol", "fr");
  // A single-image format keeps the page's own name, an archive puts the export name in front, and
  // a PDF with no page gets only the export name, with the same character replacement as stems.
  EXPECT_EQ(suggested_file_name(std::string("001"), ExportFormat::Png, ex, "png"), "001.png");
  EXPECT_EQ(suggested_file_name(std::string("001"), ExportFormat::Cbz, ex, "cbz"), "Vol · Français - 001.cbz");
  EXPECT_EQ(suggested_file_name(std::nullopt, ExportFormat::Pdf, ex, "pdf"), "Vol · Français.pdf");
  EXPECT_EQ(suggested_file_name(std::nullopt, ExportFormat::Pdf, "a/b\x01", "pdf"), "a_b_.pdf");

  // Progress shows the last path component, ignoring a trailing slash; the root stays "/" and
  // invalid bytes become the replacement character.
  EXPECT_EQ(progress_label("/home/u/out/Vol.cbz"), "Vol.cbz");
  EXPECT_EQ(progress_label("/home/u/out/"), "out");
  EXPECT_EQ(progress_label("/"), "/");
  EXPECT_EQ(progress_label(std::string("/tmp/\xff.pdf")), "\xEF\xBF\xBD.pdf");

  // Every format survives a round trip through its name, and names are matched case-sensitively,
  // so "PNG" is refused.
  for (auto f : {ExportFormat::Png, ExportFormat::Psd, ExportFormat::Cbz, ExportFormat::Pdf, ExportFormat::LongImage,
                 ExportFormat::Slices})
    EXPECT_EQ(export_format_from_name(export_format_name(f)), f);
  EXPECT_EQ(export_format_name(ExportFormat::LongImage), "long_image");
  EXPECT_FALSE(export_format_from_name("PNG"));
}

TEST(ExportNames, SliceNamesStayInTheFolderAndNeverOverwriteEachOther) {
  // One namer serves the whole run. A repeated stem gets " (2)" and then " (3)", path parts are
  // dropped so names stay in the folder, and a name with nothing left becomes slice-N, where N
  // counts the calls so far (7 for the seventh).
  SliceNamer namer;
  const std::pair<const char*, const char*> cases[] = {
      {"ep1.jpg", "ep1.png"},       {"ep1.webp", "ep1 (2).png"}, {"ep1", "ep1 (3).png"},
      {"a.b.jpg", "a.b.png"},       {"../../etc/x.jpg", "x.png"}, {"dir\\y.gif", "y.png"},
      {"", "slice-7.png"},          {".", "slice-8.png"},         {"..", "slice-9.png"},
      {"dir/", "slice-10.png"},     {".hidden", ".hidden.png"},   {"c\x01:d.jpg", "c__d.png"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(namer.next(in), want) << in;
}

// Bytes fixed by the seed, so archive contents and digests repeat from run to run.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// The digest comes from the same Python hash the checker script uses, so both sides compare as hex
// text.
std::string blake2_128(const std::vector<std::uint8_t>& data) {
  // Same digest as the checker's hashlib.blake2b(digest_size=16) is not in OpenSSL's EVP; compare by a second
  // run of the checker on the bytes instead.
  test::TempDir dir;
  test::write_all(dir.path() / "b", data);
  return test::run(fmt::format("/usr/bin/python3 -c \"import hashlib,sys; "
                               "print(hashlib.blake2b(open('{}','rb').read(), digest_size=16).hexdigest(), end='')\"",
                               (dir.path() / "b").string()));
}

// Any failure from add or finish returns before commit, so the target path is replaced only when
// the whole archive was written.
Result<void, Error> write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries,
                              DosTime time) {
  auto file = AtomicFileWriter::create(path);
  if (!file) return unexpected(file.error());
  StoredZipWriter zip([&](std::span<const std::uint8_t> b) { return file->write(b); }, time);
  for (const auto& [name, bytes] : entries)
    if (auto r = zip.add(name, bytes); !r) return r;
  if (auto r = zip.finish(); !r) return r;
  return file->commit();
}

// The checker script prints a JSON report of the archive, which the tests index by field.
nlohmann::json read_zip(const fs::path& path) {
  const std::string script = std::string(LURAFE_SOURCE_DIR) + "/testdata/export/check_zip.py";
  return nlohmann::json::parse(test::run(fmt::format("/usr/bin/python3 {} '{}'", script, path.string())));
}

TEST(StoredZip, ReadersSeeStoredRegularFilesWithTheirBytesNamesAndTime) {
  test::TempDir dir;
  const fs::path path = dir.path() / "Vol.cbz";
  // One entry over 64 KiB, one whose name has bytes above 0x7F and one empty entry; only entry 1
  // needs the UTF-8 flag.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries = {
      {"0001_001.png", random_bytes(70000, 1)},
      {"0002_\xED\x95\x9C\xEA\xB5\xAD.png", random_bytes(10, 2)},
      {"0003_empty.png", {}},
  };
  // 2024-02-29 13:45:58 UTC
  const DosTime time = DosTime::from_unix_utc(1709214358);
  ASSERT_TRUE(write_zip(path, entries, time));
  int status = 0;
  // unzip -t exits with 0 only when every entry tests good.
  const std::string listing = test::run("unzip -t '" + path.string() + "'", &status);
  EXPECT_EQ(status, 0) << listing;
  const auto z = read_zip(path);
  EXPECT_TRUE(z["testzip"].is_null());
  EXPECT_FALSE(z["zip64"].get<bool>());
  ASSERT_EQ(z["entries"].size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = z["entries"][i];
    EXPECT_EQ(e["name"], entries[i].first);
    EXPECT_EQ(e["method"], 0);
    // 0o100644 marks a regular file with permission bits 644.
    EXPECT_EQ(e["mode"], "0o100644");
    EXPECT_EQ(e["utf8"].get<bool>(), i == 1);
    EXPECT_EQ(e["digest"], blake2_128(entries[i].second));
    EXPECT_EQ(e["date"], nlohmann::json::parse("[2024, 2, 29, 13, 45, 58]"));
  }
  // Stored: the archive is the entries plus headers.
  EXPECT_LT(fs::file_size(path), 70010u + 400u);
}

TEST(StoredZip, TimesOutsideTheDosRangeAndManyEntriesGetTheirFallbacks) {
  const DosTime early = DosTime::from_unix_utc(0);
  // Unix time 0 lies before the DOS range, so the date falls back to year offset 0, month 1, day
  // 1, packed as (1 << 5) | 1 with time 0. A time past the range gets the same date.
  EXPECT_EQ(early.date, (1 << 5) | 1);
  EXPECT_EQ(early.time, 0);
  EXPECT_EQ(DosTime::from_unix_utc(static_cast<std::time_t>(5000000000LL)).date, (1 << 5) | 1);

  // Past 65,535 entries the counts go into ZIP64 end records instead of wrapping.
  test::TempDir dir;
  const fs::path path = dir.path() / "many.cbz";
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
  // 65540 one-byte entries, five more than the 16-bit count limit of 65535.
  for (int i = 0; i < 65540; ++i) entries.push_back({numbered_page_file_name(i + 1, 65540, "p", "png"), {std::uint8_t(i)}});
  ASSERT_TRUE(write_zip(path, entries, DosTime{}));
  const auto z = read_zip(path);
  EXPECT_TRUE(z["zip64"].get<bool>());
  EXPECT_TRUE(z["testzip"].is_null());
  ASSERT_EQ(z["entries"].size(), 65540u);
  EXPECT_EQ(z["entries"][65539]["name"], "65540_p.png");
  int status = 0;
  test::run("unzip -tq '" + path.string() + "' > /dev/null", &status);
  EXPECT_EQ(status, 0);
}

TEST(StoredZip, AFailedArchiveLeavesTheOldOneAndNoTemporary) {
  test::TempDir dir;
  const fs::path path = dir.path() / "Vol.cbz";
  const auto old_bytes = random_bytes(100, 9);
  test::write_all(path, old_bytes);
  {
    auto file = AtomicFileWriter::create(path);
    ASSERT_TRUE(file);
    std::uint64_t written = 0;
    // The sink fails once more than 5000 bytes have reached it, so the 1000-byte entry fits and
    // the 10000-byte entry fails partway through.
    StoredZipWriter zip(
        [&](std::span<const std::uint8_t> b) -> Result<void, Error> {
          written += b.size();
          if (written > 5000) return unexpected(Error("No space left on device"));
          return file->write(b);
        },
        DosTime{});
    ASSERT_TRUE(zip.add("0001_a.png", random_bytes(1000, 1)));
    auto r = zip.add("0002_b.png", random_bytes(10000, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "No space left on device");
  }
  // When the writer leaves scope without commit, the target keeps its old bytes and the folder
  // holds only that one file.
  EXPECT_EQ(test::read_all(path), old_bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// Channel values wrap at 256, so the pattern repeats on wider pages; it gives the JPEG encoder
// varied content.
codec::Rgb8 gradient(std::uint32_t w, std::uint32_t h) {
  codec::Rgb8 image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  return image;
}

TEST(Pdf, PageHeightsAreShortestFloatText) {
  // The page width is fixed at 595 points and the height is 595 × h / w, written as the shortest
  // text that reads back as the same float: 1500 / 1000 × 595 = 892.5, and 595 / 3 = 198.33333. A
  // zero width gives 2 × 595 = 1190, the same as a width of 1.
  EXPECT_EQ(pdf_page_height(1000, 1500), "892.5");
  EXPECT_EQ(pdf_page_height(1000, 1000), "595");
  EXPECT_EQ(pdf_page_height(0, 2), "1190");
  EXPECT_EQ(pdf_page_height(3, 1), "198.33333");
  EXPECT_EQ(pdf_page_height(65535, 1), "0.009079118");
  EXPECT_EQ(pdf_page_height(1, 65535), "38993324");
}

TEST(Pdf, DocumentPassesTheCheckersAndEmbedsTheJpegBytes) {
  test::TempDir dir;
  std::vector<JpegPage> pages;
  // Three pages of different proportions give the three sizes the PDF info tool must report; 30 ×
  // 90 gives 3 × 595 = 1785.
  for (auto [w, h] : {std::pair{100u, 150u}, {64u, 64u}, {30u, 90u}}) {
    auto jpeg = codec::encode_export_jpeg(gradient(w, h));
    ASSERT_TRUE(jpeg);
    pages.push_back({std::move(*jpeg), w, h});
  }
  const auto pdf = write_pdf(pages);
  const fs::path path = dir.path() / "Vol.pdf";
  test::write_all(path, pdf);
  int status = 0;
  const std::string check = test::run("qpdf --check '" + path.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  const std::string info = test::run("pdfinfo -f 1 -l 3 '" + path.string() + "'");
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  595 x 892.5 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  595 x 595 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    3 size:  595 x 1785 pts"), std::string::npos) << info;
  const std::string images = test::run("pdfimages -list '" + path.string() + "'");
  int jpeg_rows = 0;
  // Counts the lines of the image listing whose encoding column is jpeg; there must be one per
  // page.
  for (std::size_t pos = 0; (pos = images.find(" jpeg ", pos)) != std::string::npos; ++pos) ++jpeg_rows;
  EXPECT_EQ(jpeg_rows, 3) << images;
  EXPECT_NE(images.find("rgb     3   8  jpeg"), std::string::npos) << images;
  // Object numbers and order, the page tree last, no /Info or /ID.
  const std::string text(pdf.begin(), pdf.end());
  EXPECT_TRUE(text.starts_with("%PDF-1.7\n%\x80\x80\x80\x80\n\n"));
  std::vector<std::size_t> at;
  // Each page takes three consecutive objects from 3 onwards, with its image at 4 + 3i. Object 1
  // comes first and object 2 after all of them.
  for (int n : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2}) at.push_back(text.find(fmt::format("\n{} 0 obj\n", n)));
  for (std::size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << i;
    }
  }
  EXPECT_NE(text.find("/Count 3 /Kids [3 0 R 6 0 R 9 0 R]"), std::string::npos);
  EXPECT_EQ(text.find("/Info"), std::string::npos);
  EXPECT_EQ(text.find("/ID"), std::string::npos);
  // The content stream scales the image to fill the page: 595 wide and, for the first page, 892.5
  // high.
  EXPECT_NE(text.find("stream\nq\n595 0 0 892.5 0 0 cm\n/Page Do\nQ\nendstream"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    // Each image object's raw stream data must equal the encoded JPEG bytes, so the pages are
    // embedded without re-encoding.
    const std::string raw =
        test::run(fmt::format("qpdf --show-object={} --raw-stream-data '{}'", 4 + 3 * i, path.string()));
    EXPECT_EQ(raw, std::string(pages[i].bytes.begin(), pages[i].bytes.end())) << i;
  }
}

}  // namespace
}  // namespace lurafe::output
