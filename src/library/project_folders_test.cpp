#include "library/project_folders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "library/test_support.h"

namespace lurafe::project {
namespace {

namespace fs = std::filesystem;
using testing::LockHolder;
using testing::TempDir;
using testing::write_text;

std::string message(const Error& e) { return e.to_string(); }

TEST(ProjectFolders, MissingProjectsAreNamedQuoted) {
  TempDir lib;
  struct Case {
    std::string_view name, message;
  } cases[] = {
      {"Missing", R"(project "Missing" does not exist)"},
      // The name as passed, surrounding spaces included; the folder is still looked up trimmed.
      {"  Missing ", R"(project "  Missing " does not exist)"},
      // White space at the ends is trimmed for the lookup and escaped in the message.
      {"\tMissing\n", R"(project "\tMissing\n" does not exist)"},
      {"\u3000Missing\u0085", R"(project "\u{3000}Missing\u{85}" does not exist)"},
      {"Tab\tname", "project name contains characters that cannot be used in a file name"},
      {"", "project name cannot be empty"},
      {"lpt9", "project name is reserved by Windows"},
  };
  for (const auto& c : cases) {
    auto found = existing_folder(lib.path(), c.name);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(message(found.error()), c.message);
    auto deleted = delete_folder(lib.path(), c.name);
    ASSERT_FALSE(deleted) << c.name;
    EXPECT_EQ(message(deleted.error()), c.message);
  }
  // Quoting escapes what a message cannot show raw; the name reaches the message via a rename target.
  fs::create_directories(lib.path() / "a.lurafe");
  fs::create_directories(lib.path() / "it's \u00e9t\u00e9.lurafe");
  auto r = rename_folder(lib.path(), "a", "it's \u00e9t\u00e9");
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "a project named \"it's \u00e9t\u00e9\" already exists");
}

TEST(ProjectFolders, ExistingFolderAndNameTaken) {
  TempDir lib;
  fs::create_directories(lib.path() / "Vol. 2.lurafe");
  write_text(lib.path() / "File.lurafe", "not a folder");
  fs::create_directory_symlink(lib.path() / "Vol. 2.lurafe", lib.path() / "Link.lurafe");
  fs::create_symlink(lib.path() / "nowhere", lib.path() / "Dangling.lurafe");

  auto found = existing_folder(lib.path(), "  Vol. 2 ");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, lib.path() / "Vol. 2.lurafe");
  EXPECT_TRUE(existing_folder(lib.path(), "Link"));
  EXPECT_FALSE(existing_folder(lib.path(), "File"));
  EXPECT_FALSE(existing_folder(lib.path(), "Dangling"));

  for (std::string_view taken : {"Vol. 2", "File", "Link", "Dangling"}) EXPECT_TRUE(*name_taken(lib.path(), taken));
  EXPECT_FALSE(*name_taken(lib.path(), "Free"));
  EXPECT_FALSE(name_taken(lib.path(), "a:b"));
}

TEST(ProjectFolders, DeleteRemovesEverythingUnlessLockedElsewhere) {
  TempDir lib;
  const fs::path folder = lib.path() / "Book.lurafe";
  write_text(folder / "state-a.luf", "x");
  write_text(folder / "blobs" / "ab" / "cd", "blob");
  {
    LockHolder other(folder);
    auto r = delete_folder(lib.path(), "Book");
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "project is already open for writing");
    EXPECT_TRUE(fs::exists(folder / "blobs" / "ab" / "cd"));
  }
  ASSERT_TRUE(delete_folder(lib.path(), " Book "));
  EXPECT_FALSE(fs::exists(folder));

  // A link to a folder elsewhere: the link goes, what it points at stays.
  const fs::path outside = lib.path() / "outside";
  write_text(outside / "state-a.luf", "x");
  fs::create_directory_symlink(outside, lib.path() / "Linked.lurafe");
  ASSERT_TRUE(delete_folder(lib.path(), "Linked"));
  EXPECT_FALSE(fs::exists(lib.path() / "Linked.lurafe"));
  EXPECT_TRUE(fs::exists(outside / "state-a.luf"));
}

