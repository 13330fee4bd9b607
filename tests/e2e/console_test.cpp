// The console menu on a pseudo-terminal inside the simulated router: the real
// binary for what this build wires (the menu with and without a WAN, the
// prompts and the LAN change, reset, leaving), and the console over scripted
// area operations (tl-console-fake) for the interface list, the WAN entry and
// the install onto loop devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sandbox/client/sandbox.h"
#include "sandbox/client/terminal_session.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace console_test {
namespace {

using namespace std::chrono_literals;
using sandbox::kKeyCtrlC;
using sandbox::kKeyDown;
using sandbox::kKeyEnter;
using sandbox::kKeyUp;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint64_t kMiB = 1 << 20;

sandbox::Sandbox NewSandbox(sandbox::SandboxOptions o = {}) {
  auto sb = sandbox::Sandbox::Create(std::move(o));
  EXPECT_TRUE(sb) << sb.error().text();
  return std::move(*sb);
}

sandbox::TerminalSession OnTerminal(const sandbox::Sandbox& sb, std::vector<std::string> argv) {
  auto t = sandbox::TerminalSession::Start(sb.LaunchArgv(argv));
  EXPECT_TRUE(t) << t.error().text();
  return std::move(*t);
}

// Moves the main list's cursor down n items and chooses.
void Choose(sandbox::TerminalSession& t, int n) {
  ASSERT_TRUE(t.Expect("q\u3001QUIT"));
  for (int i = 0; i < n; ++i) ASSERT_TRUE(t.Send(kKeyDown));
  ASSERT_TRUE(t.Send(kKeyEnter));
}

// Back at the list: Up from the first item wraps to QUIT, which ends the
// menu normally.
void QuitFromTheList(sandbox::TerminalSession& t) {
  ASSERT_TRUE(t.Expect("q\u3001QUIT"));
  ASSERT_TRUE(t.Send(kKeyUp));
  ASSERT_TRUE(t.Send(kKeyEnter));
  auto st = t.Wait();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(*st, 0);
}

std::vector<std::string> CallsOf(const sandbox::Sandbox& sb, const std::string& tool) {
  std::vector<std::string> out;
  auto calls = sb.Calls();
  EXPECT_TRUE(calls);
  for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
    if (c.tool != tool) continue;
    out.push_back(sandbox::ArgLine(c));
  }
  return out;
}

// The router fixture's network with a wan section that has no protocol.
std::string NetworkWithoutWanProto(const sandbox::Sandbox& sb) {
  std::string net = sb.ReadFile("/etc/config/network").value_or("");
  const std::string proto = "\toption proto 'dhcp'\n";
  size_t at = net.find(proto, net.find("config interface 'wan'"));
  if (at != std::string::npos) net.erase(at, proto.size());
  return net;
}

TEST(ConsoleE2E, MenuWithoutWanAndInterruptLeavesWith255) {
  auto sb = NewSandbox();
  ASSERT_TRUE(sb.WriteFile("/etc/config/network", NetworkWithoutWanProto(sb)));
  auto t = OnTerminal(sb, {TL_BINARY});
  ASSERT_TRUE(t.Expect("Console:"));
  ASSERT_TRUE(t.Expect("q\u3001QUIT"));
  EXPECT_THAT(t.output(), HasSubstr("0\u3001Show Interfaces"));
  EXPECT_THAT(t.output(), HasSubstr("4\u3001Reset"));
  EXPECT_THAT(t.output(), Not(HasSubstr("Allow WAN Access")));
  ASSERT_TRUE(t.Send(kKeyDown));
  ASSERT_TRUE(t.Send(kKeyCtrlC));
  auto st = t.Wait();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(*st, 255);
}

TEST(ConsoleE2E, WithoutATerminalTheMenuEndsAtOnce) {
  auto sb = NewSandbox();
  auto r = sb.Run({TL_BINARY}, "", 20s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 255);
}

TEST(ConsoleE2E, WrongAddressAndMaskAreAskedAgain) {
  auto sb = NewSandbox();
  auto t = OnTerminal(sb, {TL_BINARY});
  Choose(t, 1);
  ASSERT_TRUE(t.Expect("IP: "));
  for (const char* bad : {"300.1.1.1", "2001:db8::1", "abc"}) {
    ASSERT_TRUE(t.Send(std::string(bad) + "\r"));
    ASSERT_TRUE(t.Expect("IP Invalid"));
  }
  ASSERT_TRUE(t.Send("::ffff:192.168.10.1\r"));
  ASSERT_TRUE(t.Expect("MASK(eg. 255.255.255.0): "));
  for (const char* bad : {"255.0.255.0", "255.255.255.1", "24"}) {
    ASSERT_TRUE(t.Send(std::string(bad) + "\r"));
    ASSERT_TRUE(t.Expect("MASK Invalid"));
  }
  ASSERT_TRUE(t.Send("255.255.0.0\r"));
  // The mapped form is accepted and written as the dotted address.
  ASSERT_TRUE(t.Expect("OK ip= 192.168.10.1 mask= 255.255.0.0"));
  QuitFromTheList(t);
  // The address and mask are committed and announced; the static LAN keeps
  // its protocol and the DHCP server is not touched.
  std::string net = sb.ReadFile("/etc/config/network").value_or("");
  EXPECT_THAT(net, HasSubstr("\toption proto 'static'\n\toption ip6assign '60'\n\toption ipaddr "
                             "'192.168.10.1'\n\toption netmask '255.255.0.0'\n"));
  EXPECT_THAT(CallsOf(sb, "uci"), ::testing::Contains("commit network"));
  EXPECT_THAT(CallsOf(sb, "uci"), Not(::testing::Contains("commit dhcp")));
}

