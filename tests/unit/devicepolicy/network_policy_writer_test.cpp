// The device network policy writer: its host and tag rewrites on package
// files, and its staged apply on the simulated router (the real
// `dnsmasq --test`, dnsmasq's init script a recorder).
#include "devicepolicy/network_policy_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "ports/command_runner.h"
#include "sandbox/client/sandbox.h"
#include "sandbox/client/sandbox_runner.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

using sandbox::Sandbox;
using sandbox::SandboxRunner;

// Change fills this in when a case leaves AssignedMAC empty, and always uses it as the route's
// MAC.
constexpr const char* kWriterMAC = "AA:BB:CC:00:11:22";

// The default path: no tag name, no title, no options, and nothing to materialise.
gateway::gatewayTargetDescriptor DefaultTarget() {
  return {.Public = {.id = "default", .kind = "default"}, .TagName = "", .TagTitle = "", .Options = {}};
}

// The LAN's own address as a target whose tag section does not exist yet.
gateway::gatewayTargetDescriptor SelfTarget() {
  // Materialize set and a tag section absent from the file: the rewrite test shows the writer
  // creating the section ahead of the host.
  return {.Public = {.id = "self", .kind = "self"},
          .TagName = "t_auto_c0a86401",
          .TagTitle = "myself",
          .Options = {"3,192.168.100.1", "6,192.168.100.1"},
          .Materialize = true};
}

// Forces Action to "add" and fills the MAC only when it is empty, so cases give just what differs;
// the route's MAC stays kWriterMAC even when the input names another device.
groupBatchNetworkChange Change(dhcp::StaticAssignmentWriteInput in, gateway::gatewayTargetDescriptor target) {
  in.Action = "add";
  if (in.AssignedMAC.empty()) in.AssignedMAC = kWriterMAC;
  return {.input = std::move(in), .route = {.Public = {}, .State = {}, .MAC = kWriterMAC, .Target = std::move(target)}};
}

// ---- rewrites on a package file ----

struct Rewrite {
  // `before` and `after` are the whole dhcp file, compared byte for byte, trailing blank line
  // included.
  std::string name;
  std::string before;
  groupBatchNetworkChange change;
  std::string after;
};

TEST(MutateDeviceNetworkPolicy, RewritesTheDevicesHostSection) {
  // A section no case touches; it must come through unchanged at the head of every result.
  const std::string lan = "\nconfig dhcp 'lan'\n\toption interface 'lan'\n";
  // Case 1: two hosts of one MAC in different spellings collapse into the first; its leasetime
  // stays first, enabled is added, the MAC is rewritten in colon upper case, the name is replaced
  // and the old tag dropped. Case 2: the tag section is written before the new host, and with
  // BindIP false no ip option appears. Case 3: a tag without Materialize is left as it is, and an
  // empty title removes the host's old tag_title. Case 4: no address, no name, default target:
  // every host of the MAC goes.
  const std::vector<Rewrite> cases = {
      {"two hosts of one MAC become the first; its other options stay, first",
       lan +
           "\nconfig host\n\toption leasetime '1h'\n\toption mac 'aa-bb-cc-00-11-22'\n\toption name 'old'\n"
           "\toption tag 'gone'\n"
           "\nconfig host 'tessalune_aabbcc001122'\n\toption mac 'AA:BB:CC:00:11:22'\n\toption ip '192.168.100.9'\n"
           "\nconfig host 'other'\n\toption mac '11:22:33:44:55:66'\n",
       Change({.AssignedIP = "192.168.100.20", .BindIP = true, .Hostname = "pc"}, DefaultTarget()),
       lan +
           "\nconfig host\n\toption leasetime '1h'\n\toption enabled '1'\n\toption mac 'AA:BB:CC:00:11:22'\n"
           "\toption ip '192.168.100.20'\n\toption name 'pc'\n"
           "\nconfig host 'other'\n\toption mac '11:22:33:44:55:66'\n\n"},
      {"a target not yet in dhcp is materialised; an unbound address is not written",
       lan,
       Change({.AssignedIP = "192.168.100.20", .BindIP = false, .Hostname = "pc"}, SelfTarget()),
       lan +
           "\nconfig tag 't_auto_c0a86401'\n\toption tag_title 'myself'\n\toption AutoCreated '1'\n"
           "\tlist dhcp_option '3,192.168.100.1'\n\tlist dhcp_option '6,192.168.100.1'\n"
           "\nconfig host 'tessalune_aabbcc001122'\n\toption enabled '1'\n\toption mac 'AA:BB:CC:00:11:22'\n"
           "\toption name 'pc'\n\toption tag 't_auto_c0a86401'\n\toption tag_title 'myself'\n\n"},
      {"a target that needs no writing leaves its tag section alone; no title leaves none",
       lan + "\nconfig tag 'guest_gw'\n\toption tag_title 'Guest'\n\tlist dhcp_option '3,192.168.100.2'\n" +
           "\nconfig host 'pc'\n\toption mac 'AA:BB:CC:00:11:22'\n\toption tag_title 'old title'\n",
       Change({}, {.Public = {.id = "custom:0123456789ab"}, .TagName = "guest_gw", .TagTitle = "", .Options = {"3,1.1.1.1"}}),
       lan + "\nconfig tag 'guest_gw'\n\toption tag_title 'Guest'\n\tlist dhcp_option '3,192.168.100.2'\n" +
           "\nconfig host 'pc'\n\toption enabled '1'\n\toption mac 'AA:BB:CC:00:11:22'\n\toption tag 'guest_gw'\n\n"},
      {"reservation off on the default path removes every host of the device, options and all",
       lan + "\nconfig host 'a'\n\toption mac 'aa:bb:cc:00:11:22'\n\toption leasetime '1h'\n\toption duid '0001'\n" +
           "\nconfig host\n\toption mac 'AA-BB-CC-00-11-22'\n",
       Change({.AssignedIP = "", .BindIP = false, .Hostname = ""}, DefaultTarget()),
       lan + "\n"},
  };
  // Each case gets its own temporary directory holding a file named "dhcp", which the mutation
  // reads and rewrites in place.
  for (const Rewrite& c : cases) {
    tl::testing::TempDir dir;
    dir.Put("dhcp", c.before);
    ASSERT_TRUE(mutateDeviceNetworkPolicyConfigAt(dir.path(), c.change)) << c.name;
    EXPECT_EQ(dir.Read("dhcp"), c.after) << c.name;
  }
}

