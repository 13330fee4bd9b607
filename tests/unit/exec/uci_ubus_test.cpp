#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/result_matchers.h"
#include "exec/runner.h"
#include "exec/shell.h"
#include "exec/ubus.h"
#include "exec/ubus_record.h"
#include "unit/exec/standins.h"

namespace tl::exec {
namespace {

class StandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_ = std::make_unique<testing::StandIns>(); }
  static void TearDownTestSuite() { s_.reset(); }
  // This also removes any reply, stderr or exit code that an earlier test set for ubus, so ubus
  // falls back to no output and exit 0.
  void SetUp() override { s_->Reset(); }
  static std::unique_ptr<testing::StandIns> s_;
};
std::unique_ptr<testing::StandIns> StandInTest::s_;

using tl::testing::ErrText;

using UCIBatchRunTest = StandInTest;

TEST_F(UCIBatchRunTest, FeedsTheScriptByteForByte) {
  ASSERT_TRUE(UCIBatchRun(Context::Background(), {"set cordashe.@global[0].webdav_port='8080'", "commit cordashe"}, "",
                          0));
  EXPECT_EQ(s_->Fed(),
            "uci -q batch <<'EOF' >/dev/null\n"
            "set cordashe.@global[0].webdav_port='8080'\n"
            "commit cordashe\n"
            "EOF\n"
            "\n"
            "\n");
  EXPECT_EQ(s_->UciStdin(), "set cordashe.@global[0].webdav_port='8080'\ncommit cordashe\n");
  EXPECT_EQ(s_->Calls(), "uci [-q] [batch]\n");
}

TEST_F(UCIBatchRunTest, ResultIsTheFollowUpsWhenGiven) {
  // The follow-up text decides the outcome: "exit 7" fails with status 7 even though uci itself
  // exits 0.
  EXPECT_EQ(ErrText(UCIBatchRun(Context::Background(), {"commit x"}, "exit 7", 0)), "exit status 7");
  EXPECT_TRUE(UCIBatchRun(Context::Background(), {"commit x"}, "true", 0));
  EXPECT_EQ(ErrText(UCIBatchRun(Context::Background(), {}, "", 0)), "");  // an empty batch still runs uci
}

TEST_F(UCIBatchRunTest, HostileValuesReachUciLiterallyAndRunNothing) {
  auto marker = s_->dir() / "pwned";
  std::string m = ShellQuote(marker.string());
  // A value with a line "EOF" followed by a command, tabs (not stripped),
  // command substitutions and quotes.
  std::string value = "a\nEOF\ntouch " + marker.string() + "\n\tx $(touch " + marker.string() + ") `touch " +
                      marker.string() + "` it's";
  // ShellQuote wraps the value in single quotes and splits out any quote, so uci receives the
  // value as one literal word.
  std::string line = "set tessalune.main.note=" + ShellQuote(value);
  ASSERT_TRUE(UCIBatchRun(Context::Background(), {line, "commit tessalune"}, "", 0));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(s_->UciStdin(), line + "\ncommit tessalune\n");
  std::string fed = s_->Fed();
  // Because one value line is exactly EOF, the delimiter cannot be plain EOF; it starts with EOF_
  // instead.
  ASSERT_EQ(fed.rfind("uci -q batch <<'EOF_", 0), 0u) << fed;
  // The text between the first quote and "' >" is taken, e.g. "<<'EOF_x' >/dev/null" gives EOF_x;
  // the check expects EOF_ plus 16 more characters.
  std::string delim = fed.substr(fed.find("'") + 1, fed.find("' >") - fed.find("'") - 1);
  EXPECT_EQ(delim.size(), 4u + 16u);
  // The closing delimiter stands on its own line, followed by the same two empty lines as in the
  // plain case.
  EXPECT_NE(fed.find("\n" + delim + "\n\n\n"), std::string::npos) << fed;
}

using UciCommitAndApplyTest = StandInTest;

TEST_F(UciCommitAndApplyTest, CommitsAndAnnouncesEachPackageInOrder) {
  // Each package gets a commit and then a config.change service event, in the order the names are
  // given.
  ASSERT_TRUE(UciCommitAndApply(Context::Background(), {"network", "dhcp"}));
  EXPECT_EQ(s_->Calls(),
            "uci [commit] [network]\n"
            "ubus [call] [service] [event] [{\"type\":\"config.change\", \"data\":{\"package\":\"network\"}}]\n"
            "uci [commit] [dhcp]\n"
            "ubus [call] [service] [event] [{\"type\":\"config.change\", \"data\":{\"package\":\"dhcp\"}}]\n");
  // The outcome is the last event's.
  s_->UbusReplies("", "", 5);
  EXPECT_EQ(ErrText(UciCommitAndApply(Context::Background(), {"eqos"})), "exit status 5");
}

// The checked form counts every line: a failed event ends the batch with
// its status and nothing after it runs; names are refused the same way.
TEST_F(UciCommitAndApplyTest, CheckedFormStopsAtTheFirstFailure) {
  // The first call succeeds with the defaults. The Reset drops its record, so the Calls check
  // below sees only the failing run.
  ASSERT_TRUE(UciCommitAndApplyChecked(Context::Background(), {"eqos", "firewall"}));
  s_->Reset();
  s_->UbusReplies("", "", 4);
  EXPECT_EQ(ErrText(UciCommitAndApplyChecked(Context::Background(), {"eqos", "firewall"})), "exit status 4");
  // Only the first package was committed and announced; firewall was never committed.
  EXPECT_EQ(s_->Calls(),
            "uci [commit] [eqos]\n"
            "ubus [call] [service] [event] [{\"type\":\"config.change\", \"data\":{\"package\":\"eqos\"}}]\n");
  EXPECT_EQ(ErrText(UciCommitAndApplyChecked(Context::Background(), {"eqos", "a;b"})), "invalid package name \"a;b\"");
}

