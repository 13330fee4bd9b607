// gMock matchers for Result<T> and Status, so a failed check shows the error's
// text instead of "false":
//
//   EXPECT_THAT(store.Save(profile), IsOk());
//   EXPECT_THAT(ParsePort("80"), IsOkAndHolds(80));
//   EXPECT_THAT(ReadFile(path), ErrorIs(HasSubstr("No such file")));
//   EXPECT_THAT(ReadFile(path), ErrorIs("open /x: No such file or directory"));
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "core/error.h"

namespace tl::testing {

// "" for success, else the error's text: for case tables whose expected
// column mixes successes and failures.
inline std::string ErrText(const Status& s) { return s ? "" : s.error().text(); }

// Succeeded; on failure the error's text is shown.
MATCHER(IsOk, negation ? "failed" : "succeeded") {
  if (arg) return true;
  *result_listener << "failed with \"" << arg.error().text() << "\"";
  return false;
}

// Succeeded with a value that value_matcher accepts.
MATCHER_P(IsOkAndHolds, value_matcher, negation ? "failed or holds another value" : "succeeded with a matching value") {
  if (!arg) {
    *result_listener << "failed with \"" << arg.error().text() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(value_matcher, *arg, result_listener);
}

// Failed with an error whose text text_matcher accepts (a string: equal).
MATCHER_P(ErrorIs, text_matcher,
          std::string(negation ? "succeeded or failed with a text that " : "failed with a text that ") +
              ::testing::DescribeMatcher<const std::string&>(text_matcher, false)) {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::SafeMatcherCast<const std::string&>(text_matcher),
                                       arg.error().text(), result_listener);
}

}  // namespace tl::testing
