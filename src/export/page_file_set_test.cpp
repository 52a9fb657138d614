// Page files written as pages finish and named together at the end.
#include "export/page_file_set.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "base/test_support.h"

namespace lurafe::output {
namespace {

namespace fs = std::filesystem;

// Sorted so the comparisons do not depend on directory order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PageFileSet, PagesInAnyOrderAppearTogetherAtTheCommitAndNotBefore) {
  test::TempDir dir("lurafe-fileset");
  test::write_all(dir.path() / "b.psd", bytes_of("old b"));
  {
    PageFileSet set({dir.path() / "a.psd", dir.path() / "b.psd", dir.path() / "c.psd"});
    ASSERT_TRUE(set.put(2, bytes_of("page c")));
    ASSERT_TRUE(set.put(0, bytes_of("page a")));
    // Page 1 has not been put yet, so the commit must fail and name nothing.
    EXPECT_EQ(set.commit().error().to_string(), "the page was not rendered") << "a page is missing";
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"b.psd"}) << "nothing is named before the commit";
    ASSERT_TRUE(set.put(1, bytes_of("page b")));
    // Pages written to unnamed temporaries do not show in the folder, and b.psd keeps its old
    // bytes until the commit.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"b.psd"});
    EXPECT_EQ(test::read_text(dir.path() / "b.psd"), "old b");
    ASSERT_TRUE(set.commit());
    // Under the test runner's normal limits three pages fit the descriptor budget.
    EXPECT_EQ(set.in_memory(), 0u);
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.psd", "b.psd", "c.psd"}));
  EXPECT_EQ(test::read_text(dir.path() / "b.psd"), "page b");

  // Dropped before its commit: the new pages vanish and the old files stay.
  {
    // Dropping the set with both pages put but not committed must leave a.psd and the listing as
    // they were.
    PageFileSet set({dir.path() / "a.psd", dir.path() / "d.psd"});
    ASSERT_TRUE(set.put(0, bytes_of("new a")));
    ASSERT_TRUE(set.put(1, bytes_of("new d")));
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.psd", "b.psd", "c.psd"}));
  EXPECT_EQ(test::read_text(dir.path() / "a.psd"), "page a");
  // The missing folder makes the writer's creation fail, so put returns an error.
  EXPECT_FALSE(PageFileSet({dir.path() / "missing" / "x.psd"}).put(0, bytes_of("x"))) << "a folder that is not there";
}

// The child: a process held to few descriptors keeps the pages past its allowance in memory.
TEST(PageFileSet, ChildShortOfDescriptors) {
  // Runs only in the child started below, because lowering RLIMIT_NOFILE holds for the whole
  // process.
  if (!test::in_child_test("PageFileSet.ChildShortOfDescriptors")) GTEST_SKIP() << "run by its parent";
  // Soft and hard limits at 290 leave 290 minus 256 minus the open descriptors, fewer than 40, and
  // the hard limit stops any raise.
  rlimit few{290, 290};  // a reserve of 256 leaves a few for page files
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  test::TempDir dir("lurafe-fileset-fd");
  std::vector<fs::path> targets;
  for (int i = 0; i < 40; ++i) targets.push_back(dir.path() / ("p" + std::to_string(i)));
  PageFileSet set(targets);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(set.put(static_cast<std::size_t>(i), bytes_of(std::to_string(i))));
  // Between 1 and 39 pages in memory shows both paths were taken.
  EXPECT_GT(set.in_memory(), 0u);
  EXPECT_LT(set.in_memory(), 40u) << "some went to files";
  // The commit writes the memory pages too, so all 40 files exist and the last holds its text.
  ASSERT_TRUE(set.commit());
  EXPECT_EQ(listing(dir.path()).size(), 40u);
  EXPECT_EQ(test::read_text(dir.path() / "p39"), "39");
}

TEST(PageFileSet, PagesPastTheDescriptorAllowanceAreKeptInMemory) {
  // Runs the child test in a separate process so its lowered limit cannot touch this one; passing
  // means it exited normally with code 0.
  const auto child = test::run_child_test("PageFileSet.ChildShortOfDescriptors", 0, std::chrono::seconds(60));
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 0);
}

}  // namespace
}  // namespace lurafe::output
