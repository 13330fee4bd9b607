// The launcher: the router's view of the file system, isolation from the
// host, the process table, signals and exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "sandbox/client/sandbox.h"
#include "sandbox/common/io.h"

namespace tl::sandbox {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a sandbox or stops the whole test binary. ADD_FAILURE records the error text first.
// std::abort follows because a helper that returns a value cannot end the calling test the way
// ASSERT does, and every caller needs a live Sandbox.
Sandbox NewSandbox(SandboxOptions o = {}) {
  auto sb = Sandbox::Create(std::move(o));
  if (!sb) {
    ADD_FAILURE() << sb.error().text();
    std::abort();
  }
  return std::move(*sb);
}

// A launch failure is recorded as a non-fatal expectation and an empty RunResult comes back, so
// the caller's own checks on status and output fail in turn.
RunResult MustRun(const Sandbox& sb, const std::string& script) {
  auto r = sb.Run({"sh", "-c", script});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : RunResult{};
}

// Waits until the sandbox has made `inside` (on the host side of its root).
bool WaitForFile(const Sandbox& sb, std::string_view inside) {
  // Polls up to 2000 times at 5 ms each, so about 10 seconds in all. The path is checked on the
  // host side of the root, which needs no process inside.
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(sb.HostPath(inside))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Entries of /proc that are not processes, or processes gone meanwhile, give no readable cmdline
// and are passed over. Arguments in cmdline are NUL-separated, so a needle without blanks matches
// within one argument, such as the sleep durations used below.
bool HostHasProcessWith(std::string_view needle) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto cmd = tl::ReadFile(e.path() / "cmdline");
    if (cmd && cmd->find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(Launcher, RouterFilesAreTheFixtureAndWritesStayInTheSandbox) {
  Sandbox sb = NewSandbox();
  // Host state is taken before the run, with "?" standing for an unreadable file so the later
  // comparison still has a value.
  auto hosts_before = tl::ReadFile("/etc/hosts").value_or("?");
  bool host_had_config = fs::exists("/etc/config");
  // Under set -e any failing probe ends the script with a non-zero status. The touches of /work
  // and /home sit in an if, so they only decide whether host-writable is printed.
  auto r = MustRun(sb, R"sh(
    set -e
    ls /etc/init.d | tr '\n' ' '; echo
    ls /etc/config | tr '\n' ' '; echo
    test ! -e /etc/tessalune && test ! -e /var/run/tessalune && test -d /tmp/run
    test -x /sbin/cpuinfo && test -s /usr/share/tessalune/manuf
    test -f /lib/functions/network.sh
    test "$(cat /proc/sys/kernel/osrelease)" = 6.6.73
    test ! -e /dev/vda && test ! -e /dev/sda && test -c /dev/null
    cat /proc/1/comm
    ls /proc | grep -c '^[0-9]'
    touch /etc/sandbox-probe /usr/sandbox-probe /opt/sandbox-probe /var/sandbox-probe /root/sandbox-probe
    echo '10.9.9.9 probe' >> /etc/hosts
    mkdir -p /etc/tessalune && echo state > /etc/tessalune/x.json
    if touch /work/sandbox-probe 2>/dev/null || touch /home/sandbox-probe 2>/dev/null; then echo host-writable; fi
    /usr/sbin/reboot now; reboot; poweroff
  )sh");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only four commands print before the probes start: the two ls lines, the comm of process 1 and
  // the count of numeric /proc entries, read back in that order.
  std::istringstream lines(r.out);
  std::string init_d, config, comm, nproc;
  std::getline(lines, init_d);
  std::getline(lines, config);
  std::getline(lines, comm);
  std::getline(lines, nproc);
  // Debian's own scripts (mdadm, procps ...) stay hidden.
  EXPECT_EQ(init_d, "dnsmasq firewall network skavel tessalune-netpolicy wan_drop ");
  EXPECT_EQ(config, "dhcp eqos firewall network skavel system tessalune ");
  EXPECT_EQ(comm, "tl-sandbox");
  EXPECT_LT(std::stoi(nproc), 8) << "the sandbox must see only its own processes";
  EXPECT_EQ(r.out.find("host-writable"), std::string::npos);

  // These are the host's own paths, checked from the test process outside the sandbox, while the
  // same writes must show up under the sandbox root below.
  for (const char* p : {"/etc/sandbox-probe", "/usr/sandbox-probe", "/opt/sandbox-probe", "/var/sandbox-probe",
                        "/root/sandbox-probe", "/work/sandbox-probe", "/home/sandbox-probe", "/etc/tessalune"}) {
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  EXPECT_EQ(tl::ReadFile("/etc/hosts").value_or(""), hosts_before);
  EXPECT_EQ(fs::exists("/etc/config"), host_had_config);
  EXPECT_TRUE(fs::exists(sb.HostPath("/etc/sandbox-probe")));
  EXPECT_NE(sb.ReadFile("/etc/hosts").value_or("").find("10.9.9.9 probe"), std::string::npos);
  EXPECT_EQ(sb.ReadFile("/etc/tessalune/x.json").value_or(""), "state\n");

  // The reboot tools are recorders, also by absolute path.
  auto calls = sb.Calls();
  ASSERT_TRUE(calls.has_value());
  std::vector<std::string> tools;
  // Each call becomes its tool name plus first argument, so /usr/sbin/reboot with "now" gives
  // "reboot now". Under set -e each recorder also had to exit 0 for poweroff to be reached.
  for (const auto& c : *calls) tools.push_back(c.tool + (c.argv.empty() ? "" : " " + c.argv[0]));
  EXPECT_EQ(tools, (std::vector<std::string>{"reboot now", "reboot", "poweroff"}));
}

TEST(Launcher, LaterFixturesWin) {
  // Fixtures are laid in order: lan-192-168-1 replaces the router's LAN address and bandix adds
  // its program, while the hostname still comes from router.
  Sandbox sb = NewSandbox({.fixtures = {"router", "lan-192-168-1", "bandix"}, .net = false, .env = {}});
  auto r = MustRun(sb, R"(
    uci get network.lan.ipaddr
    ubus -S call network.interface.lan status | grep -o '"address":"[0-9.]*"'
    test -x /usr/bin/bandix && echo bandix
    uci get system.@system[0].hostname
  )");
  EXPECT_EQ(r.out, "192.168.1.1\n\"address\":\"192.168.1.1\"\nbandix\nKelvaro\n") << r.err;
}

// A command killed by a signal gives 128 plus the signal number, so kill -KILL on the shell itself
// gives 137. A program that cannot be found gives 127.
TEST(Launcher, ExitStatusIsTheCommands) {
  Sandbox sb = NewSandbox();
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"sh", "-c", "exit 42"}, 42},
      {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {{"no-such-program"}, 127},
      {{"true"}, 0},
  };
  for (const auto& c : cases) {
    auto r = sb.Run(c.argv);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.argv.back() << ": " << r->err;
  }
}

TEST(Launcher, SignalsReachTheCommand) {
  Sandbox sb = NewSandbox();
  // The shell runs a trap only after a foreground child ends, so sleep runs in the background
  // under wait, which returns as soon as the trapped signal arrives.
  for (auto [sig, name] : {std::pair{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}}) {
    (void)sb.RemoveFile("/tmp/ready");
    std::string script = std::string("trap 'echo got ") + name + "; exit 7' " + name +
                         "; touch /tmp/ready; sleep 1000 & wait";
    auto p = sb.Start({"sh", "-c", script});
    ASSERT_TRUE(p.has_value()) << p.error().text();
    ASSERT_TRUE(WaitForFile(sb, "/tmp/ready"));
    ASSERT_TRUE(p->Signal(sig).has_value());
    auto r = p->Wait(20s);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 7) << name << ": " << r->err;
    EXPECT_EQ(r->out, std::string("got ") + name + "\n");
  }
}

TEST(Launcher, LeftoverProcessesAreKilledWithTheCommand) {
  Sandbox sb = NewSandbox();
  auto start = std::chrono::steady_clock::now();
  // One sleep is a plain background child. The other is started from a subshell that exits at
  // once, leaving it orphaned. Both must be gone after the shell exits 5, and the 20 second bound
  // shows Run did not wait for them.
  auto r = MustRun(sb, "sleep 987651 & (sleep 987652 &) ; exit 5");
  EXPECT_EQ(r.status, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_FALSE(HostHasProcessWith("98765"));
}

TEST(Launcher, EnterJoinsTheRunningSandbox) {
  Sandbox sb = NewSandbox();
  // exec makes sleep the started process itself, so the later SIGTERM reaches sleep directly, and
  // with no trap the status is 128 + 15 = 143.
  auto p = sb.Start({"sh", "-c", "echo inside > /tmp/mark; exec sleep 1000"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  ASSERT_TRUE(WaitForFile(sb, "/tmp/mark"));
  auto r = sb.Enter({"sh", "-c", "cat /tmp/mark; cat /proc/1/comm; pgrep -x sleep >/dev/null && echo sees-sleep"});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->out, "inside\ntl-sandbox\nsees-sleep\n") << r->err;
  // The same root cannot be started twice while it runs.
  auto twice = sb.Run({"true"});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->status, 125);
  ASSERT_TRUE(p->Signal(SIGTERM).has_value());
  auto done = p->Wait(20s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, 128 + SIGTERM);
  auto after = sb.Enter({"true"});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 125) << "nothing runs any more";
}

TEST(Launcher, OwnNetworkHasTheFixtureLinks) {
  Sandbox sb = NewSandbox({.fixtures = {"router"}, .net = true, .env = {}});
  // awk keeps ARP rows whose sixth column, the device, is br-lan and prints address and flags, and
  // sort fixes their order. The last command passes lan to the inner sh as $0, which network.sh's
  // helpers then read.
  auto r = MustRun(sb, R"(
    set -e
    cat /sys/class/net/lo/flags
    awk '$6 == "br-lan" { print $1, $3 }' /proc/net/arp | sort
    ip -6 neigh show dev br-lan | grep -c lladdr
    curl -s http://127.0.0.1/s
    sh -c '. /lib/functions/network.sh; network_is_up "$0" && network_get_device dev "$0" && echo "$dev"' lan
  )");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0x9\n"  // IFF_UP | IFF_LOOPBACK
            "192.168.100.101 0x2\n192.168.100.102 0x2\n192.168.100.50 0x2\n192.168.100.60 0x6\n"
            "2\n"
            "203.0.113.7\n"
            "br-lan\n");
  EXPECT_FALSE(fs::exists("/sys/class/net/br-lan")) << "the host's network must not change";
}

