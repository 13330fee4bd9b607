#include "core/request_memo.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"

namespace tl {
namespace {

TEST(RequestMemo, OneReadPerKeyWhileTheRequestLasts) {
  int reads = 0;
  auto read = [&] { return "answer " + std::to_string(++reads); };

  // No memo: every call reads.
  const Context plain = Context::Background();
  EXPECT_EQ(ReadOncePerRequest<std::string>(plain, "k", read), "answer 1");
  EXPECT_EQ(ReadOncePerRequest<std::string>(plain, "k", read), "answer 2");

  // One request: the first answer, to every caller below it, failures too.
  reads = 0;
  const Context request = WithRequestMemo(Context::Background());
  const Context child = Context::WithTimeout(request, std::chrono::seconds(5));
  EXPECT_EQ(ReadOncePerRequest<std::string>(request, "k", read), "answer 1");
  EXPECT_EQ(ReadOncePerRequest<std::string>(child, "k", read), "answer 1");
  EXPECT_EQ(ReadOncePerRequest<std::string>(request, "other", read), "answer 2");
  int failures = 0;
  auto fail = [&]() -> Result<int> {
    ++failures;
    return Fail("exit status 1");
  };
  EXPECT_FALSE(ReadOncePerRequest<Result<int>>(request, "k", fail));
  EXPECT_FALSE(ReadOncePerRequest<Result<int>>(child, "k", fail));
  EXPECT_EQ(failures, 1);  // same key, another type: its own answer

  // A use case below keeps the outer memo; the next request reads afresh.
  EXPECT_EQ(ReadOncePerRequest<std::string>(WithRequestMemo(child), "k", read), "answer 1");
  EXPECT_EQ(ReadOncePerRequest<std::string>(WithRequestMemo(Context::Background()), "k", read), "answer 3");
}

}  // namespace
}  // namespace tl
