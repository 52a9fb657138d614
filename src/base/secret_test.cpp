/*
 * Tests that Error payloads are found along the cause chain, and that SecretString zeroes its
 * bytes when it takes, clears or moves its text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "base/error.h"
#include "base/secret.h"

namespace lurafe {
namespace {

struct Kind {
  int code;
};

TEST(ErrorPayload, FoundThroughTheCauseChain) {
  Error inner = Error("inner").with(Kind{7});
  // context on an lvalue copies inner, so inner keeps its own payload, and the Kind ends up two
  // links below outer.
  Error outer = inner.context("middle").context("outer");
  EXPECT_EQ(outer.to_string(), "outer: middle: inner");
  ASSERT_NE(outer.find<Kind>(), nullptr);
  EXPECT_EQ(outer.find<Kind>()->code, 7);
  // payload looks only at its own link, while find walks down the causes.
  EXPECT_EQ(outer.payload<Kind>(), nullptr);
  EXPECT_EQ(outer.find<std::string>(), nullptr);
  // The nearest link wins; copies share the value.
  Error both = Error("top").with(Kind{1});
  // with replaced Kind 1 by Kind 2 on the top link, so find passes the payload-free again link and
  // returns 2.
  both = Error("again", std::move(both).with(Kind{2}));
  EXPECT_EQ(both.find<Kind>()->code, 2);
  Error copy = outer;
  // Copies share the payload through shared_ptr, so both lookups return the same address.
  EXPECT_EQ(copy.find<Kind>(), outer.find<Kind>());
}

TEST(SecretString, HoldsAndWipes) {
  SecretString s("short");
  EXPECT_EQ(s.reveal(), "short");
  s.assign("another token");
  EXPECT_EQ(s.reveal(), "another token");
  s.clear();
  EXPECT_TRUE(s.empty());

  std::string source = "from a string";
  SecretString taken = SecretString::take(source);
  EXPECT_EQ(taken.reveal(), "from a string");
  EXPECT_TRUE(source.empty());
  // take wiped the whole capacity of source before clearing it, so its first 13 bytes read back as
  // zeros.
  EXPECT_EQ(std::string(source.data(), 13), std::string(13, '\0'));  // the caller's buffer was wiped

  SecretString moved = std::move(taken);
  EXPECT_EQ(moved.reveal(), "from a string");
  // The move constructor clears its source, so taken is empty.
  EXPECT_TRUE(taken.empty());  // NOLINT(bugprone-use-after-move)
  SecretString copied = moved;
  EXPECT_EQ(copied, moved);
}

TEST(SecretString, ClearOverwritesTheBytesInPlace) {
  SecretString s("token-1234567890");
  const char* p = s.reveal().data();
  const std::size_t n = s.size();
  s.clear();
  // clear wipes the bytes in place and keeps the buffer, so the old pointer now reads zeros.
  ASSERT_EQ(s.reveal().data(), p);  // the buffer is still the string's own
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p[i], '\0') << i;
}

TEST(SecretString, WipeBytesZeroes) {
  char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  wipe_bytes(buf, sizeof buf);
  for (char c : buf) EXPECT_EQ(c, '\0');
}

}  // namespace
}  // namespace lurafe
