/*
 * Checks the Result matchers against one success (7) and one failure ("disk full"). Each matcher
 * is tested both ways and through Not, and the text it explains or describes is compared word for
 * word.
 */
#include "common/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tl {
namespace {

using ::testing::DescribeMatcher;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ErrorIs;
using testing::IsOk;
using testing::IsOkAndHolds;

// What the matcher says about v.
template <class M, class T>
std::string Explain(const M& m, const T& v) {
  ::testing::StringMatchResultListener listener;
  ::testing::ExplainMatchResult(m, v, &listener);
  // The explanation is whatever the matcher wrote into the listener; an empty string means it
  // explained nothing.
  return listener.str();
}

Result<int> Good() { return 7; }
Result<int> Bad() { return Fail("disk full"); }

TEST(ResultMatchers, MatchAndExplainWithTheErrorText) {
  EXPECT_THAT(Status(Ok()), IsOk());
  EXPECT_THAT(Good(), IsOk());
  EXPECT_THAT(Bad(), Not(IsOk()));
  // On a failure IsOk explains with the error text quoted, so a failing test shows why.
  EXPECT_EQ(Explain(IsOk(), Bad()), "failed with \"disk full\"");

  EXPECT_THAT(Good(), IsOkAndHolds(7));
  EXPECT_THAT(Good(), IsOkAndHolds(Gt(6)));
  EXPECT_THAT(Good(), Not(IsOkAndHolds(8)));
  EXPECT_THAT(Bad(), Not(IsOkAndHolds(7)));
  EXPECT_EQ(Explain(IsOkAndHolds(7), Bad()), "failed with \"disk full\"");

  EXPECT_THAT(Bad(), ErrorIs("disk full"));
  EXPECT_THAT(Bad(), ErrorIs(HasSubstr("full")));
  EXPECT_THAT(Status(Fail("x")), ErrorIs("x"));
  EXPECT_THAT(Bad(), Not(ErrorIs("disk")));
  // HasSubstr("") matches every text, so this passing shows ErrorIs rejects a success whatever its
  // inner matcher.
  EXPECT_THAT(Good(), Not(ErrorIs(HasSubstr(""))));
  EXPECT_EQ(Explain(ErrorIs("x"), Good()), "succeeded");
  // A plain string argument is compared whole, while an inner matcher contributes its own
  // description after "failed with a text that".
  EXPECT_EQ(DescribeMatcher<Result<int>>(ErrorIs(HasSubstr("full"))), "failed with a text that has substring \"full\"");
}

}  // namespace
}  // namespace tl