// A batch is all or nothing: one bad change leaves the file byte for byte as before.
TEST(MutateDeviceNetworkPolicy, ABatchCommitsOnceOrNotAtAll) {
  tl::testing::TempDir dir;
  const std::string before = "\nconfig host 'other'\n\toption mac '11:22:33:44:55:66'\n";
  dir.Put("dhcp", before);
  groupBatchNetworkChange first = Change({.Hostname = "pc"}, DefaultTarget());
  // The second change names the existing 'other' host by its MAC, so that section is updated in
  // place rather than a new one added.
  groupBatchNetworkChange second = Change({.AssignedMAC = "11:22:33:44:55:66", .Hostname = "two"}, DefaultTarget());
  // A third whose tag name is taken by a host section stops the batch before
  // anything is written.
  groupBatchNetworkChange clash = Change({}, {.Public = {.id = "custom:0123456789ab"}, .TagName = "other",
                                              .TagTitle = "G", .Options = {}, .Materialize = true});
  // The clash comes third, after two valid changes, yet nothing is written: the batch is checked
  // whole before the file is touched.
  Status s = mutateDeviceNetworkPoliciesConfigAt(dir.path(), {first, second, clash});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "type mismatch for dhcp.other, got host, want tag");
  EXPECT_EQ(dir.Read("dhcp"), before);

  // Without the clash both changes land in one write: 'other' is updated, and a new named section
  // is appended for kWriterMAC.
  ASSERT_TRUE(mutateDeviceNetworkPoliciesConfigAt(dir.path(), {first, second}));
  EXPECT_EQ(dir.Read("dhcp"),
            "\nconfig host 'other'\n\toption enabled '1'\n\toption mac '11:22:33:44:55:66'\n\toption name 'two'\n"
            "\nconfig host 'tessalune_aabbcc001122'\n\toption enabled '1'\n\toption mac 'AA:BB:CC:00:11:22'\n"
            "\toption name 'pc'\n\n");
}

// ---- the staged apply on the simulated router ----

// Passes every command on, counting the dnsmasq dry runs.
class CountingRunner final : public ports::CommandRunner {
 public:
  // dry_runs is held by reference, so the count lands in the fixture's preflights_, which must
  // outlive the runner.
  CountingRunner(std::shared_ptr<ports::CommandRunner> inner, int& dry_runs)
      : inner_(std::move(inner)), dry_runs_(dry_runs) {}
  ports::CommandResult Run(const Context& ctx, const std::vector<std::string>& argv,
                           const ports::RunSpec& how = {}) override {
    Count(argv);
    return inner_->Run(ctx, argv, how);
  }
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& how = {}) override {
    Count(argv);
    return inner_->RunCombined(ctx, argv, how);
  }
  // Batch commands are passed on uncounted.
  ports::CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines, unsigned timeout = 0) override {
    return inner_->Batch(ctx, lines, timeout);
  }

 private:
  void Count(const std::vector<std::string>& argv) {
    // Counts only commands whose argv[0] is exactly "dnsmasq"; calls to "/etc/init.d/dnsmasq" are
    // not dry runs and are left out.
    if (!argv.empty() && argv[0] == "dnsmasq") ++dry_runs_;
  }
  const std::shared_ptr<ports::CommandRunner> inner_;
  int& dry_runs_;
};

