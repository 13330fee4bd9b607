/*
 * Tests for static DHCP assignment. normalizeStaticAssignmentInput checks and canonicalises the
 * MAC, hostname, IPv4 address and tag fields. The write service validates the tag and replaces the
 * device's hosts in the dhcp package under the uci lock. It then has dnsmasq test the host line,
 * reloads, and polls that the service is running, restoring the old file when that poll keeps
 * failing. The fixture points uci at a temporary directory holding a fixed package and records
 * lock events through a fake writer. Its runner passes dnsmasq to the system but scripts the init
 * script's "running" answers.
 */
#include "dhcp/static_assignment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/temp_dir.h"
#include "core/patterns.h"
#include "fakes/ports/fake_uci_writer.h"
#include "json/json.h"
#include "json/record.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(NormalizeStaticAssignmentInput, Rules) {
  // Patterns must be initialised before any MAC, hostname or address can be checked.
  ASSERT_TRUE(InitPatterns());
  struct Case {
    StaticAssignmentWriteInput in;
    std::string want;  // error text, or "mac|host|ip" of the result
  };
  // " aa-bb-cc-00-11-22 " and "aabb.cc00.1122" both become AA:BB:CC:00:11:22, while mixed
  // separators or five octets are refused. Hostnames are trimmed and lower-cased, and must be 1 to
  // 63 characters without a leading hyphen. Leading zeros and IPv4-mapped forms are not IPv4.
  // Delete checks only the MAC and returns an empty hostname. Tag names beginning with a hyphen,
  // and titles containing a backslash or apostrophe, are refused.
  const std::vector<Case> cases = {
      {{.Action = "add", .AssignedMAC = " aa-bb-cc-00-11-22 ", .Hostname = " My-PC "}, "AA:BB:CC:00:11:22|my-pc|"},
      {{.Action = "add", .AssignedMAC = "aabb.cc00.1122"}, "AA:BB:CC:00:11:22||"},
      {{.Action = "add", .AssignedMAC = "aa:bb-cc:00:11:22"}, "a valid MAC address is required"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11"}, "a valid MAC address is required"},
      {{.Action = "delete", .AssignedMAC = "aa:bb:cc:00:11:22", .Hostname = "-bad", .TagTitle = "it's"},
       "AA:BB:CC:00:11:22||"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .Hostname = "-pc"},
       "DHCP hostname must be a 1-63 character ASCII label using only letters, numbers, and interior hyphens"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .Hostname = std::string(64, 'a')},
       "DHCP hostname must be a 1-63 character ASCII label using only letters, numbers, and interior hyphens"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .AssignedIP = "192.168.1.010", .BindIP = true},
       "a valid IPv4 address is required"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .AssignedIP = "::ffff:192.168.1.10"},
       "a valid IPv4 address is required"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .BindIP = true},
       "an IPv4 address is required when MAC binding is enabled"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .TagName = "t_auto_x"}, "AA:BB:CC:00:11:22||"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .TagName = "-x"}, "invalid DHCP route identifier"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .TagTitle = "a\\"}, "invalid DHCP route title"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .TagTitle = "it's"}, "invalid DHCP route title"},
      {{.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:22", .AssignedIP = " 192.168.1.10 ", .BindIP = true},
       "AA:BB:CC:00:11:22||192.168.1.10"},
  };
  for (const auto& c : cases) {
    Result<StaticAssignmentWriteInput> r = normalizeStaticAssignmentInput(c.in);
    // A success is flattened to "mac|host|ip", so one string compares either outcome.
    std::string got = r ? r->AssignedMAC + "|" + r->Hostname + "|" + r->AssignedIP : r.error().text();
    EXPECT_EQ(got, c.want) << c.in.AssignedMAC << " " << c.in.Hostname;
  }
}

