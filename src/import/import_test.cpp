/*
 * Exercises the import path from choice to pages: picking source kinds by extension, natural
 * ordering, walking folders and the caps on a choice, then decoding images by content, ZIP and RAR
 * members with their progress counts, and PDFs rendered, trimmed and flattened. decode_volume runs
 * through a Runtime via runtime::testing::run, while decode_source runs on the calling thread.
 * Archive fixtures come from a Python script, run once per process and kept in function-local
 * statics. Recorder gathers every progress report so the exact sequence of (done, total) pairs can
 * be compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "import/archive.h"
#include "import/decode.h"
#include "import/pdf.h"
#include "import/selection.h"
#include "codec/codec.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::import {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Encoded PNG of a w by h image, so later tests can check that probing reports these sizes back.
std::vector<std::uint8_t> png_bytes(std::uint32_t w, std::uint32_t h) {
  codec::Rgb8 img(w, h, 90);
  return *codec::encode_png(img, {});
}

// Parent folders are made first, so fixtures can sit at nested paths such as vol/sub/02.jpg.
void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  test::write_all(p, bytes);
}

// File names only, so expectations need not spell out the temporary folder.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// Page names as the decoder gives them: a file's name, an archive member's path, or a rendered PDF
// page's name.
std::vector<std::string> names(const std::vector<PendingImage>& images) {
  std::vector<std::string> out;
  for (const auto& i : images) out.push_back(i.name);
  return out;
}

// The kind comes from the extension alone, in any case. A name that is only an extension (".png"),
// a name with no dot, a folder path and an extension of non-text bytes are all Unsupported.
TEST(ImportSelection, ExtensionsKindsLabelsAndNames) {
  EXPECT_EQ(kind_of("Page.JPG"), ImportSourceKind::Image);
  EXPECT_EQ(kind_of("a.WebP"), ImportSourceKind::Image);
  EXPECT_EQ(kind_of("b.CBZ"), ImportSourceKind::Zip);
  EXPECT_EQ(kind_of("c.rar"), ImportSourceKind::Rar);
  EXPECT_EQ(kind_of("d.Pdf"), ImportSourceKind::Pdf);
  for (const char* p : {"scan.gif", "book.cbr", "x.tif", "x.bmp", ".png", "png", "dir/", "x.\xff\xfe"})
    EXPECT_EQ(kind_of(p), ImportSourceKind::Unsupported) << p;

  // The label is the first path as given (b.png, not the naturally first a.png) plus the count of
  // the rest: 4 paths give "b.png +3".
  const std::vector<fs::path> chosen = {"/in/b.png", "/in/a.png", "/in/a10.png", "/in/a2.png"};
  EXPECT_EQ(choice_label(chosen), "b.png +3");
  EXPECT_EQ(choice_name(chosen), "b");
  // Only the last extension is dropped from the name: vol.1.cbz gives vol.1.
  const std::vector<fs::path> one = {"/in/vol.1.cbz"};
  EXPECT_EQ(choice_label(one), "vol.1.cbz");
  EXPECT_EQ(choice_name(one), "vol.1");
  // A path ending in ".." has no file name, so both label and name are empty.
  const std::vector<fs::path> none = {"/in/.."};
  EXPECT_EQ(choice_label(none), "");
  EXPECT_EQ(choice_name(none), "");
}

TEST(ImportSelection, NaturalOrderByFileNameOnlyAndStable) {
  std::vector<fs::path> sources = {"/in/b.png", "/in/a.png", "/in/a10.png", "/in/a2.png"};
  // Digit runs compare by value, so a2 sorts before a10.
  sort_sources(sources);
  EXPECT_THAT(names(sources), ElementsAre("a.png", "a2.png", "a10.png", "b.png"));

  // Folders play no part; equal names keep the order found.
  std::vector<fs::path> mixed = {"/v/ch1/001.jpg", "/v/ch1/002.jpg", "/v/ch2/001.jpg", "/v/ch2/002.jpg"};
  // Only the file name counts and the sort is stable: both 001.jpg come before both 002.jpg, each
  // pair keeping ch1 before ch2.
  sort_sources(mixed);
  EXPECT_THAT(mixed, ElementsAre("/v/ch1/001.jpg", "/v/ch2/001.jpg", "/v/ch1/002.jpg", "/v/ch2/002.jpg"));

  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // natural_compare gives -1, 0 or 1. Upper case sorts before lower case, leading zeros are
  // ignored (a01 equals a1), a prefix sorts first, digit runs too long for 64 bits still compare
  // by value, a non-ASCII letter sorts after z, and a digit sorts before a letter.
  for (const Case& c : {Case{"page2", "page10", -1}, Case{"Page", "page", -1}, Case{"a01", "a1", 0},
                        Case{"a", "a0", -1}, Case{"x99999999999999999999999", "x100000000000000000000000", -1},
                        Case{"é1", "z1", 1}, Case{"1a", "a", -1}})
    EXPECT_EQ(natural_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ImportSelection, WalkKeepsRegularFilesOfSupportedKindsOnly) {
  test::TempDir dir("lurafe-import");
  const fs::path vol = dir.path() / "Volume 3";
  write(vol / "01.jpg", png_bytes(2, 2));
  write(vol / "sub" / "02.jpg", png_bytes(2, 2));
  // A one-byte "PDF" is still found: the walk looks at kinds, never at contents.
  write(vol / "zz.pdf", {'%'});
  write(vol / "notes.txt", {'x'});
  fs::create_directory_symlink(vol, vol / "sub" / "loop");      // a link loop is not followed
  fs::create_symlink(vol / "01.jpg", vol / "link.jpg");          // links are not files of the volume
  ASSERT_EQ(::mkfifo((vol / "pipe.png").c_str(), 0600), 0);      // nor are FIFOs
  const std::vector<fs::path> chosen = {vol};
  auto found = expand_selection(chosen);
  ASSERT_TRUE(found);
  std::vector<std::string> got = names(*found);
  // The walk's own order is not asserted, so the names are sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("01.jpg", "02.jpg", "zz.pdf"));
  // A folder's choice name is its whole name, with no extension taken off.
  EXPECT_EQ(choice_name(chosen), "Volume 3");

  // A path given directly is taken as it is, even when missing; only its kind decides.
  const std::vector<fs::path> dropped = {dir.path() / "missing.png", dir.path() / "x.txt", vol / "01.jpg"};
  // Paths given directly keep their given order, with no sort; only x.txt is dropped, for its
  // kind.
  auto direct = expand_selection(dropped);
  ASSERT_TRUE(direct);
  EXPECT_THAT(names(*direct), ElementsAre("missing.png", "01.jpg"));

  // A FIFO chosen directly fails when read, without waiting for a writer.
  auto pipe = read_source_file(vol / "pipe.png");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().to_string(), "not a regular file");
}

// An unreadable subfolder is skipped and the rest of the folder imported. Permissions bind only a user
// other than root, so the walk runs in a child process that drops to "nobody" where the test is root.
TEST(ImportSelection, AnUnreadableSubfolderIsSkipped) {
  test::TempDir dir("lurafe-import");
  ::chmod(dir.path().c_str(), 0755);
  const fs::path vol = dir.path() / "vol";
  write(vol / "01.jpg", png_bytes(2, 2));
  write(vol / "locked" / "02.jpg", png_bytes(2, 2));
  write(vol / "open" / "03.jpg", png_bytes(2, 2));
  ::chmod(vol.c_str(), 0755);
  ::chmod((vol / "open").c_str(), 0755);
  ::chmod((vol / "01.jpg").c_str(), 0644);
  ::chmod((vol / "locked").c_str(), 0000);
  // The child reports back through this pipe: assertions made after fork would not reach the
  // parent's test result.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The drop happens only when running as root. If it fails the child exits with 2, which the
    // status check below turns into a failure.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::vector<fs::path> chosen = {vol};
    auto found = expand_selection(chosen);
    // The child writes "ok" followed by each found file name, or "failed" alone.
    std::string out = found ? "ok" : "failed";
    if (found)
      for (const auto& p : *found) out += " " + p.filename().string();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // Reading stops at end of file, which comes once the child exits, because the parent closed its
  // own write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod((vol / "locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> words;
  // The reply is split on spaces. The last word runs to the end, since nothing follows it.
  for (std::size_t at = 0; at < got.size();) {
    const std::size_t sp = got.find(' ', at);
    words.push_back(got.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    at = sp == std::string::npos ? got.size() : sp + 1;
  }
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "ok");
  // The words after "ok" are the files found; 02.jpg must be missing because locked could not be
  // read.
  std::vector<std::string> files(words.begin() + 1, words.end());
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("01.jpg", "03.jpg"));
}

// The paths are never opened, so only the count of paths decides here.
TEST(ImportSelection, CapsOnSourcesFileSizeAndChoiceBytes) {
  std::vector<fs::path> many;
  // kMaxSources + 1 paths; the message shows the cap as 100000.
  for (std::size_t i = 0; i <= kMaxSources; ++i) many.push_back("/nowhere/" + std::to_string(i) + ".png");
  auto found = expand_selection(many);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), "the selection holds more than 100000 files");
  // Exactly kMaxSources paths pass, so the cap allows equality.
  many.pop_back();
  EXPECT_TRUE(expand_selection(many));


  // Takes add up: 60 + 40 reaches the limit of 100 exactly and is allowed, and one byte more is
  // refused.
  ChoiceBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_TRUE(budget.take(40));
  auto over = budget.take(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "the chosen volume holds more than 100 bytes");
}

// decode_volume works on thread pools, so the sink can be called from several threads, and the
// mutex keeps seen whole. The sink captures this, so a Recorder must outlive every report made to
// it.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  ProgressTracker::Sink sink() {
    return [this](const TaskProgress& p) {
      std::lock_guard lock(mu);
      seen.emplace_back(p.done, p.total);
    };
  }
};

TEST(ImportDecode, ImagesAreProbedByContentInNaturalOrder) {
  test::TempDir dir("lurafe-import");
  write(dir.path() / "b.png", png_bytes(3, 4));
  write(dir.path() / "a.png", png_bytes(5, 6));
  write(dir.path() / "a10.png", png_bytes(7, 8));
  codec::Rgb8 webp_img(40, 30, 5);
  // WebP bytes under a .png name: the format and size must come from the content.
  write(dir.path() / "a2.png", *codec::encode_webp(webp_img));  // a WebP named png
  runtime::Runtime rt;
  Recorder rec;
  ProgressTracker tracker("b.png +3", rec.sink());
  std::vector<fs::path> sources = {dir.path() / "b.png", dir.path() / "a.png", dir.path() / "a10.png",
                                   dir.path() / "a2.png"};
  auto pages = runtime::testing::run(rt, decode_volume(sources, &tracker));
  ASSERT_TRUE(pages) << pages.error().to_string();
  // The pages come out in natural order, not in the order the sources were given.
  EXPECT_THAT(names(*pages), ElementsAre("a.png", "a2.png", "a10.png", "b.png"));
  EXPECT_EQ((*pages)[1].format, session::ImageFormat::WebP);
  EXPECT_EQ((*pages)[1].width, 40u);
  EXPECT_EQ((*pages)[1].height, 30u);
  EXPECT_EQ((*pages)[0].width, 5u);
  EXPECT_EQ(tracker.done(), 4u);
  EXPECT_EQ(tracker.total(), 4u);
  // Eight reports for four images: each source raises the total once and the done count once.
  EXPECT_EQ(rec.seen.size(), 8u);  // every change reported once

  // Text named png fails identification, naming the source and the entry.
  write(dir.path() / "x.png", {'h', 'e', 'l', 'l', 'o'});
  // message() is checked because it leaves out the cause, which to_string() appends after ": ".
  auto bad = runtime::testing::run(rt, decode_volume({dir.path() / "a.png", dir.path() / "x.png"}, nullptr));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "failed to identify imported image " + (dir.path() / "x.png").string() + " (x.png)");
  auto missing = runtime::testing::run(rt, decode_volume({dir.path() / "gone.png"}, nullptr));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(),
              StartsWith("failed to read " + (dir.path() / "gone.png").string() + ": cannot open the file"));
  // x.txt does not exist, yet the error is about its kind: the kind is checked before anything is
  // read.
  auto unsupported = decode_source(dir.path() / "x.txt", nullptr);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().to_string(), "unsupported page import path " + (dir.path() / "x.txt").string());
}

// Archive fixtures written by Python's zipfile and Info-ZIP.
const fs::path& archives() {
  // Static, so the fixtures are made once per process and last for every test. The EXPECT_TRUE
  // still runs on each call, so every user of a failed fixture fails.
  static test::TempDir dir("lurafe-archives");
  static bool made = [] {
    int status = 1;
    test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/testdata/import/archives.py '" +
                  dir.path().string() + "'",
              &status);
    return status == 0;
  }();
  EXPECT_TRUE(made);
  return dir.path();
}

// A ZIP whose one member declares 600 MB.
const fs::path& bomb() {
  // Kept in its own folder, since archives.py writes it only when given --bomb.
  static test::TempDir dir("lurafe-bomb");
  static bool made = [] {
    int status = 1;
    test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/testdata/import/archives.py '" +
                  dir.path().string() + "' --bomb",
              &status);
    return status == 0;
  }();
  EXPECT_TRUE(made);
  return dir.path();
}

// Member names, holding their paths inside the archive.
std::vector<std::string> names(const std::vector<ImportEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ImportDecode, EveryFormatTheCodecKnowsImportsByItsSignature) {
  test::TempDir dir("lurafe-import-formats");
  // farbfeld 3 x 2 and a PNM 4 x 5, under names of the accepted extensions.
  std::vector<std::uint8_t> ff = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, 3, 0, 0, 0, 2};
  // Farbfeld holds 8 bytes per pixel, here 3 × 2 pixels after the 16-byte header of magic, width
  // and height.
  ff.resize(ff.size() + 3 * 2 * 8, 0x80);
  write(dir.path() / "1.jpg", ff);
  // A binary greyscale PNM of 4 by 5 with a maximum of 255, followed by its 20 one-byte pixels.
  std::vector<std::uint8_t> pnm = {'P', '5', ' ', '4', ' ', '5', ' ', '2', '5', '5', '\n'};
  pnm.resize(pnm.size() + 20, 7);
  write(dir.path() / "2.webp", pnm);
  runtime::Runtime rt;
  // The names' extensions are deliberately wrong for both files; only the signatures can give
  // these formats.
  auto pages = runtime::testing::run(rt, decode_volume({dir.path() / "1.jpg", dir.path() / "2.webp"}, nullptr));
  ASSERT_TRUE(pages) << pages.error().to_string();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].format, session::ImageFormat::Farbfeld);
  EXPECT_EQ((*pages)[0].width, 3u);
  EXPECT_EQ((*pages)[0].height, 2u);
  EXPECT_EQ((*pages)[1].format, session::ImageFormat::Pnm);
  EXPECT_EQ((*pages)[1].width, 4u);
  EXPECT_EQ((*pages)[1].height, 5u);
}

TEST(ImportArchive, PageTest) {
  struct Case {
    const char* name;
    bool directory;
    bool page;
  };
  // A member is refused if its flag marks a directory or its name ends in "/". Backslash
  // separators are accepted. AppleDouble "._" files, Thumbs.db, desktop.ini and .DS_Store are
  // dropped in any case, as is anything under __MACOSX at any depth. Nested archives, PDFs, GIFs
  // and names of non-text bytes are dropped too.
  for (const Case& c : {Case{"001.jpg", false, true}, Case{"Vol1/003.JPEG", false, true},
                        Case{"Vol1\\003.webp", false, true}, Case{"Vol1/", false, false},
                        Case{"Vol1/a.png", true, false}, Case{"._001.jpg", false, false},
                        Case{"x/Thumbs.DB", false, false}, Case{"Desktop.ini", false, false},
                        Case{".DS_Store", false, false}, Case{"__MACOSX/001.jpg", false, false},
                        Case{"a/__macosx/b/001.jpg", false, false}, Case{"volume.cbz", false, false},
                        Case{"scan.pdf", false, false}, Case{"x.gif", false, false},
                        Case{"bad\xff.jpg", false, false}})
    EXPECT_EQ(is_page_member(c.name, c.directory), c.page) << c.name;
}

TEST(ImportArchive, ZipMembersInNaturalOrderWithCounts) {
  Recorder rec;
  ProgressTracker tracker("junk.cbz", rec.sink());
  auto junk = read_zip(archives() / "junk.cbz", &tracker);
  ASSERT_TRUE(junk) << junk.error().to_string();
  EXPECT_THAT(names(*junk), ElementsAre("001.jpg", "002.JPG"));
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // Each kept member raises the total by one and then, once read, the done count: (0,1), (1,1),
  // (1,2), (2,2). Junk members report nothing.
  EXPECT_THAT(rec.seen, ElementsAre(P{0, 1}, P{1, 1}, P{1, 2}, P{2, 2}));
  auto order = read_zip(archives() / "order.zip", nullptr);
  ASSERT_TRUE(order);
  // Natural order again: p2 comes before p10, whatever order the archive stores them in.
  EXPECT_THAT(names(*order), ElementsAre("p1.jpg", "p2.jpg", "p10.png"));
}

TEST(ImportArchive, ZipFailures) {
  const fs::path a = archives();
  struct Case {
    const char* file;
    std::string want;  // the whole error, or its start when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"text.zip", "ZIP/CBZ container " + (a / "text.zip").string() + " contains no supported raster images"},
      {"nested.zip", "ZIP/CBZ container " + (a / "nested.zip").string() + " contains no supported raster images"},
      {"encrypted.zip", "failed to read member 0 from ZIP/CBZ container " + (a / "encrypted.zip").string() +
                            ": the member is encrypted"},
      {"bomb.zip", "failed to read image member 001.png from ZIP/CBZ container " + (bomb() / "bomb.zip").string() +
                       ": the member is larger than 536870912 bytes"},
      {"missing.zip", "failed to open ZIP/CBZ container " + (a / "missing.zip").string() + ": "},
      {"textpage.zip", "failed to identify imported image " + (a / "textpage.zip").string() + " (001.png): "},
  };
  for (const Case& c : cases) {
    // The bomb's one member declares 600 MB, above the per-member limit of 536870912 bytes (512
    // MiB), so it fails without being inflated.
    auto r = decode_source((std::string_view(c.file) == "bomb.zip" ? bomb() : a) / c.file, nullptr);
    ASSERT_FALSE(r) << c.file;
    if (c.want.ends_with(": ")) EXPECT_THAT(r.error().to_string(), StartsWith(c.want));
    else EXPECT_EQ(r.error().to_string(), c.want);
  }
  // The file exists, so the failure is a read failure, not an open failure.
  test::write_all(a / "garbage.cbz", {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'});
  auto garbage = read_zip(a / "garbage.cbz", nullptr);
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error().to_string(), StartsWith("failed to read ZIP/CBZ container "));
  // The kind comes from the extension: a ZIP named .rar is no RAR archive.
  auto fake = decode_source(a / "fake.rar", nullptr);
  ASSERT_FALSE(fake);
  EXPECT_THAT(fake.error().to_string(), StartsWith("failed to open RAR archive " + (a / "fake.rar").string() + ": "));
}

TEST(ImportArchive, RarPagesCountedBeforeExtraction) {
  const fs::path a = archives();
  for (const char* v : {"4", "5"}) {
    SCOPED_TRACE(v);
    const fs::path pages = a / (std::string("pages") + v + ".rar");
    // bsdtar checks that the fixture really holds the nested member before the reader is judged.
    EXPECT_THAT(test::run("bsdtar -tf '" + pages.string() + "'"), HasSubstr("Vol/p10.jpg"));
    Recorder rec;
    ProgressTracker tracker("pages.rar", rec.sink());
    auto entries = read_rar(pages, &tracker);
    ASSERT_TRUE(entries) << entries.error().to_string();
    EXPECT_THAT(names(*entries), ElementsAre("Vol/p1.jpg", "Vol/p10.jpg", "p2.png"));  // 'V' < 'p'
    using P = std::pair<std::uint64_t, std::uint64_t>;
    // Same pattern as ZIP: the total grows by one for each page member, and done follows.
    EXPECT_THAT(rec.seen, ElementsAre(P{0, 1}, P{1, 1}, P{1, 2}, P{2, 2}, P{2, 3}, P{3, 3}));
    auto decoded = decode_source(pages, nullptr);
    ASSERT_TRUE(decoded);
    // The third page, p2.png, comes out as PNG, probed from its bytes.
    EXPECT_EQ((*decoded)[2].format, session::ImageFormat::Png);

    const fs::path text = a / (std::string("text") + v + ".rar");
    auto none = read_rar(text, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "RAR archive " + text.string() + " contains no supported raster images");

    const fs::path split = a / (std::string("split") + v + ".rar");
    auto parted = read_rar(split, nullptr);
    ASSERT_FALSE(parted);
    // A volume split over several parts gets as far as extraction and fails there.
    EXPECT_THAT(parted.error().to_string(), StartsWith("failed to extract RAR archive " + split.string() + ": "));
  }
}

// A PDF drawn with Cairo: one page per entry of `pages` (width, height in points, and how it is drawn).
struct PdfPage {
  // Page size in points.
  double w, h;
  double margin;   // transparent share of each side
  bool colour;     // one red pixel-sized dot
};

void draw_pdf(const fs::path& path, const std::vector<PdfPage>& pages) {
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), pages.front().w, pages.front().h);
  cairo_t* cr = cairo_create(s);
  for (const PdfPage& p : pages) {
    // Each page's size is set before it is drawn. The surface's starting size only matters for the
    // first page.
    cairo_pdf_surface_set_size(s, p.w, p.h);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    // A grey rectangle inset by margin on every side; the rest of the page stays transparent.
    cairo_rectangle(cr, p.w * p.margin, p.h * p.margin, p.w * (1 - 2 * p.margin), p.h * (1 - 2 * p.margin));
    cairo_fill(cr);
    if (p.colour) {
      cairo_set_source_rgb(cr, 1, 0, 0);
      cairo_rectangle(cr, p.w / 2, p.h / 2, 0.5, 0.5);
      cairo_fill(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

TEST(ImportPdf, NamesWidthsAndStems) {
  EXPECT_EQ(pdf::page_stem("/x/vol1.pdf"), "vol1");
  // ".pdf" has no stem apart from its dot, so it is kept whole; a bare root gives the fallback
  // "page".
  EXPECT_EQ(pdf::page_stem("/x/.pdf"), ".pdf");
  EXPECT_EQ(pdf::page_stem("/x/a.b.pdf"), "a.b");
  EXPECT_EQ(pdf::page_stem("/"), "page");
  // Page numbers are zero-padded to number_width digits, at least 3: 40 pages give 007, and 1200
  // pages need 4 digits.
  EXPECT_EQ(pdf::page_name("vol1", 7, pdf::number_width(40)), "vol1-007.png");
  EXPECT_EQ(pdf::page_name("big", 1200, pdf::number_width(1200)), "big-1200.png");
  EXPECT_EQ(pdf::number_width(1), 3u);
  EXPECT_EQ(pdf::number_width(999), 3u);
  EXPECT_EQ(pdf::number_width(1000), 4u);

  // A page as large as PDF allows renders at the largest scale whose pixels fit.
  const auto big = pdf::render_size(14400, 14400);
  EXPECT_LE(std::uint64_t{big.width} * big.height * 4, pdf::kMaxPageBytes);
  EXPECT_GT(std::uint64_t{big.width + 2} * (big.height + 2) * 4, pdf::kMaxPageBytes);
  EXPECT_LT(big.scale, double{pdf::kScale});
  // Cairo's words are native-endian ARGB: A in the top byte.
  const std::uint32_t words[2] = {0x80402010u, 0xff00ff00u};
  std::uint8_t raw[8];
  std::memcpy(raw, words, sizeof raw);
  // The words are copied natively, so the check holds on any endianness. 0x80402010 becomes R
  // 0x40, G 0x20, B 0x10, A 0x80, with the colour bytes left as they are.
  EXPECT_THAT(pdf::argb32_to_rgba(raw, 2, 1, 8), ElementsAre(0x40, 0x20, 0x10, 0x80, 0x00, 0xff, 0x00, 0xff));
  // At the default scale a Letter page of 612 × 792 points becomes 2550 × 3300 pixels, that is 300
  // per inch.
  const auto letter = pdf::render_size(612, 792);
  EXPECT_EQ(letter.width, 2550u);
  EXPECT_EQ(letter.height, 3300u);
}

TEST(ImportPdf, PagesAreTrimmedFlattenedAndGreyWhenColourless) {
  test::TempDir dir("lurafe-pdf");
  const fs::path scan = dir.path() / "scan.pdf";
  draw_pdf(scan, {{72, 72, 0.02, false}, {72, 72, 0.10, false}, {72, 144, 0.0, true}});
  EXPECT_THAT(test::run("pdfinfo '" + scan.string() + "'"), HasSubstr("Pages:           3"));
  Recorder rec;
  ProgressTracker tracker("scan.pdf", rec.sink());
  auto pages = decode_source(scan, &tracker);
  ASSERT_TRUE(pages) << pages.error().to_string();
  EXPECT_THAT(names(*pages), ElementsAre("scan-001.png", "scan-002.png", "scan-003.png"));
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // A PDF raises the total by its whole page count at once, then counts each page as it is done.
  EXPECT_THAT(rec.seen, ElementsAre(P{0, 3}, P{1, 3}, P{2, 3}, P{3, 3}));
  // 72 points are 300 pixels; a 2 % margin (6 px) is cut, a 10 % one (30 px) is kept.
  EXPECT_EQ((*pages)[0].width, 288u);
  EXPECT_EQ((*pages)[1].width, 300u);
  // 144 points at 300 per inch gives 600 pixels; with no margin there is nothing to trim.
  EXPECT_EQ((*pages)[2].height, 600u);
  for (std::size_t i = 0; i < 3; ++i) {
    const fs::path out = dir.path() / ("p" + std::to_string(i) + ".png");
    test::write_all(out, {(*pages)[i].bytes.begin(), (*pages)[i].bytes.end()});
    const std::string check = test::run("pngcheck '" + out.string() + "'");
    // Pages without colour are stored as greyscale PNG, and the page with the red dot as RGB.
    EXPECT_THAT(check, HasSubstr(i < 2 ? "grayscale" : "RGB")) << check;
  }
  // The kept margin shows white.
  auto kept = codec::decode((*pages)[1].bytes);
  ASSERT_TRUE(kept);
  // The transparent margin is flattened onto white, so its corner pixel reads 255.
  EXPECT_EQ(std::get<codec::Gray8>(*kept).at(0, 0), 255);
}

TEST(ImportPdf, Failures) {
  test::TempDir dir("lurafe-pdf");
  const fs::path plain = dir.path() / "plain.pdf";
  draw_pdf(plain, {{72, 72, 0, false}});
  const fs::path locked = dir.path() / "locked.pdf";
  // Encrypted with a user password, the PDF cannot be opened, and the failure comes from parsing.
  ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "'").c_str()), 0);
  auto enc = decode_source(locked, nullptr);
  ASSERT_FALSE(enc);
  EXPECT_THAT(enc.error().to_string(), StartsWith("failed to parse PDF " + locked.string() + ": "));

  const fs::path empty = dir.path() / "empty.pdf";
  // A valid PDF with no pages gets its own message instead of an empty volume.
  ASSERT_EQ(std::system(("qpdf --empty '" + empty.string() + "'").c_str()), 0);
  auto none = decode_source(empty, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "PDF " + empty.string() + " contains no pages");

  auto missing = decode_source(dir.path() / "gone.pdf", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), StartsWith("failed to read PDF " + (dir.path() / "gone.pdf").string() + ": "));
  // Bytes that exist but are no PDF fail while parsing, not while reading.
  test::write_all(dir.path() / "junk.pdf", {'j', 'u', 'n', 'k'});
  auto junk = decode_source(dir.path() / "junk.pdf", nullptr);
  ASSERT_FALSE(junk);
  EXPECT_THAT(junk.error().to_string(), StartsWith("failed to parse PDF "));
}

TEST(ImportDecode, AnImageAndAPdfTogetherCountTheImageFirst) {
  test::TempDir dir("lurafe-import");
  write(dir.path() / "a.png", png_bytes(3, 3));
  draw_pdf(dir.path() / "b.pdf", {{36, 36, 0, false}, {36, 36, 0, false}});
  runtime::Runtime rt;
  Recorder rec;
  ProgressTracker tracker("a.png +1", rec.sink());
  // The PDF is given first, but the sources are sorted before anything is counted.
  auto pages = runtime::testing::run(rt, decode_volume({dir.path() / "b.pdf", dir.path() / "a.png"}, &tracker));
  ASSERT_TRUE(pages) << pages.error().to_string();
  EXPECT_THAT(names(*pages), ElementsAre("a.png", "b-001.png", "b-002.png"));
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // The image's own count (0,1), (1,1) comes before the PDF raises the total by its two pages, so
  // reports follow source order.
  EXPECT_THAT(rec.seen, ElementsAre(P{0, 1}, P{1, 1}, P{1, 3}, P{2, 3}, P{3, 3}));
}

}  // namespace
}  // namespace lurafe::import
