#include "fonts/catalogue.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace lurafe::fonts {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The built-in set with one family less: what the service might publish next.
FontSet newer_set() {
  FontSet s = *built_in_font_set();
  s.families.pop_back();
  return s;
}

TEST(LoadFromDir, IgnoresWhatFailsItsChecks) {
  test::TempDir folder("lurafe-fonts-folder");
  EXPECT_FALSE(load_from_dir(folder.path()));
  FontSet v2 = newer_set();
  v2.v = 2;
  write_all(folder.path() / "index.json", v2.encode());
  EXPECT_FALSE(load_from_dir(folder.path()));
  FontSet no_english = newer_set();
  for (auto& f : no_english.families) std::erase(f.languages, "en");
  write_all(folder.path() / "index.json", no_english.encode());
  EXPECT_FALSE(load_from_dir(folder.path()));
  ASSERT_TRUE(save(newer_set(), folder.path() / "deeper"));
  EXPECT_EQ(*load_from_dir(folder.path() / "deeper"), newer_set());
  // Only the target remains: no temporary is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "deeper"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lurafe::fonts