// The router's own inventory: the fixture's interface dump (loopback left
// out) and no physical port, as every link of the namespace is virtual.
TEST(ConsoleE2E, ShowInterfacesListsTheRoutersInterfaces) {
  auto sb = NewSandbox({.net = true});
  auto t = OnTerminal(sb, {TL_BINARY});
  ASSERT_TRUE(t.Expect("q\u3001QUIT"));
  EXPECT_THAT(t.output(), HasSubstr("2\u3001Allow WAN Access"));
  ASSERT_TRUE(t.Send(kKeyEnter));
  ASSERT_TRUE(t.Expect("Interfaces:\n-----------\n"
                       "\u25CF LAN\n  \u25CF IPv4: 192.168.100.1\n  \u25CF IPv6: \n  \u25CF DeviceName: br-lan\n"
                       "  \u25CF Devices:\n"
                       "\u25CF WAN\n  \u25CF IPv4: 10.0.2.15\n  \u25CF IPv6: \n  \u25CF DeviceName: eth1\n"
                       "  \u25CF Devices:\n"
                       "\u25CF WAN6\n  \u25CF IPv4: \n  \u25CF IPv6: 2001:db8:15::2\n  \u25CF DeviceName: eth1\n"
                       "  \u25CF Devices:\n"));
  EXPECT_THAT(t.output(), Not(HasSubstr("LOOPBACK")));
  QuitFromTheList(t);
}

TEST(ConsoleE2E, ResetRunsFirstbootAndEndsTheMenu) {
  auto sb = NewSandbox();
  auto t = OnTerminal(sb, {TL_BINARY});
  // The fixture's WAN has a protocol, so Allow WAN Access sits before Reset.
  Choose(t, 4);
  ASSERT_TRUE(t.Expect("Reset to factory? will loss all configs:"));
  ASSERT_TRUE(t.Send(kKeyEnter));
  ASSERT_TRUE(t.Expect("Reseting and reboot..."));
  auto st = t.Wait();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(*st, 0);
  EXPECT_THAT(CallsOf(sb, "firstboot"), ::testing::ElementsAre("-y -r"));
}

TEST(ConsoleE2E, ScriptedAreasSixItemsLanChangeAndInterfaces) {
  auto sb = NewSandbox();
  auto t = OnTerminal(sb, {TL_CONSOLE_FAKE, "--wan"});
  Choose(t, 0);
  ASSERT_TRUE(t.Expect("Interfaces:\n-----------\n"));
  ASSERT_TRUE(t.Expect("\u25CF LAN\n  \u25CF IPv4: 192.168.1.1\n  \u25CF IPv6: \n  \u25CF DeviceName: br-lan\n"
                       "  \u25CF Devices:\n    \u25CF Name: eth0\n    \u25CF Link: up\n    \u25CF Speed: 1000Mb/s\n"));
  EXPECT_THAT(t.output(), HasSubstr("2\u3001Allow WAN Access"));
  Choose(t, 1);
  ASSERT_TRUE(t.Expect("IP: "));
  ASSERT_TRUE(t.Send("192.168.10.1\r"));
  ASSERT_TRUE(t.Expect("MASK(eg. 255.255.255.0): "));
  ASSERT_TRUE(t.Send("255.255.255.0\r"));
  ASSERT_TRUE(t.Expect("OK ip= 192.168.10.1 mask= 255.255.255.0"));
  ASSERT_TRUE(t.Expect("q\u3001QUIT"));
  ASSERT_TRUE(t.Send(kKeyUp));
  ASSERT_TRUE(t.Send(kKeyEnter));
  auto st = t.Wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, 0);
}

std::string ZoneInput(const sandbox::Sandbox& sb, const std::string& name) {
  auto r = sb.Run({"sh", "-c", "uci show firewall | grep -F \".name='" + name + "'\" | sed 's/.name=.*//'"});
  if (!r || r->out.empty()) return "?";
  std::string sel = r->out.substr(0, r->out.find('\n'));
  auto v = sb.Run({"uci", "-q", "get", sel + ".input"});
  return v ? v->out.substr(0, v->out.find('\n')) : "?";
}