class NetworkPolicyWriterSandbox : public ::testing::Test {
 protected:
  // Opens the sandbox and its runner, then points uci at the sandbox's /etc/config; the dhcp file
  // is set to mode 0640 before before_ is taken, so the rollback test can check the mode comes
  // back.
  void SetUp() override {
    auto sb = Sandbox::Create({});
    ASSERT_TRUE(sb.has_value()) << sb.error().what();
    sb_ = std::make_unique<Sandbox>(std::move(*sb));
    auto runner = SandboxRunner::Open(*sb_);
    ASSERT_TRUE(runner.has_value()) << runner.error().what();
    runner_ = std::move(*runner);
    uci::SetConfigDir(sb_->HostPath("/etc/config").string());
    ::chmod(sb_->HostPath(kDhcp).c_str(), 0640);
    before_ = sb_->ReadFile(kDhcp).value();
  }
  // The runner goes before the sandbox it runs in, and uci is pointed back at its default
  // directory so later tests do not write into a removed sandbox.
  void TearDown() override {
    runner_.reset();
    sb_.reset();
    uci::SetConfigDir(std::string(uci::kDefaultConfigDir));
  }

  // The first argument of each recorded init-script call, in order; an unreadable call log fails
  // the expectation and yields an empty list.
  std::vector<std::string> InitCalls() {
    auto calls = sb_->Calls();
    EXPECT_TRUE(calls.has_value());
    if (!calls) return {};
    return sandbox::FirstArgsOf(*calls, "/etc/init.d/dnsmasq");
  }
  // Permission bits only, so 0640 compares directly.
  unsigned Mode() {
    struct stat st {};
    EXPECT_EQ(::stat(sb_->HostPath(kDhcp).c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  // ASSERTs here return from this helper only; the calling test continues with its next step.
  void ExpectStaged(const Status& s, std::string_view stage, std::string_view status, std::string_view text) {
    ASSERT_FALSE(s);
    const networkPolicyApplyError* staged = FindNetworkPolicyApplyError(s.error());
    ASSERT_NE(staged, nullptr) << s.error().text();
    EXPECT_EQ(staged->stage, stage);
    EXPECT_EQ(staged->status, status);
    EXPECT_EQ(s.error().text(), text);
  }

  static constexpr const char* kDhcp = "/etc/config/dhcp";
  // Four checks 1 ms apart; the verify case queues exactly four failing answers to use them all
  // up.
  const dhcp::DnsmasqCheckOptions fast_{.attempts = 4, .interval = std::chrono::milliseconds(1)};
  Context ctx_ = Context::Background();
  std::unique_ptr<Sandbox> sb_;
  std::shared_ptr<ports::CommandRunner> runner_;
  std::string before_;
  int preflights_ = 0;
  // The default steps, run inside the sandbox, with short waits.
  defaultDeviceNetworkPolicyWriter Writer() {
    // Each Writer gets a new counting wrapper, but all of them add into the same preflights_.
    auto runner = std::make_shared<CountingRunner>(runner_, preflights_);
    return defaultDeviceNetworkPolicyWriter(runner, dhcp::NewSystemDhcpWritePort(runner, fast_));
  }
};

TEST_F(NetworkPolicyWriterSandbox, WritesAndReloads) {
  defaultDeviceNetworkPolicyWriter w = Writer();
  ASSERT_TRUE(w.Apply(ctx_, Change({.AssignedIP = "192.168.100.20", .BindIP = true, .Hostname = "pc"}, SelfTarget())));
  std::string after = sb_->ReadFile(kDhcp).value();
  EXPECT_THAT(after, ::testing::HasSubstr("\nconfig host 'tessalune_aabbcc001122'\n\toption enabled '1'\n"
                                          "\toption mac 'AA:BB:CC:00:11:22'\n\toption ip '192.168.100.20'\n"
                                          "\toption name 'pc'\n\toption tag 't_auto_c0a86401'\n"));
  // One reload followed by a single successful running check.
  EXPECT_THAT(InitCalls(), ::testing::ElementsAre("reload", "running"));
  EXPECT_EQ(preflights_, 1);
}

TEST_F(NetworkPolicyWriterSandbox, EachStageFailsInItsOwnWay) {
  defaultDeviceNetworkPolicyWriter w = Writer();
  groupBatchNetworkChange ok = Change({.Hostname = "pc"}, SelfTarget());

  // A change with no target is refused at validate, before the dry run and any write.
  groupBatchNetworkChange no_target = ok;
  no_target.route.Target.reset();
  ExpectStaged(w.Apply(ctx_, no_target), "validate", "failed", "internet path target is unavailable");

  // dnsmasq itself refuses the host name; nothing is written or reloaded.
  ExpectStaged(w.Apply(ctx_, Change({.Hostname = "-bad"}, SelfTarget())), "validate", "failed",
               "dnsmasq preflight failed: dnsmasq: bad DHCP host name at line 2 of stdin: exit status 1");
  // The dry run refused the name, so the file is exactly as SetUp found it.
  EXPECT_EQ(sb_->ReadFile(kDhcp).value(), before_);

  // The tag's name is taken by a section of another type: rolled back.
  groupBatchNetworkChange clash = Change({.Hostname = "pc"}, {.Public = {.id = "custom:0123456789ab"},
                                                             .TagName = "tessalune_b827ebaabbcc",
                                                             .TagTitle = "G",
                                                             .Options = {},
                                                             .Materialize = true});
  // The section type clash shows up during the write, which is undone: status rolled_back at the
  // apply stage.
  ExpectStaged(w.Apply(ctx_, clash), "apply", "rolled_back",
               "write device network policy: type mismatch for dhcp.tessalune_b827ebaabbcc, got host, want tag");
  EXPECT_EQ(sb_->ReadFile(kDhcp).value(), before_);

  // dnsmasq not running after the reload: the old file is back, byte for
  // byte and with its mode, and dnsmasq was reloaded again.
  ASSERT_TRUE(sb_->QueueStatuses("/etc/init.d/dnsmasq", "running", {1, 1, 1, 1}));
  // Calls made before this apply are dropped, so only its own sequence is compared.
  const size_t earlier = InitCalls().size();
  ExpectStaged(w.Apply(ctx_, ok), "verify", "rolled_back",
               "reload dnsmasq: dnsmasq is not running: : exit status 1");
  EXPECT_EQ(sb_->ReadFile(kDhcp).value(), before_);
  EXPECT_EQ(Mode(), 0640u);
  std::vector<std::string> calls = InitCalls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(earlier));
  EXPECT_THAT(calls, ::testing::ElementsAre("reload", "running", "running", "running", "running", "reload", "running"));

  // dnsmasq never comes back: the restore fails too.
  ASSERT_TRUE(sb_->SetAnswer("/etc/init.d/dnsmasq", "running", 1));
  ExpectStaged(w.Apply(ctx_, ok), "recover", "recovery_required",
               "reload dnsmasq: dnsmasq is not running: : exit status 1; rollback failed: dnsmasq is not running: : "
               "exit status 1");
  EXPECT_EQ(sb_->ReadFile(kDhcp).value(), before_);

  // No file to snapshot: nothing is written.
  ASSERT_TRUE(sb_->RemoveFile(kDhcp));
  Status s = w.Apply(ctx_, ok);
  ASSERT_FALSE(s);
  EXPECT_EQ(FindNetworkPolicyApplyError(s.error())->stage, "snapshot");
  EXPECT_THAT(s.error().text(), ::testing::StartsWith("snapshot DHCP configuration: stat "));
  EXPECT_FALSE(sb_->ReadFile(kDhcp));
}

TEST_F(NetworkPolicyWriterSandbox, ABatchRunsTheDryRunAndQueuesTheChangeAsReceived) {
  std::shared_ptr<groupBatchAccumulator> acc = newGroupBatchAccumulator(1);
  Context batch = Context::WithValue<groupBatchContextKey>(ctx_, acc);
  groupBatchNetworkChange change = Change({.AssignedIP = "192.168.100.20", .BindIP = true}, SelfTarget());
  defaultDeviceNetworkPolicyWriter w = Writer();
  // In a batch the writer runs the dry run but neither writes nor reloads; the change is queued
  // instead.
  ASSERT_TRUE(w.Apply(batch, change));
  EXPECT_EQ(preflights_, 1);
  ASSERT_EQ(acc->network.size(), 1u);
  // The queued input keeps its empty TagName as received; the tag lives only in the route's
  // target.
  EXPECT_EQ(acc->network[0].input.TagName, "");
  EXPECT_EQ(acc->network[0].input.AssignedIP, "192.168.100.20");
  EXPECT_EQ(acc->network[0].route.Target->TagName, "t_auto_c0a86401");
  EXPECT_EQ(sb_->ReadFile(kDhcp).value(), before_);
  EXPECT_THAT(InitCalls(), ::testing::IsEmpty());

  // A refused dry run queues nothing.
  EXPECT_FALSE(w.Apply(batch, Change({.Hostname = "-bad"}, SelfTarget())));
  // The refused dry run added nothing to the queue.
  EXPECT_EQ(acc->network.size(), 1u);
}

}  // namespace
}  // namespace tl::devicepolicy
