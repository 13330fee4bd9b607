/*
 * Tests reloadAndVerifyDnsmasq and the snapshot and rollback of the DHCP config, using
 * ScriptedInit as the command runner. ScriptedInit records "argv0 argv1" for each call and answers
 * reload according to reload_ok. Every other call, the running check, is answered from the running
 * queue, with success once the queue is empty.
 */
#include "dhcp/dnsmasq_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"

namespace tl::dhcp {
namespace {

using ::testing::ElementsAre;

// The init script answers "running" from a queue of outcomes (then success).
class ScriptedInit final : public ports::CommandRunner {
 public:
  std::deque<bool> running;
  bool reload_ok = true;
  std::vector<std::string> calls;

  ports::CommandResult Run(const Context&, const std::vector<std::string>& argv, const ports::RunSpec&) override {
    calls.push_back(argv.at(0) + " " + argv.at(1));
    if (argv.at(1) == "reload") {
      if (reload_ok) return {};
      return {"reload: config error\n", "", Fail("exit status 1")};
    }
    // An empty queue counts as running.
    bool ok = running.empty() ? true : running.front();
    if (!running.empty()) running.pop_front();
    if (ok) return {};
    return {" not running \n", "", Fail("exit status 1")};
  }
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& spec) override {
    return Run(ctx, argv, spec);
  }
  ports::CommandResult Batch(const Context&, const std::vector<std::string>&, unsigned) override { return {}; }
};

// Four checks one millisecond apart keep the retry tests fast.
const DnsmasqCheckOptions kFast{.attempts = 4, .interval = std::chrono::milliseconds(1)};

TEST(ReloadAndVerifyDnsmasq, ChecksFourTimesThenGivesTheLastOutput) {
  ScriptedInit init;
  init.running = {false, false, true};
  // One reload plus three checks makes four calls; the third check succeeds, so the remaining
  // queue entry is never used.
  EXPECT_TRUE(reloadAndVerifyDnsmasq(Context::Background(), init, kFast));
  EXPECT_EQ(init.calls.size(), 4u);

  init.calls.clear();
  init.running = {false, false, false, false, true};
  // One reload plus four failed checks makes five calls. The error holds the last check's output,
  // trimmed, followed by its run error.
  Status s = reloadAndVerifyDnsmasq(Context::Background(), init, kFast);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "dnsmasq is not running: not running: exit status 1");
  EXPECT_EQ(init.calls.size(), 5u);

  init.reload_ok = false;
  // A failed reload returns its own output and error without checking.
  s = reloadAndVerifyDnsmasq(Context::Background(), init, kFast);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "reload: config error: exit status 1");

  // A context that ends during a wait gives its own error.
  init.reload_ok = true;
  init.running = {false, false};
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  // Cancellation is already in place before the call; the "context canceled" text shows the wait
  // ended on the context rather than running out of attempts.
  s = reloadAndVerifyDnsmasq(ctx, init, kFast);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "context canceled");
}

// The restore puts the old bytes and mode back through a temporary file that
// never stays behind; a restore whose own check fails is a failed rollback.
TEST(RollbackDhcpConfig, RestoresBytesAndModeOrReportsBoth) {
  testing::TempDir dir;
  const std::string old_bytes = "config dhcp 'lan'\n\toption start '100'\n";
  dir.Put("dhcp", old_bytes);
  ::chmod(dir.file("dhcp").c_str(), 0640);
  // The snapshot records the file mode as well as its bytes.
  Result<DhcpSnapshot> snap = snapshotDhcpConfig(dir.path());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->mode, 0640u);

  dir.Put("dhcp", "broken");
  ::chmod(dir.file("dhcp").c_str(), 0600);
  ScriptedInit init;
  // A rollback whose restore succeeds returns the original error unchanged. The file gets its old
  // bytes and mode 0640 back, and the directory holds only "dhcp" afterwards.
  Error e = rollbackDhcpConfig(Context::Background(), init, dir.path(), *snap, Error("reload dnsmasq: boom"), kFast);
  EXPECT_EQ(e.text(), "reload dnsmasq: boom");
  EXPECT_EQ(dir.Read("dhcp"), old_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("dhcp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_THAT(dir.List(), ElementsAre("dhcp"));

  // The earlier queue is used up; four failures now exhaust all attempts of the restore's check.
  init.running = {false, false, false, false};
  e = rollbackDhcpConfig(Context::Background(), init, dir.path(), *snap, Error("reload dnsmasq: boom"), kFast);
  // The original error and the rollback failure are joined with "; rollback failed: ".
  EXPECT_EQ(e.text(), "reload dnsmasq: boom; rollback failed: dnsmasq is not running: not running: exit status 1");

  // Taking a snapshot of a missing file fails.
  EXPECT_FALSE(snapshotDhcpConfig(dir.path() + "/missing"));
}

}  // namespace
}  // namespace tl::dhcp