TEST(ConsoleE2E, AllowWanAccessOpensOnlyTheZoneNamedWan) {
  for (bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "no zone named wan" : "router fixture");
    auto sb = NewSandbox();
    std::string before = sb.ReadFile("/etc/config/firewall").value_or("");
    if (renamed) {
      std::string fw = before;
      fw.replace(fw.find("option name 'wan'"), 17, "option name 'wan6'");
      ASSERT_TRUE(sb.WriteFile("/etc/config/firewall", fw));
      before = fw;
    }
    ASSERT_TRUE(sb.ClearCalls());
    auto t = OnTerminal(sb, {TL_CONSOLE_FAKE, "--wan"});
    Choose(t, 2);
    ASSERT_TRUE(t.Expect("Allow access this device from WAN port, may cause security risks:"));
    ASSERT_TRUE(t.Send(kKeyEnter));
    ASSERT_TRUE(t.Expect("OK\n"));
    ASSERT_TRUE(t.Expect("q\u3001QUIT"));
    ASSERT_TRUE(t.Send(kKeyCtrlC));
    auto st = t.Wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, 255);
    EXPECT_THAT(CallsOf(sb, "/etc/init.d/wan_drop"), ::testing::ElementsAre("stop", "disable"));
    std::string after = sb.ReadFile("/etc/config/firewall").value_or("");
    if (!renamed) {
      EXPECT_EQ(ZoneInput(sb, "wan"), "ACCEPT");
      EXPECT_EQ(ZoneInput(sb, "lan"), "ACCEPT");
      EXPECT_THAT(CallsOf(sb, "/etc/init.d/firewall"), ::testing::ElementsAre("reload"));
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(ZoneInput(sb, "wan6"), "REJECT");
      EXPECT_THAT(CallsOf(sb, "/etc/init.d/firewall"), ::testing::IsEmpty());
    }
  }
}

std::string ReadRange(const std::string& dev, uint64_t off, uint64_t len) {
  std::ifstream in(dev, std::ios::binary);
  std::string s(len, '\0');
  in.seekg(static_cast<std::streamoff>(off));
  in.read(s.data(), static_cast<std::streamsize>(len));
  return in ? s : std::string();
}

TEST(ConsoleE2E, InstallCopiesTheSystemOntoAnotherDiskAndReboots) {
  auto sb = NewSandbox({.disks = {{.name = "sda", .size = 8 * kMiB}, {.name = "sdb", .size = 8 * kMiB}}});
  // A running system: random bytes under a GPT with three partitions; the
  // third starts at 3 MiB, where the copy ends.
  auto made = sb.Run({"sh", "-c",
                      "dd if=/dev/urandom of=/dev/sda bs=1M count=8 2>/dev/null && "
                      "parted -s /dev/sda mklabel gpt mkpart boot 1MiB 2MiB mkpart root 2MiB 3MiB "
                      "mkpart data 3MiB 7MiB"});
  ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());
  const uint64_t end = 3 * kMiB;
  auto t = OnTerminal(sb, {TL_CONSOLE_FAKE, "--root", "sda:" + std::to_string(end) + ":GPT", "--dev", "sdb:8 MiB:"});
  Choose(t, 2);
  ASSERT_TRUE(t.Expect("/dev/sdb [ 8 MiB ] Test Disk"));
  ASSERT_TRUE(t.Send(kKeyEnter));
  ASSERT_TRUE(t.Expect("Install sda to /dev/sdb, Will Loss All Data:"));
  ASSERT_TRUE(t.Send(kKeyEnter));
  ASSERT_TRUE(t.Expect("Warning Again!!! Loss All /dev/sdb Data:"));
  ASSERT_TRUE(t.Send(kKeyEnter));
  ASSERT_TRUE(t.Expect("Please Remove the USB manually, wait 3s to reboot...", 60s));
  ASSERT_TRUE(t.Expect("Rebooting"));
  auto st = t.Wait();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(*st, 0);
  EXPECT_THAT(t.output(), HasSubstr("...................."));
  EXPECT_THAT(CallsOf(sb, "reboot"), ::testing::ElementsAre("now"));

  const auto& loops = sb.disk_devices();
  ASSERT_EQ(loops.size(), 2u);
  // The target's first 17408 bytes are its own fresh table, then the copy.
  std::string src = ReadRange(loops[0], 17408, end - 17408);
  std::string dst = ReadRange(loops[1], 17408, end - 17408);
  ASSERT_EQ(src.size(), end - 17408);
  EXPECT_TRUE(src == dst) << "the copied range differs";
  EXPECT_EQ(ReadRange(loops[1], end, 8), "RESET000");

  auto print = sb.Run({"parted", "-s", "/dev/sdb", "print"});
  ASSERT_TRUE(print && print->status == 0) << (print ? print->err : print.error().text());
  EXPECT_THAT(print->out, HasSubstr(" 1      1049kB  2097kB"));
  EXPECT_THAT(print->out, ::testing::ContainsRegex(" 2 .*root +msftdata"));
  EXPECT_THAT(print->out, ::testing::ContainsRegex(" 3 .*data +msftdata"));
}

}  // namespace
}  // namespace console_test
}  // namespace tl
