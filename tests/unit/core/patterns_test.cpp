/*
 * Checks that InitPatterns compiles every Pattern and that MatchesPattern accepts a text only when
 * the whole of it matches, so a trailing newline or a leading hyphen fails.
 */
#include "core/patterns.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(Patterns, CompileAndMatchWholeText) {
  // MatchesPattern is used only after InitPatterns has succeeded.
  ASSERT_TRUE(InitPatterns());
  // These are boundary cases: 63 letters pass as a host name while 64 fail, "0h" is not a lease
  // time, and UCI-style "@zone[0]" is not a section name.
  struct Case {
    Pattern p;
    std::string text;
    bool want;
  } cases[] = {
      {Pattern::kLeaseTime, "12h", true},     {Pattern::kLeaseTime, "30m", true},
      {Pattern::kLeaseTime, "0h", false},     {Pattern::kLeaseTime, "12h\n", false},
      {Pattern::kHostName, "phone-1", true},  {Pattern::kHostName, "-phone", false},
      {Pattern::kHostName, std::string(63, 'a'), true}, {Pattern::kHostName, std::string(64, 'a'), false},
      {Pattern::kIdentifier, "_g1-x", true},  {Pattern::kIdentifier, "-g", false},
      {Pattern::kInterfaceName, "lan", true}, {Pattern::kInterfaceName, "br lan", false},
      {Pattern::kDraftToken, "a.b:c_d-1", true}, {Pattern::kDraftToken, "", false},
      {Pattern::kUciSectionName, "lan_2", true}, {Pattern::kUciSectionName, "lan.x", false},
      {Pattern::kUciSectionName, "@zone[0]", false}, {Pattern::kUciSectionName, "", false},
      {Pattern::kKernelLinkName, "eth0.1", true}, {Pattern::kKernelLinkName, "vm-ext", true},
      {Pattern::kKernelLinkName, "-x", false}, {Pattern::kKernelLinkName, "eth0\n", false},
  };
  // Streaming the text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.p, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tl
