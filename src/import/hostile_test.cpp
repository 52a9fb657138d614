// Volumes made to hurt: archives whose members inflate to gigabytes. Each runs in a child process of
// its own whose address space is capped far below what the volume would inflate to, so reading it
// whole would fail there (or be killed) instead of passing; the child's peak memory is the kernel's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/test_support.h"
#include "import/archive.h"
#include "import/decode.h"
#include "runtime/decode_budget.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace lurafe::import {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kDirVariable = "LURAFE_HOSTILE_VOLUMES";

// The hostile volumes (about 11 MB on disk, 10.5 GB inflated), written once by the parent; a child
// finds them through the environment it inherits.
fs::path volumes() {
  if (const char* dir = std::getenv(kDirVariable)) return dir;
  static test::TempDir dir("lurafe-hostile");
  static bool made = [] {
    int status = 1;
    test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/testdata/import/archives.py '" +
                  dir.path().string() + "' --hostile",
              &status);
    ::setenv(kDirVariable, dir.path().c_str(), 1);
    return status == 0;
  }();
  EXPECT_TRUE(made);
  return dir.path();
}

void expect_bounded(const std::string& child, std::uint64_t address_space, long peak_mib) {
  (void)volumes();
  const test::ChildRun run = test::run_child_test(child, address_space, 120s);
  ASSERT_TRUE(run.exited) << child << " was killed after " << run.seconds << " s";
  EXPECT_EQ(run.exit_code, 0) << child;
  std::printf("%s: %.2f s, peak %ld KiB\n", child.c_str(), run.seconds, run.peak_kib);
  if (test::kAddressSpaceCaps) {
    EXPECT_LE(run.peak_kib, peak_mib * 1024) << child;
  }
}

// 20 members of 500 MiB zeros named as PNG pages: refused at the first member's first bytes.
TEST(ImportHostile, ZeroMembersAreRefusedBeforeTheyInflate) {
  expect_bounded("ImportHostileChild.ZeroMembers", 2ull << 30, 64);
}

TEST(ImportHostileChild, ZeroMembers) {
  if (!test::in_child_test("ImportHostileChild.ZeroMembers")) GTEST_SKIP() << "runs in a child";
  runtime::Runtime rt;
  const fs::path cbz = volumes() / "zeros.cbz";
  auto pages = runtime::testing::run(rt, decode_volume({cbz}, nullptr));
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().to_string(),
            "failed to identify imported image " + cbz.string() + " (001.png): the bytes match no known image format");
}

// Members that start like PNG files and go on with 100 MiB of zeros each: the choice's budget is
// taken for a member's declared size before it inflates, so the second member is refused unread.
TEST(ImportHostile, TheChoiceBudgetRefusesAMemberBeforeItInflates) {
  expect_bounded("ImportHostileChild.ChoiceBudget", 1ull << 30, 100 + 64);
}

TEST(ImportHostileChild, ChoiceBudget) {
  if (!test::in_child_test("ImportHostileChild.ChoiceBudget")) GTEST_SKIP() << "runs in a child";
  const fs::path cbz = volumes() / "pngzeros.cbz";
  ChoiceBudget budget(150ull << 20);
  auto pages = decode_source(cbz, nullptr, &budget);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().to_string(), "failed to read image member 002.png from ZIP/CBZ container " + cbz.string() +
                                           ": the chosen volume holds more than 157286400 bytes");
}

// A member that declares 1 MiB and inflates to 300 MiB: reading stops where the declared size ends.
TEST(ImportHostile, AMemberIsNotReadPastItsDeclaredSize) {
  expect_bounded("ImportHostileChild.Liar", 1ull << 30, 64);
}

TEST(ImportHostileChild, Liar) {
  if (!test::in_child_test("ImportHostileChild.Liar")) GTEST_SKIP() << "runs in a child";
  runtime::Runtime rt;
  const fs::path cbz = volumes() / "liar.cbz";
  auto pages = runtime::testing::run(rt, decode_volume({cbz}, nullptr));
  ASSERT_FALSE(pages);
  EXPECT_THAT(pages.error().to_string(), HasSubstr("failed to read image member 001.png from ZIP/CBZ container " +
                                                   cbz.string() + ": "));
  EXPECT_THAT(pages.error().to_string(), HasSubstr("1048576"));
}

// PDF volumes made to hurt: 10,000 pages that would take many minutes to render, stopped once a few
// are done; one page of 100,000 points a side, drawn within a small decode budget.
void draw_pdf(const fs::path& path, double side, int pages) {
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), side, side);
  cairo_t* cr = cairo_create(s);
  for (int p = 0; p < pages; ++p) {
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, side * 0.1, side * 0.1, side * 0.5, side * (0.2 + (p % 7) * 0.1));
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

TEST(ImportHostile, ALongPdfCountsEveryPageAndStopsWhenTold) {
  expect_bounded("ImportHostileChild.LongPdf", 8ull << 30, 2048);
}

TEST(ImportHostileChild, LongPdf) {
  if (!test::in_child_test("ImportHostileChild.LongPdf")) GTEST_SKIP() << "runs in a child";
  test::TempDir dir("lurafe-hostile-pdf");
  const fs::path pdf = dir.path() / "long.pdf";
  draw_pdf(pdf, 612, 10'000);
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::atomic<bool> stop{false};
  ProgressTracker tracker("long.pdf", [&](const TaskProgress& p) {
    std::lock_guard lock(mu);
    seen.emplace_back(p.done, p.total);
    if (p.done >= 16) stop = true;  // as a new choice would
  });
  runtime::Runtime rt;
  auto pages = runtime::testing::run(rt, decode_volume({pdf}, &tracker, &stop));
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().to_string(), "the import of PDF " + pdf.string() + " was stopped");
  std::lock_guard lock(mu);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::uint64_t, std::uint64_t>{0, 10'000}));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], (std::pair<std::uint64_t, std::uint64_t>{i, 10'000}));
  EXPECT_LT(seen.back().first, 2'000u);  // the pages already started, no more
}

TEST(ImportHostile, AHugePdfPageIsDrawnWithinTheDecodeBudget) {
  expect_bounded("ImportHostileChild.HugePdfPage", 1ull << 30, 512);
}

TEST(ImportHostileChild, HugePdfPage) {
  if (!test::in_child_test("ImportHostileChild.HugePdfPage")) GTEST_SKIP() << "runs in a child";
  // A budget of 96 MiB: the page is drawn at a third of it at most (its surface, RGBA copy and flattened
  // form are held at once); at 300 dpi it would want 50 GB, and at the page cap alone 1.5 GB.
  ASSERT_TRUE(runtime::DecodeBudget::global().set_total(96ull << 20));
  test::TempDir dir("lurafe-hostile-pdf");
  const fs::path pdf = dir.path() / "huge.pdf";
  draw_pdf(pdf, 100'000, 1);
  runtime::Runtime rt;
  auto pages = runtime::testing::run(rt, decode_volume({pdf}, nullptr));
  ASSERT_TRUE(pages) << pages.error().to_string();
  ASSERT_EQ(pages->size(), 1u);
  const std::uint64_t w = (*pages)[0].width, h = (*pages)[0].height;
  EXPECT_GT(w, 1000u);
  EXPECT_LE(w * h * 4, (96ull << 20) / 3);
}

}  // namespace
}  // namespace lurafe::import