TEST(ProjectFolders, RenameMovesAndRefusesCollisions) {
  TempDir lib;
  write_text(lib.path() / "Foo.lurafe" / "state-a.luf", "foo");
  fs::create_directories(lib.path() / "Bar.lurafe");  // an empty folder, which a plain rename would replace
  write_text(lib.path() / "Baz.lurafe", "a file");

  for (std::string_view target : {"Bar", " Bar ", "Baz"}) {
    auto r = rename_folder(lib.path(), "Foo", target);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(message(r.error()),
              fmt::format("a project named \"{}\" already exists", std::string(utf8::trim_white_space(target))));
  }
  EXPECT_TRUE(fs::is_empty(lib.path() / "Bar.lurafe"));
  EXPECT_EQ(testing::read_text(lib.path() / "Foo.lurafe" / "state-a.luf"), "foo");

  struct Refusal {
    std::string_view from, to, message;
  } refusals[] = {
      {"Nope", "Other", R"(project "Nope" does not exist)"},
      {"Foo", "a/b", "project name contains characters that cannot be used in a file name"},
      {"con", "Other", "project name is reserved by Windows"},
      {"Foo", "", "project name cannot be empty"},
  };
  for (const auto& c : refusals) {
    auto r = rename_folder(lib.path(), c.from, c.to);
    ASSERT_FALSE(r) << c.from << " -> " << c.to;
    EXPECT_EQ(message(r.error()), c.message);
  }

  // Case-only change, and a rename to the same name.
  auto lower = rename_folder(lib.path(), "Foo", "foo");
  ASSERT_TRUE(lower) << lower.error().to_string();
  EXPECT_EQ(*lower, "foo");
  EXPECT_TRUE(fs::exists(lib.path() / "foo.lurafe" / "state-a.luf"));
  EXPECT_FALSE(fs::exists(lib.path() / "Foo.lurafe"));
  auto same = rename_folder(lib.path(), "foo", " foo ");
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_TRUE(fs::exists(lib.path() / "foo.lurafe" / "state-a.luf"));

  // A link at the new name pointing at the project itself is another entry, not the same folder.
  fs::create_directory_symlink(lib.path() / "foo.lurafe", lib.path() / "Alias.lurafe");
  auto alias = rename_folder(lib.path(), "foo", "Alias");
  ASSERT_FALSE(alias);
  EXPECT_EQ(message(alias.error()), R"(a project named "Alias" already exists)");

  {
    LockHolder other(lib.path() / "foo.lurafe");
    auto r = rename_folder(lib.path(), "foo", "Moved");
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "project is already open for writing");
    EXPECT_TRUE(fs::exists(lib.path() / "foo.lurafe"));
  }
  auto moved = rename_folder(lib.path(), "foo", "  Moved  ");
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, "Moved");
  EXPECT_EQ(testing::read_text(lib.path() / "Moved.lurafe" / "state-a.luf"), "foo");
}