// The real dnsmasq checks the host line; the init script is scripted:
// "running" answers from a queue of outcomes (then success).
class Runner final : public ports::CommandRunner {
 public:
  // Each "running" call takes one answer from the front, and false fails with exit status 1. Once
  // the queue is empty, every call succeeds.
  std::vector<bool> running;  // consumed from the front
  std::vector<std::string> calls;
  ports::CommandResult Run(const Context& ctx, const std::vector<std::string>& argv,
                           const ports::RunSpec& spec) override {
    // Records only the program and first argument, for example "/etc/init.d/dnsmasq reload".
    calls.push_back(argv.at(0) + " " + argv.at(1));
    // dnsmasq itself runs for real, so its own host-line check and error messages are exercised.
    if (argv[0] == "dnsmasq") return system_->RunCombined(ctx, argv, spec);
    if (argv[1] == "running" && !running.empty()) {
      bool ok = running.front();
      running.erase(running.begin());
      if (!ok) return {"", "", Fail("exit status 1")};
    }
    return {};
  }
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& spec) override {
    // Forwards to Run, so both entry points share the script and the call record.
    return Run(ctx, argv, spec);
  }
  ports::CommandResult Batch(const Context&, const std::vector<std::string>&, unsigned) override { return {}; }

 private:
  std::shared_ptr<ports::CommandRunner> system_ = ports::NewSystemCommandRunner();
};

// Tags for the validator: the LAN's automatic ones and those of the file.
struct FixedStatus final : LanStatusReader {
  Result<LanStatusSnapshot> ReadLanStatus(const Context&) override {
    // Every read returns this same snapshot and never fails.
    return LanStatusSnapshot{"192.168.1.1", "192.168.1.254", true};
  }
};

struct StaticTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(InitPatterns());
    // Points uci at the temporary directory so reads and writes hit the test's file. TearDown puts
    // the default back for later tests.
    uci::SetConfigDir(dir.path());
    // The package is given mode 0640 so the reload test can check that the restore brings the mode
    // back.
    dir.Put("dhcp", kFile);
    ::chmod(dir.file("dhcp").c_str(), 0640);
  }
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  // A new service is built per call, but it shares the fixture's fake writer and runner, so events
  // and calls accumulate. The check setting {4, 1 ms} pairs with the reload test, where four false
  // answers exhaust one reload's checks.
  Status Apply(StaticAssignmentWriteInput in) {
    auto status = std::make_shared<FixedStatus>();
    auto dhcp_store = NewDhcpConfigStore(uci, runner);
    LanStaticAssignmentWriteService svc(
        NewStaticAssignmentWriteStore(uci, runner, {.config_dir = dir.path(), .check = {4, std::chrono::milliseconds(1)}}),
        NewStaticAssignmentTagValidator(status, dhcp_store));
    return svc.ApplyStaticAssignment(Context::Background(), in);
  }
  // Reads through a fresh store and returns the JSON reply or the error text.
  std::string List() {
    LanStaticDeviceListService list(std::make_shared<FixedStatus>(), NewDhcpConfigStore(uci, runner));
    Result<LANCtrlStaticAssignedResponse> r = list.GetListStaticDevices(Context::Background());
    return r ? json::Encode(json::ToValue(*r)).value() : r.error().text();
  }

  // Contains the LAN section and tag 'guest', whose dhcp_option 3 value the list reports as the
  // gateway. There is an unnamed host with the lower-case MAC, and host 'other' of another device
  // tagged 'gone', a tag with no section. A second unnamed host has the first device's MAC in dash
  // form, and the last host has no MAC.
  static constexpr const char* kFile =
      "\nconfig dhcp 'lan'\n\toption interface 'lan'\n\n"
      "config tag 'guest'\n\toption tag_title 'Guest'\n\tlist dhcp_option '3,10.0.0.2'\n\n"
      "config host\n\toption mac 'aa:bb:cc:00:11:22'\n\toption ip '192.168.1.10'\n\n"
      "config host 'other'\n\toption mac 'AA:BB:CC:00:11:99'\n\toption ip '192.168.1.20'\n\toption tag 'gone'\n\n"
      "config host\n\toption mac 'aa-bb-cc-00-11-22'\n\n"
      "config host\n\toption name 'no-mac'\n";
  testing::TempDir dir;
  std::shared_ptr<fakes::FakeUciWriter> uci = std::make_shared<fakes::FakeUciWriter>();
  std::shared_ptr<Runner> runner = std::make_shared<Runner>();
};

