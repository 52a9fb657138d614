/*
 * Checks validate_name on its own, so a library root that does not exist is enough. Accepted names
 * must come back trimmed, with their ".lurafe" folder under the root. Refused names must give the
 * exact message for empty names, unusable characters or reserved names.
 */
#include "session/project_name.h"

#include <gtest/gtest.h>

namespace lurafe::project {
namespace {

// U+0085 at either end is trimmed as white space, though the same character inside a name is
// refused. Device-like names with digit 0, two digits or extra letters pass.
TEST(ProjectName, AcceptedNamesAndFolders) {
  const std::filesystem::path root = "/lib/Lurafe";
  struct Case {
    std::string_view in, name;
  } cases[] = {
      {"  My Manga  ", "My Manga"},
      {" Tales ", "Tales"},
      {"Vol. 2", "Vol. 2"},
      {".hidden", ".hidden"},
      {"COM0", "COM0"},
      {"com10", "com10"},
      {"CONSOLE", "CONSOLE"},
      {"con1", "con1"},
      {"lpt0", "lpt0"},
      {"\u0085edge\u0085", "edge"},
      {"進撃の巨人", "進撃の巨人"},
      {"Ça va", "Ça va"},
  };
  for (const auto& c : cases) {
    auto r = validate_name(root, c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().to_string();
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->folder, root / (std::string(c.name) + ".lurafe"));
  }
}

// "nul." gets the character message, not the reserved one, because the trailing dot is checked
// first.
TEST(ProjectName, RefusedNames) {
  constexpr std::string_view kEmpty = "project name cannot be empty";
  constexpr std::string_view kChars =
      "project name contains characters that cannot be used in a file name";
  constexpr std::string_view kReserved = "project name is reserved by Windows";
  struct Case {
    std::string_view in, message;
  } cases[] = {
      {"", kEmpty},         {"    ", kEmpty},         {"\t\u3000", kEmpty},
      {"Chapter.", kChars}, {"Chapter. ", kChars},    {"a/b", kChars},
      {"a:b", kChars},      {"what?", kChars},        {"a\tb", kChars},
      {"a\u0085b", kChars}, {"a\x7f", kChars},        {"x<y", kChars},
      {"x>y", kChars},      {"x\"y", kChars},         {"x\\y", kChars},
      {"x|y", kChars},      {"x*y", kChars},          {"nul.", kChars},
      {"con", kReserved},   {"CON", kReserved},       {"Con.notes", kReserved},
      {"con.book", kReserved}, {"Nul.backup", kReserved}, {"lpt1", kReserved},
      {"lpt9", kReserved},  {"COM3", kReserved},      {"aux", kReserved},
      {"prn", kReserved},
  };
  for (const auto& c : cases) {
    auto r = validate_name("/lib", c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().to_string(), c.message) << c.in;
  }
}

}  // namespace
}  // namespace lurafe::project