TEST(Launcher, RefusesRootsItWouldDamage) {
  // Three roots are tried: a non-empty directory, a path under the host's /etc and /.
  tl::testing::TempDir busy_dir("tl-sandbox-busy");
  fs::path busy(busy_dir.path());
  std::ofstream(busy / "keep") << "data\n";
  for (const std::string& root : {busy.string(), std::string("/etc/tl-sandbox-probe"), std::string("/")}) {
    // The launcher program runs directly rather than through Sandbox, so its own checks on --root
    // are what refuse, each with status 125.
    auto r = RunProgram({TL_SANDBOX_LAUNCHER, "--root", root, "--", "true"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 125) << root;
  }
  // Refusal must come before anything is created or emptied: the /etc path stays absent and the
  // busy directory still holds only keep.
  EXPECT_FALSE(fs::exists("/etc/tl-sandbox-probe"));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(busy), {}), std::vector<fs::path>{busy / "keep"});
}

TEST(Launcher, FixtureLinksAreNeverFollowedOntoTheHost) {
  // Host files the fixtures point at, as a fixture's links do (the vendor
  // table points at the host's copy).
  tl::testing::TempDir host_dir("tl-sandbox-host");
  fs::path host(host_dir.path());
  fs::create_directories(host / "dir");
  std::ofstream(host / "file") << "host\n";
  // Fixture a places links to the host file and directory where fixture b, laid later, has a real
  // file and a directory with a new file. Layering b by following a's links would write b's
  // content onto the host.
  fs::path a = host / "fixture-a", b = host / "fixture-b";
  fs::create_directories(a / "usr/share/probe");
  fs::create_symlink(host / "file", a / "usr/share/probe/file");
  fs::create_symlink(host / "dir", a / "usr/share/probe/dir");
  fs::create_directories(b / "usr/share/probe/dir");
  std::ofstream(b / "usr/share/probe/file") << "fixture\n";
  std::ofstream(b / "usr/share/probe/dir/new") << "fixture\n";
  {
    // The sandbox lives only inside this block, so its teardown has also run before the host is
    // checked below.
    Sandbox sb = NewSandbox({.fixtures = {"router", a.string(), b.string()}, .net = false, .env = {}});
    EXPECT_EQ(sb.ReadFile("/usr/share/probe/file").value_or(""), "fixture\n");
    // The client refuses to write through a link as well.
    fs::path link = sb.HostPath("/usr/share/link");
    // A link planted inside the root pointing at the host directory, which WriteFile and
    // RemoveFile must both refuse, each returning no value.
    fs::create_symlink(host / "dir", link);
    EXPECT_FALSE(sb.WriteFile("/usr/share/link/new", "x").has_value());
    EXPECT_FALSE(sb.RemoveFile("/usr/share/link/file").has_value());
  }
  EXPECT_EQ(tl::ReadFile(host / "file").value_or(""), "host\n");
  EXPECT_TRUE(fs::is_empty(host / "dir"));
}

}  // namespace
}  // namespace tl::sandbox
