#include "cmd/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.h"

namespace tl::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  int status;
  std::string out;
};

Outcome RunWith(std::vector<std::string> words) {
  words.insert(words.begin(), "tessalune");
  std::ostringstream out;
  int status = Run(words, out);
  return {status, out.str()};
}

TEST(Version, PrintsTheVersionAloneOrWithRevisionAndStamp) {
  EXPECT_EQ(RunWith({"version"}).out, "0.15.0-test20260928\n");
  EXPECT_EQ(RunWith({"version", "extra", "words"}).out, "0.15.0-test20260928\n");
  Outcome more = RunWith({"version", "--more"});
  EXPECT_EQ(more.status, 0);
  EXPECT_TRUE(std::regex_match(more.out, std::regex(R"(0\.15\.0-test20260928 [0-9a-f]{40} \.[0-9]{8}\.[0-9]{6}\n)")))
      << more.out;
  EXPECT_EQ(Version(), "0.15.0-test20260928");
}

TEST(Version, ParserErrorsArePrintedAndExitZero) {
  for (const auto& words : std::vector<std::vector<std::string>>{{"version", "--bogus"}, {"version", "-x"}}) {
    Outcome o = RunWith(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, StartsWith("run command failed, err= "));
    EXPECT_THAT(o.out, HasSubstr(words[1]));
  }
}

TEST(Version, NoProgramLevelVersionFlag) {
  // Anything but a command word goes to the program action.
  for (const auto& words : std::vector<std::vector<std::string>>{{"--version"}, {"-v"}, {"Version"}, {}}) {
    Outcome o = RunWith(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, Not(HasSubstr("0.15.0")));
    EXPECT_THAT(o.out, Not(HasSubstr("run command failed")));
  }
}

TEST(Help, FlagAndCommandFormShowTheUsage) {
  EXPECT_THAT(RunWith({"--help"}).out, HasSubstr("tessalune for Kelvaro."));
  for (const auto& words : std::vector<std::vector<std::string>>{{"help", "version"}, {"version", "--help"}}) {
    Outcome o = RunWith(words);
    EXPECT_THAT(o.out, HasSubstr("Show the current version"));
    EXPECT_THAT(o.out, HasSubstr("--more"));
  }
}

}  // namespace
}  // namespace tl::cmd