// A write replaces every host of the device (any spelling of its MAC, named
// or not) with one section; a lower-case stored MAC of the same device does
// not block its own address, another device's does.
TEST_F(StaticTest, WriteReplacesTheDevicesHostsUnderTheLock) {
  ASSERT_TRUE(Apply({.Action = "modify", .AssignedMAC = "AA:BB:CC:00:11:22", .AssignedIP = "192.168.1.10",
                     .BindIP = true, .Hostname = "My-PC", .TagName = "guest", .TagTitle = "ignored"}));
  EXPECT_EQ(dir.Read("dhcp"),
            "\nconfig dhcp 'lan'\n\toption interface 'lan'\n\n"
            "config tag 'guest'\n\toption tag_title 'Guest'\n\tlist dhcp_option '3,10.0.0.2'\n\n"
            "config host 'other'\n\toption mac 'AA:BB:CC:00:11:99'\n\toption ip '192.168.1.20'\n\toption tag 'gone'\n\n"
            "config host\n\toption name 'no-mac'\n\n"
            "config host 'tessalune_aabbcc001122'\n\toption enabled '1'\n\toption mac 'AA:BB:CC:00:11:22'\n"
            "\toption tag 'guest'\n\toption tag_title 'Guest'\n\toption name 'my-pc'\n\toption ip '192.168.1.10'\n\n");
  // dnsmasq tests the host line before the reload. Then "running" is polled once, and it succeeds
  // because the queue is empty.
  EXPECT_THAT(runner->calls, ElementsAre("dnsmasq --test", "/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running"));
  // The whole rewrite happens between exactly one lock and one unlock of the dhcp package.
  EXPECT_THAT(uci->Events(), ElementsAre("lock dhcp", "unlock dhcp"));

  Status s = Apply({.Action = "add", .AssignedMAC = "aa:bb:cc:00:11:33", .AssignedIP = "192.168.1.20", .BindIP = true});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "ip is already in use");
  EXPECT_EQ(runner->calls.size(), 3u);  // refused before dnsmasq

  // The list: the host whose tag is gone has no tag fields.
  EXPECT_EQ(List(),
            R"({"result":[{"assignedIP":"192.168.1.20","assignedMac":"AA:BB:CC:00:11:99","bindIP":true},)"
            R"({"assignedIP":"192.168.1.10","assignedMac":"AA:BB:CC:00:11:22","bindIP":true,)"
            R"("dhcpGateway":"10.0.0.2","hostname":"my-pc","tagName":"guest","tagTitle":"Guest"}]})");
}

