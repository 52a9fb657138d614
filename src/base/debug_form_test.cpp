/*
 * Checks debug_form output against exact strings for each documented shape and float rule, so any
 * change to the format must update these literals.
 */
#include "base/debug_form.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace lurafe::debug_form {
namespace {

TEST(DebugForm, Shapes) {
  // A Struct with no fields keeps its bare name and gets no braces.
  EXPECT_EQ(Struct("NotAProject").finish(), "NotAProject");
  // text escapes the quotes and the newline, and tuple wraps the already formed value without
  // changing it.
  EXPECT_EQ(tuple("Invalid", text("bad \"x\"\n")), R"(Invalid("bad \"x\"\n"))");
  EXPECT_EQ(Struct("RevisionConflict").field("current", tuple("Revision", integer(7))).field("proposed", "Revision(8)").finish(),
            "RevisionConflict { current: Revision(7), proposed: Revision(8) }");
  EXPECT_EQ(tuple("Storage", Struct("Locked").finish()), "Storage(Locked)");
  EXPECT_EQ(Struct("Price").field("credits", f64(3)).field("over", boolean(true)).finish(), "Price { credits: 3.0, over: true }");
  const std::vector<int> bytes = {0, 17, 255};
  EXPECT_EQ(tuple("BlobId", list(bytes, [](int b) { return integer(b); })), "BlobId([0, 17, 255])");
  // An empty range still yields the brackets.
  EXPECT_EQ(list(std::vector<int>{}, [](int b) { return integer(b); }), "[]");
  EXPECT_EQ(integer(-5), "-5");
}

TEST(DebugForm, Floats) {
  struct Case {
    double v;
    const char* form;
  } cases[] = {{2, "2.0"},     {0, "0.0"},        {-0.0, "-0.0"},     {0.0001, "0.0001"}, {0.00001, "1e-5"},
               {1.5e-7, "1.5e-7"}, {1e16, "1e16"}, {1.25e16, "1.25e16"}, {9999999999999998.0, "9999999999999998.0"},
               {0.1, "0.1"},   {-2.5, "-2.5"},    {1e300, "1e300"},   {5e-324, "5e-324"}};
  for (const auto& c : cases) EXPECT_EQ(f64(c.v), c.form) << c.form;
  EXPECT_EQ(f64(std::nan("")), "NaN");
  EXPECT_EQ(f64(-INFINITY), "-inf");
  // 32-bit floats keep their own shortest digits.
  struct Case32 {
    float v;
    const char* form;
  } cases32[] = {{40.1f, "40.1"}, {12.0f, "12.0"}, {0.5f, "0.5"}, {1e16f, "1e16"}, {1.5e-7f, "1.5e-7"},
                 {16777216.0f, "16777216.0"}, {-0.0f, "-0.0"}};
  for (const auto& c : cases32) EXPECT_EQ(f32(c.v), c.form) << c.form;
  EXPECT_EQ(f32(INFINITY), "inf");
}

}  // namespace
}  // namespace lurafe::debug_form
