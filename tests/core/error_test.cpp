/*
 * Checks Error as a chain of wrappers with the newest message first, and Result as either a value
 * or such an error.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace dbpg::core {
namespace {

struct Payload {
  int code;
  // Supplies the message text of an Error made from this type, as in "payload 7" below.
  std::string Text() const { return "payload " + std::to_string(code); }
};

TEST(Error, WrapsWithColonAndKeepsCause) {
  auto inner = Error::New("inner");
  auto outer = inner.Wrap("middle").Wrap("outer");
  EXPECT_EQ(outer.What(), "outer: middle: inner");
  EXPECT_EQ(outer.Unwrap().What(), "middle: inner");
  EXPECT_EQ(outer.Innermost(), inner);
}

TEST(Error, FindsPayloadThroughTwoWrappers) {
  auto e = Error::Of(Payload{7}).Wrap("a").Wrap("b");
  // As searches the whole chain and gives null when no link holds the type.
  ASSERT_NE(e.As<Payload>(), nullptr);
  EXPECT_EQ(e.As<Payload>()->code, 7);
  EXPECT_EQ(e.What(), "b: a: payload 7");
  EXPECT_EQ(Error::New("x").As<Payload>(), nullptr);
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  // Two errors with equal text are still different, so a sentinel must be one shared object.
  static const Error sentinel = Error::New("file not found");
  auto wrapped = sentinel.Wrap("get");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(Error::New("file not found").Is(sentinel));
  EXPECT_FALSE(Error{});
}

TEST(Result, WrapKeepsValuesAndWrapsFailures) {
  Result<int> ok = 3;
  // A success passes through and the message is not used.
  EXPECT_EQ(*Wrap(ok, "m"), 3);
  Result<int> bad = Fail("boom");
  EXPECT_EQ(Wrap(bad, "m").error().What(), "m: boom");
}

}  // namespace
}  // namespace dbpg::core