TEST_F(StaticTest, AutomaticTagsNoOpsDeletesAndDryRunRefusals) {
  // The "parent" automatic tag is made as an empty section; "default" binds
  // no tag, only its title.
  ASSERT_TRUE(Apply({.Action = "add", .AssignedMAC = "02:00:00:00:00:01", .TagName = "t_auto_c0a801fe"}));
  ASSERT_TRUE(Apply({.Action = "add", .AssignedMAC = "02:00:00:00:00:02", .TagName = "t_auto_c0a80101"}));
  std::string file = dir.Read("dhcp");
  EXPECT_THAT(file, HasSubstr("config tag 't_auto_c0a801fe'\n\nconfig host 'tessalune_020000000001'\n"
                              "\toption enabled '1'\n\toption mac '02:00:00:00:00:01'\n\toption tag 't_auto_c0a801fe'\n"
                              "\toption tag_title 'parent'\n"));
  EXPECT_THAT(file, HasSubstr("config host 'tessalune_020000000002'\n\toption enabled '1'\n"
                              "\toption mac '02:00:00:00:00:02'\n\toption tag_title 'default'\n"));
  // A tag that is neither automatic nor in the file is refused.
  Status s = Apply({.Action = "add", .AssignedMAC = "02:00:00:00:00:03", .TagName = "nope"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "dhcp tag not found");

  // "add" with only a MAC does nothing; "modify" leaves enabled and mac.
  runner->calls.clear();
  // An add carrying only a MAC changes nothing, so the runner is never called.
  ASSERT_TRUE(Apply({.Action = "add", .AssignedMAC = "02:00:00:00:00:01"}));
  EXPECT_TRUE(runner->calls.empty());
  // A modify with only a MAC strips the tag and title from the existing section, leaving enabled
  // and mac.
  ASSERT_TRUE(Apply({.Action = "modify", .AssignedMAC = "02:00:00:00:00:01"}));
  EXPECT_TRUE(dir.Read("dhcp").ends_with("config host 'tessalune_020000000001'\n\toption enabled '1'\n"
                                         "\toption mac '02:00:00:00:00:01'\n\n"));

  // Delete: only the MAC is checked; every host of the device goes.
  ASSERT_TRUE(Apply({.Action = "delete", .AssignedMAC = "aa-bb-cc-00-11-22", .Hostname = "-bad"}));
  // After the delete, neither the colon nor the dash spelling of the device's MAC remains.
  EXPECT_THAT(dir.Read("dhcp"), ::testing::Not(HasSubstr("11:22")));
  EXPECT_THAT(dir.Read("dhcp"), ::testing::Not(HasSubstr("11-22")));

  // An unknown action and a blank MAC are refused with these texts.
  for (const auto& [in, want] : std::vector<std::pair<StaticAssignmentWriteInput, std::string>>{
           {{.Action = "set", .AssignedMAC = "02:00:00:00:00:01"}, "invalid action"},
           {{.Action = "add", .AssignedMAC = "  "}, "mac address is required"},
       }) {
    Status e = Apply(in);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), want);
  }
  // dnsmasq's own refusal, with its message.
  Status pre = preflightStaticAssignment(Context::Background(), *runner,
                                         {.Action = "add", .AssignedMAC = "02:00:00:00:00:01", .Hostname = "my pc"});
  ASSERT_FALSE(pre);
  // dnsmasq's own message, with its stdin line number, is passed through with the exit status
  // appended.
  EXPECT_EQ(pre.error().text(), "dnsmasq: bad DHCP host name at line 2 of stdin: exit status 1");
}

// A reload whose check fails four times puts the old bytes and mode back; a
// restore whose own check fails answers the rollback-failed form.
TEST_F(StaticTest, FailedReloadRestoresTheFile) {
  // The exact bytes are kept to prove that the rollback restores them.
  const std::string before = dir.Read("dhcp");
  // Four false answers exhaust the reload's running checks, which triggers the restore.
  runner->running = {false, false, false, false};
  Status s = Apply({.Action = "add", .AssignedMAC = "02:00:00:00:00:01", .Hostname = "pc"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "reload dnsmasq: dnsmasq is not running: : exit status 1");
  EXPECT_EQ(dir.Read("dhcp"), before);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("dhcp").c_str(), &st), 0);
  // The restore brings back mode 0640 along with the bytes.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary or backup file is left next to the package.
  EXPECT_THAT(dir.List(), ElementsAre("dhcp"));

  // Eight false answers fail both the reload's checks and the restore's own checks. The error then
  // joins both messages with "; rollback failed: ", yet the bytes are still restored.
  runner->running = std::vector<bool>(8, false);
  s = Apply({.Action = "add", .AssignedMAC = "02:00:00:00:00:01", .Hostname = "pc"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "reload dnsmasq: dnsmasq is not running: : exit status 1; rollback failed: dnsmasq is not running: : "
            "exit status 1");
  EXPECT_EQ(dir.Read("dhcp"), before);
}

}  // namespace
}  // namespace tl::dhcp