TEST_F(UciCommitAndApplyTest, RefusesNamesThatAreNotPlainWords) {
  // The valid "dhcp" comes before each bad name, yet Calls stays empty, so every name is checked
  // before any command runs.
  for (std::string bad : {"", "net work", "a;touch x", "a'b", "$(x)", "a\nb"}) {
    EXPECT_EQ(ErrText(UciCommitAndApply(Context::Background(), {"dhcp", bad})), "invalid package name \"" + bad + "\"");
  }
  EXPECT_EQ(ErrText(UciCommitAndApply(Context::Background(), {})), "empty commands");
  EXPECT_EQ(s_->Calls(), "");
}

using UbusTest = StandInTest;

TEST_F(UbusTest, SplitsTheCallTextAtEverySingleBlank) {
  s_->UbusReplies(R"({"up":true})");
  ASSERT_TRUE(UbusCall(Context::Background(), "network.interface.lan status"));
  // Two blanks give an empty argument between them, shown as [].
  ASSERT_TRUE(UbusCall(Context::Background(), "a  b"));
  EXPECT_EQ(s_->Calls(),
            "ubus [-S] [call] [network.interface.lan] [status]\n"
            "ubus [-S] [call] [a] [] [b]\n");
}

TEST_F(UbusTest, ReplyIsReadLeniently) {
  s_->UbusReplies(R"({"n":18446744073709551616123,"f":1.10,"s":"x","l":[1,"2"],"o":{"u":12}})");
  auto d = UbusCall(Context::Background(), "system info");
  ASSERT_TRUE(d) << d.error().text();
  // NumberText keeps the reply's own spelling, even past the 64-bit range and with the trailing
  // zero of 1.10.
  EXPECT_EQ(d->Get("n").NumberText(), "18446744073709551616123");
  EXPECT_EQ(d->Get("n").Int(-1), -1);  // out of range: the default
  EXPECT_EQ(d->Get("f").NumberText(), "1.10");
  // A non-integral number does not truncate through Int; the default comes back instead.
  EXPECT_EQ(d->Get("f").Int(), 0);
  EXPECT_DOUBLE_EQ(d->Get("f").Float(), 1.1);
  EXPECT_EQ(d->Get("s").Int(9), 9);  // mistyped
  // Get on a missing key still returns a value that can be chained, and the default is used at the
  // end.
  EXPECT_EQ(d->Get("missing").Get("deeper").String("dflt"), "dflt");
  EXPECT_EQ(d->Get("l").At(1).String(), "2");
  EXPECT_EQ(d->Path({"o", "u"}).Uint(), 12u);

  s_->UbusReplies("");
  // An empty reply is a JSON error, not an empty object.
  EXPECT_EQ(UbusCall(Context::Background(), "system info").error().text(), "unexpected end of JSON input");
}

TEST_F(UbusTest, FailureKeepsStderrInsideTheError) {
  // Stdout holds valid JSON, but the exit status 4 still makes the call fail.
  s_->UbusReplies("{}", "Command failed: Not found\n", 4);
  auto d = UbusCall(Context::Background(), "no.such method");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "exit status 4");
  ASSERT_NE(d.error().Find<ExitDetail>(), nullptr);
  EXPECT_EQ(d.error().Find<ExitDetail>()->stderr_text, "Command failed: Not found\n");
}

TEST_F(UbusTest, ArgumentFormPassesTheMessageWhole) {
  s_->UbusReplies(R"({"values":{"token":"abc"}})");
  // Blanks, quotes and a command substitution in the message must reach ubus inside one JSON
  // argument.
  json::Value msg = {{"ubus_rpc_session", "a b' $(touch x) \"q\""}};
  auto d = UbusInvoke(Context::Background(), "session", "get", msg, 5);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Path({"values", "token"}).String(), "abc");
  EXPECT_EQ(s_->Calls(), "ubus [-S] [call] [session] [get] [{\"ubus_rpc_session\":\"a b' $(touch x) \\\"q\\\"\"}]\n");
  // An object name starting with "-" is refused, so it cannot be read as a ubus option.
  EXPECT_EQ(UbusInvoke(Context::Background(), "-v", "get", msg).error().text(), "invalid ubus object \"-v\"");
}

struct Board {
  std::string hostname;
  int64_t uptime = 0;
};
Status FromJSON(const json::Value& v, Board& b) {
  json::ObjectReader in(v);
  // Each Get fills its field if present, and status() reports the first decoding failure.
  in.Get("hostname", b.hostname).Get("uptime", b.uptime);
  return in.status();
}

TEST_F(UbusTest, DecodesIntoARecord) {
  // The "HOSTNAME" key still fills hostname, and "extra" has no field and is ignored.
  s_->UbusReplies(R"({"HOSTNAME":"r1","uptime":42,"extra":[1]})");
  Board b;
  ASSERT_TRUE(UbusCallWithObject(Context::Background(), "system board", b));
  EXPECT_EQ(b.hostname, "r1");
  EXPECT_EQ(b.uptime, 42);
  s_->UbusReplies("");
  EXPECT_EQ(ErrText(UbusCallWithObject(Context::Background(), "system board", b)), "unexpected end of JSON input");
}

}  // namespace
}  // namespace tl::exec
