/*
 * Checks that typed details (ScopeErr, ErrnoDetail) are found through Error::Wrap layers, and the
 * text SysError builds from an operation, an optional path and an errno. It also checks that
 * cancellation, deadlines and typed values pass down Context chains, and that Replaceable puts its
 * function back when the override guard ends.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/replaceable.h"
#include "core/sys_error.h"

namespace tl {
namespace {

TEST(Error, ScopeErrFoundThroughTwoWrapsWithOuterText) {
  // NewScopeErr keeps the inner text unchanged. Each Wrap adds a "prefix: " in front, and Find
  // still reaches the code and scope two layers down.
  Error scoped = NewScopeErr(Error("wireless not compatible"), -10001, "wireless");
  EXPECT_EQ(scoped.text(), "wireless not compatible");
  Error outer = Error::Wrap("list", Error::Wrap("read", scoped));
  EXPECT_EQ(outer.text(), "list: read: wireless not compatible");
  const ScopeErr* se = outer.Find<ScopeErr>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code(), -10001);
  EXPECT_EQ(se->Scope(), "wireless");
  EXPECT_EQ(Error("plain").Find<ScopeErr>(), nullptr);
  // Accessors return what was stored: code 0 and "" stay as they are.
  Error zero = NewScopeErr(Error("x"), 0, "");
  EXPECT_EQ(zero.Find<ScopeErr>()->Code(), 0);
  EXPECT_EQ(zero.Find<ScopeErr>()->Scope(), "");
}

// The wording is "op [path]: errno text". ErrnoCase::kLowerFirst lowers the first letter of the
// errno text, and an empty op leaves the errno text alone.
TEST(SysError, OneWordingWithTheErrnoKept) {
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {SysError("open", "/etc/x", ENOENT), "open /etc/x: No such file or directory"},
      {SysError("write", EPIPE), "write: Broken pipe"},
      {SysError("fork/exec /bin/x", EACCES, ErrnoCase::kLowerFirst), "fork/exec /bin/x: permission denied"},
      {SysError("", ESRCH), "No such process"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.text(), c.want);
    EXPECT_NE(c.err.Find<ErrnoDetail>(), nullptr) << c.want;
  }
  // Found through wraps, by number and not by text.
  Error wrapped = Error::Wrap("load", SysError("open", "/etc/x", ENOENT));
  EXPECT_TRUE(HasErrno(wrapped, ENOENT));
  EXPECT_FALSE(HasErrno(wrapped, EACCES));
  // HasErrno matches on a stored ErrnoDetail number. A plain Error with identical text does not
  // match.
  EXPECT_FALSE(HasErrno(Error("open /etc/x: No such file or directory"), ENOENT));
}

TEST(Context, CancelReachesChildrenAndDeadlineEnds) {
  // Cancelling the parent marks the child done even though the child's own one-hour timeout has
  // not run out.
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithTimeout(parent, std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err()->text(), "context canceled");
  EXPECT_FALSE(Context::Background().Done());

  // SleepFor returns false when the context ends before the requested 5 s have passed, and Err
  // then reports the deadline.
  Context short_ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  EXPECT_FALSE(short_ctx.SleepFor(std::chrono::seconds(5)));
  EXPECT_EQ(short_ctx.Err()->text(), "context deadline exceeded");
}

// A key type's Value alias sets the stored type, so Value<NameKey>() gives a pointer to
// std::string.
struct NameKey {
  using Value = std::string;
};
struct CountKey {
  using Value = int;
};

// Lookup starts at the nearest layer. inner sees its own "inner", counted sees "outer", and outer
// cannot see CountKey, which was added below it. The timeout layer in between passes values
// through.
TEST(Context, ValuesAreTypedNearestFirstAndFollowCancellation) {
  Context root = Context::WithCancel(Context::Background());
  EXPECT_EQ(root.Value<NameKey>(), nullptr);
  Context outer = Context::WithValue<NameKey>(root, std::make_shared<std::string>("outer"));
  Context counted = Context::WithValue<CountKey>(outer, std::make_shared<int>(7));
  Context inner = Context::WithValue<NameKey>(Context::WithTimeout(counted, std::chrono::hours(1)),
                                              std::make_shared<std::string>("inner"));
  ASSERT_NE(inner.Value<NameKey>(), nullptr);
  EXPECT_EQ(*inner.Value<NameKey>(), "inner");
  EXPECT_EQ(*counted.Value<NameKey>(), "outer");
  EXPECT_EQ(*inner.Value<CountKey>(), 7);
  EXPECT_EQ(outer.Value<CountKey>(), nullptr);
  // Appends through the pointer are seen by every holder of the value.
  *inner.Value<CountKey>() += 1;
  // Values are held by shared_ptr, so every context in the chain sees the change made through
  // inner.
  EXPECT_EQ(*counted.Value<CountKey>(), 8);
  root.Cancel();
  EXPECT_TRUE(inner.Done());
}

// Replace returns a guard, and the original lambda comes back when that guard is destroyed.
Replaceable<int(int)> twice([](int x) { return 2 * x; });

TEST(Replaceable, OverrideRestoresOnScopeExit) {
  EXPECT_EQ(twice(3), 6);
  {
    auto o = twice.Replace([](int x) { return x + 1; });
    EXPECT_EQ(twice(3), 4);
  }
  EXPECT_EQ(twice(3), 6);
}

}  // namespace
}  // namespace tl