// A name leads to one folder: "<name>.lurafe", else its one case variant; the other folder is never
// touched through the name, and a name another folder holds in another case is taken.
TEST(ProjectFolders, NamesLeadToExactlyOneFolder) {
  TempDir lib;
  const fs::path real = lib.path() / "Real.lurafe", upper = lib.path() / "Real.LURAFE";
  write_text(real / "state-a.luf", "real");
  write_text(upper / "state-a.luf", "other");
  EXPECT_EQ(*existing_folder(lib.path(), "Real"), real);
  ASSERT_TRUE(delete_folder(lib.path(), "Real"));
  EXPECT_FALSE(fs::exists(real));
  EXPECT_TRUE(fs::exists(upper / "state-a.luf"));
  // Now the variant is the name's only folder.
  EXPECT_EQ(*existing_folder(lib.path(), "Real"), upper);
  EXPECT_FALSE(existing_folder(lib.path(), "real")) << "the name itself is compared exactly";
  EXPECT_TRUE(*name_taken(lib.path(), "Real"));
  EXPECT_FALSE(*name_taken(lib.path(), "real"));

  // Renaming onto a name that another folder holds in another case is refused; the project in the
  // variant folder moves from its own folder.
  write_text(lib.path() / "Other.lurafe" / "state-a.luf", "o");
  auto onto = rename_folder(lib.path(), "Other", "Real");
  ASSERT_FALSE(onto);
  EXPECT_EQ(message(onto.error()), R"(a project named "Real" already exists)");
  ASSERT_TRUE(rename_folder(lib.path(), "Real", "Moved"));
  EXPECT_FALSE(fs::exists(upper));
  EXPECT_EQ(testing::read_text(lib.path() / "Moved.lurafe" / "state-a.luf"), "other");

  // Two variants and no exact folder: neither can be told from the other by the name.
  write_text(lib.path() / "Twin.LURAFE" / "state-a.luf", "1");
  write_text(lib.path() / "Twin.Lurafe" / "state-a.luf", "2");
  auto twin = delete_folder(lib.path(), "Twin");
  ASSERT_FALSE(twin);
  EXPECT_EQ(message(twin.error()).rfind(R"(the name "Twin" leads to more than one folder: )", 0), 0u)
      << message(twin.error());
  EXPECT_TRUE(fs::exists(lib.path() / "Twin.LURAFE" / "state-a.luf"));
  EXPECT_TRUE(fs::exists(lib.path() / "Twin.Lurafe" / "state-a.luf"));
}

// Only a project is deleted: a folder of the project's name without a state file stays whole.
TEST(ProjectFolders, DeleteRefusesAFolderWithoutAStateFile) {
  TempDir lib;
  const fs::path x = lib.path() / "X.lurafe";
  write_text(x / "photo.jpg", "jpg");
  write_text(x / "state-c.luf", "not ours");
  auto r = delete_folder(lib.path(), "X");
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "failed to delete " + x.string() + ": not a Lurafe project");
  EXPECT_EQ(testing::read_text(x / "photo.jpg"), "jpg");
  EXPECT_FALSE(fs::exists(x / "project.lock"));
  // One state file of either slot makes it a project.
  write_text(x / "state-b.luf", "b");
  EXPECT_TRUE(delete_folder(lib.path(), "X"));
  EXPECT_FALSE(fs::exists(x));
}

TEST(ProjectFolders, CheckRenameLooksWithoutMoving) {
  TempDir lib;
  fs::create_directories(lib.path() / "Old.lurafe");
  auto plan = check_rename(lib.path(), " Old", "New ");
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->from.name, "Old");
  EXPECT_EQ(plan->to.name, "New");
  EXPECT_FALSE(plan->same_folder);
  EXPECT_TRUE(fs::exists(lib.path() / "Old.lurafe"));
  EXPECT_FALSE(fs::exists(lib.path() / "Old.lurafe" / "project.lock"));
  EXPECT_TRUE(check_rename(lib.path(), "Old", "Old")->same_folder);
}

TEST(LanguagePairs, RulesInOrder) {
  struct Case {
    std::string_view source, target, message;  // empty message: accepted
  } cases[] = {
      {"ja", "en", ""},
      {"zh-Hant", "zh-Hans", ""},
      {"ko", "pt-BR", ""},
      {"en", "en", "a volume is translated into another language than its own"},
      {"ja", "ja", "a volume is translated into another language than its own"},
      {"fr", "fr", "Lurafe doesn't read fr"},
      {"EN", "ja", "Lurafe doesn't read EN"},
      {"ja", "pt-br", "Lurafe doesn't translate into pt-br"},
      {"ja", "", "Lurafe doesn't translate into "},
      {"", "en", "Lurafe doesn't read "},
  };
  for (const auto& c : cases) {
    auto r = check_language_pair(c.source, c.target);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.source << " -> " << c.target;
    } else {
      ASSERT_FALSE(r) << c.source << " -> " << c.target;
      EXPECT_EQ(message(r.error()), c.message);
    }
  }
}

}  // namespace
}  // namespace lurafe::project
