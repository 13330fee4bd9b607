/*
 * Drives the command dispatcher through Run with captured output, and checks each command's
 * printed text and exit status. RunWith prepends a program-name word and defaults to the program's
 * real operations. FakeOperations replaces single operations with scripted functions, and
 * ConsoleSpy counts console calls instead of starting the console. The tests pin down that
 * dispatch failures print one "run command failed, err= " line while exiting 0 and that unknown
 * words open the console. They also fix the exact help, menu and area-command output.
 */
#include "cmd/commands.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/operations.h"
#include "cmd/command_table.h"
#include "core/version.h"

namespace tl::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The exit status returned by Run, and everything it wrote to the stream.
struct Outcome {
  int status;
  std::string out;
};

// The other areas' operations as the tests script them; each one not set
// answers as an area missing from the build.
struct FakeOperations : Operations {
  std::function<Status(const std::string&, const std::string&, bool)> lan_setting;
  std::function<Result<models::GuideLanSettingResponse>(const Context&)> guide_get_lan_setting;
  std::function<Status()> smart_reload_disks;
  std::function<Result<models::GuideGatewayRouterRequest>()> guide_get_transparent_gateway;
  std::function<Result<json::SDKNormalResponse>(const Context&, const models::GuideGatewayRouterRequest&)>
      set_transparent_gateway;
  std::function<Status(const std::string&)> new_dhns_client;
  std::function<Status()> main_prompt;

  // Each override calls the scripted function when one is set and otherwise the base Operations
  // method, so a test scripts only the operations it checks.
  Status LanSetting(const std::string& ip, const std::string& mask, bool keep) override {
    return lan_setting ? lan_setting(ip, mask, keep) : Operations::LanSetting(ip, mask, keep);
  }
  Result<models::GuideLanSettingResponse> GuideGetLanSetting(const Context& ctx) override {
    return guide_get_lan_setting ? guide_get_lan_setting(ctx) : Operations::GuideGetLanSetting(ctx);
  }
  Status SmartReloadDisks() override { return smart_reload_disks ? smart_reload_disks() : Operations::SmartReloadDisks(); }
  Result<models::GuideGatewayRouterRequest> GuideGetTransparentGateway() override {
    return guide_get_transparent_gateway ? guide_get_transparent_gateway() : Operations::GuideGetTransparentGateway();
  }
  Result<json::SDKNormalResponse> SetTransparentGateway(const Context& ctx,
                                                        const models::GuideGatewayRouterRequest& r) override {
    return set_transparent_gateway ? set_transparent_gateway(ctx, r) : Operations::SetTransparentGateway(ctx, r);
  }
  Status NewDhnsClient(const std::string& path) override {
    return new_dhns_client ? new_dhns_client(path) : Operations::NewDhnsClient(path);
  }
  Status MainPrompt() override { return main_prompt ? main_prompt() : Operations::MainPrompt(); }
};

// Run sees the words the way a process sees argv, with the program name first.
Outcome RunWith(std::vector<std::string> words, Operations& ops = ProgramOperations()) {
  words.insert(words.begin(), "tessalune");
  std::ostringstream out;
  int status = Run(words, out, ops);
  return {status, out.str()};
}

// The console's entry point, counted instead of run.
class ConsoleSpy {
 public:
  // The lambda captures this, so a ConsoleSpy must stay where it was made: a copy's ops would
  // still count into the original.
  ConsoleSpy() {
    ops.main_prompt = [this]() -> Status {
      ++calls;
      return result;
    };
  }
  Outcome Run(std::vector<std::string> words) { return RunWith(std::move(words), ops); }
  int calls = 0;
  // What each console call returns; set it before Run.
  Status result = Ok();
  FakeOperations ops;
};

TEST(Version, PrintsTheVersionAloneOrWithRevisionAndStamp) {
  // Words after version are ignored.
  EXPECT_EQ(RunWith({"version"}).out, "0.15.0-test20260928\n");
  EXPECT_EQ(RunWith({"version", "extra", "words"}).out, "0.15.0-test20260928\n");
  Outcome more = RunWith({"version", "--more"});
  EXPECT_EQ(more.status, 0);
  // --more adds a 40-digit lowercase hex revision and a stamp made of a dot, eight digits, a dot
  // and six digits.
  EXPECT_TRUE(std::regex_match(more.out, std::regex(R"(0\.15\.0-test20260928 [0-9a-f]{40} \.[0-9]{8}\.[0-9]{6}\n)")))
      << more.out;
  EXPECT_EQ(Version(), "0.15.0-test20260928");
}

// Flag errors are not fatal. The error line names the offending word, such as the single-dash
// "-ip", and the status stays 0.
TEST(Dispatch, ParserErrorsArePrintedAndExitZero) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"version", "--bogus"}, {"version", "-x"}, {"lan", "--ip"}, {"lan", "-ip", "1.2.3.4"}}) {
    Outcome o = RunWith(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, StartsWith("run command failed, err= "));
    EXPECT_THAT(o.out, HasSubstr(words[1]));
  }
}

// Any first word that is not exactly a command name opens the console once with nothing printed.
// This includes "--version", a differently cased "Version", and a flag placed before a command.
TEST(Dispatch, NoCommandWordRunsTheConsole) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {}, {"foo"}, {"--version"}, {"-v"}, {"Version"}, {"foo", "version"}, {"--unix", "x", "dhns"}}) {
    ConsoleSpy console;
    Outcome o = console.Run(words);
    EXPECT_EQ(console.calls, 1) << ::testing::PrintToString(words);
    EXPECT_EQ(o.out, "") << ::testing::PrintToString(words);
    EXPECT_EQ(o.status, 0);
  }
  // The console's error goes through the same failure line.
  ConsoleSpy console;
  console.result = Fail("prompt failed");
  EXPECT_EQ(console.Run({"nosuch"}).out, "run command failed, err= prompt failed\n");
}

// EXPECT_EXIT runs the body in a child process. With stdin on /dev/null the real console has no
// terminal, and the process must end with status 255.
TEST(Dispatch, ConsoleWithoutATerminalEndsTheProcessWith255) {
  EXPECT_EXIT(
      {
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        RunWith({});
      },
      ::testing::ExitedWithCode(255), "");
}

// Checks the command table and the help text against one list. The spy would count any
// fall-through into the console.
TEST(Help, ListsEveryCommandInTableOrderWithItsUsage) {
  ConsoleSpy console;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"version", "Show the current version"},
      {"serve", ""},
      {"lan", "Change the LAN ip"},
      {"showLanIP", "Show the LAN ip"},
      {"blockChange", "disk add or remove then reload"},
      {"get-transparent-gateway", "Get Transparent Gateway"},
      {"set-transparent-gateway", "Setup Transparent Gateway"},
      {"uciChange", "Run after uci change"},
      {"ifaceEvent", "Run when interface changed"},
      {"dhcpValid", "Run to check dhcp"},
      {"dhns", "Run dhcp client in another namespace"},
  };
  // The size check comes first, so the indexed loop cannot run past Commands().
  ASSERT_EQ(Commands().size(), rows.size());
  for (const auto& words : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    Outcome o = console.Run(words);
    EXPECT_THAT(o.out, HasSubstr("tessalune for Kelvaro."));
    size_t at = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(Commands()[i].name, rows[i].first);
      EXPECT_EQ(Commands()[i].usage, rows[i].second);
      // Each name is looked for on its own help line, after the previous match, which fixes the
      // order. The serve row's empty usage matches any line.
      size_t found = o.out.find("\n  " + rows[i].first + " ", at);
      ASSERT_NE(found, std::string::npos) << rows[i].first << " in\n" << o.out;
      size_t eol = o.out.find('\n', found + 1);
      EXPECT_THAT(o.out.substr(found, eol - found), HasSubstr(rows[i].second));
      at = found + 1;
    }
  }
  EXPECT_EQ(console.calls, 0);
}

TEST(Help, EachCommandShowsItsFlagsAndDefaults) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> shown;
  } cases[] = {
      {{"help", "version"}, {"Show the current version", "--more"}},
      {{"serve", "--help"}, {"--addr", "127.0.0.1:3038", "--unix"}},
      {{"lan", "--help"},
       {"Change the LAN ip", "--ip", "set LAN ip, example: 192.168.100.1", "--mask", "255.255.255.0",
        "set LAN mask, example: 255.255.255.0"}},
      {{"help", "set-transparent-gateway"},
       {"Setup Transparent Gateway", "set LAN ip, example: 192.168.50.2", "set LAN mask, example: 255.255.255.0",
        "--gateway", "set Gateway, example: 192.168.50.1", "--dns", "set DNS, example: 192.168.50.1", "--dhcp",
        "Enable DHCP or not", "--nat", "Enable NAT or not", "--json", "output json"}},
      {{"uciChange", "-h"}, {"Run after uci change", "--unix", "/var/run/tessalune/local.sock"}},
      {{"help", "ifaceEvent"}, {"Run when interface changed", "/var/run/tessalune/local.sock"}},
      {{"help", "dhcpValid"}, {"Run to check dhcp", "/var/run/tessalune/local.sock"}},
      {{"help", "dhns"}, {"Run dhcp client in another namespace", "/var/run/tessalune/local.sock"}},
  };
  for (const Case& c : cases) {
    Outcome o = RunWith(c.words);
    for (const std::string& s : c.shown) EXPECT_THAT(o.out, HasSubstr(s)) << c.words[0] << " " << c.words[1];
    EXPECT_THAT(o.out, Not(HasSubstr("run command failed")));
  }
}

// Each menu label joins its key and text with the same three-byte separator. "q" selects 255, and
// the others select their own digit.
TEST(Console, MenuTableUsesTheIdeographicComma) {
  const std::map<std::string, int> want = {
      {"0\xE3\x80\x81Show Interfaces", 0}, {"1\xE3\x80\x81" "Change LAN IP", 1},
      {"2\xE3\x80\x81" "Allow WAN Access", 2}, {"3\xE3\x80\x81Install X86", 3},
      {"4\xE3\x80\x81Reset", 4},           {"q\xE3\x80\x81QUIT", 255},
  };
  EXPECT_EQ(MainSelection(), want);
}

// A command whose area is missing from the build says so instead of
// pretending. (Every area command is built now: tests/e2e/guidecore_test.cpp
// and tests/e2e/smart_test.cpp run them on the simulated router, never on the
// host.)
TEST(AreaCommands, NotAvailableInThisBuild) {
  // With nothing scripted, the call reaches the base Operations. Its refusal is printed as a
  // failure line with status 0.
  FakeOperations ops;
  Outcome o = RunWith({"blockChange"}, ops);
  EXPECT_EQ(o.out, "run command failed, err= not available in this build\n");
  EXPECT_EQ(o.status, 0);
}

TEST(AreaCommands, LanPassesItsFlagsAndNeverReportsTheOutcome) {
  struct Call {
    std::string ip, mask;
    bool keep_proto;
  };
  std::vector<Call> calls;
  FakeOperations ops;
  // The operation fails every time, yet lan prints only the ip and mask it passed.
  ops.lan_setting = [&](const std::string& ip, const std::string& mask, bool keep) -> Status {
    calls.push_back({ip, mask, keep});
    return Fail("ip不合法");
  };
  EXPECT_EQ(RunWith({"lan", "--ip=10.0.0.1", "--mask", "255.0.0.0"}, ops).out, "ip= 10.0.0.1 mask= 255.0.0.0\n");
  // Without flags the ip is empty and the mask takes its default.
  EXPECT_EQ(RunWith({"lan"}, ops).out, "ip=  mask= 255.255.255.0\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ip, "10.0.0.1");
  EXPECT_EQ(calls[0].mask, "255.0.0.0");
  EXPECT_FALSE(calls[0].keep_proto);
  EXPECT_EQ(calls[1].ip, "");
  EXPECT_EQ(calls[1].mask, "255.255.255.0");
}

TEST(AreaCommands, TransparentGatewayFlagsAndOutcomes) {
  std::vector<models::GuideGatewayRouterRequest> sent;
  Status answer = Ok();
  FakeOperations ops;
  ops.set_transparent_gateway = [&](const Context&,
                                    const models::GuideGatewayRouterRequest& r) -> Result<json::SDKNormalResponse> {
    sent.push_back(r);
    // answer scripts the outcome, and its message is passed on unchanged.
    if (!answer) return Fail(answer.error());
    return json::SDKNormalResponse{.detail = "", .error = "", .scope = "", .success = 0};
  };
  EXPECT_EQ(RunWith({"set-transparent-gateway", "--ip", "192.168.50.2", "--gateway=192.168.50.1", "--dns",
                     "192.168.50.1", "--dhcp", "--nat"}, ops)
                .out,
            "OK\n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (models::GuideGatewayRouterRequest{.dhcp6c = false,
                                                         .enable_dhcp = true,
                                                         .enable_nat = true,
                                                         .gateway = "192.168.50.1",
                                                         .static_dns_ip = "192.168.50.1",
                                                         .static_lan_ip = "192.168.50.2",
                                                         .subnet_mask = "255.255.255.0"}));
  // --json switches the reply to a JSON object, and an omitted --dhcp leaves enable_dhcp false.
  EXPECT_EQ(RunWith({"set-transparent-gateway", "--json", "--mask", "255.255.0.0"}, ops).out, "{\"result\":\"OK\"}\n");
  EXPECT_EQ(sent.back().subnet_mask, "255.255.0.0");
  EXPECT_FALSE(sent.back().enable_dhcp);

  answer = Fail("gateway <bad>");
  EXPECT_EQ(RunWith({"set-transparent-gateway"}, ops).out, "FAILED, err= gateway <bad>\n");
  // The JSON writer's escaping applies to the message.
  Outcome j = RunWith({"set-transparent-gateway", "--json"}, ops);
  EXPECT_EQ(j.out, "{\"message\":\"gateway \\u003cbad\\u003e\",\"result\":\"FAILED\"}\n");
  EXPECT_EQ(j.status, 0);

  models::GuideGatewayRouterRequest current{.dhcp6c = false,
                                            .enable_dhcp = true,
                                            .enable_nat = false,
                                            .gateway = "192.168.50.1",
                                            .static_dns_ip = "",
                                            .static_lan_ip = "192.168.50.2",
                                            .subnet_mask = "255.255.255.0"};
  ops.guide_get_transparent_gateway = [&]() -> Result<models::GuideGatewayRouterRequest> { return current; };
  // The false and empty fields of the request are left out of the object, and the remaining keys
  // are in name order.
  EXPECT_EQ(RunWith({"get-transparent-gateway"}, ops).out,
            "{\"enableDhcp\":true,\"gateway\":\"192.168.50.1\",\"staticLanIp\":\"192.168.50.2\","
            "\"subnetMask\":\"255.255.255.0\"}\n");
  current = {};
  // A request with every field at its default prints an empty object.
  EXPECT_EQ(RunWith({"get-transparent-gateway"}, ops).out, "{}\n");
}

// showLanIP prints the lan_ip of the response's result. blockChange prints nothing after one
// reload. dhns starts its client on the default socket path or on the --unix path.
TEST(AreaCommands, ShowLanIPBlockChangeAndDhns) {
  FakeOperations ops;
  ops.guide_get_lan_setting = [](const Context&) -> Result<models::GuideLanSettingResponse> {
    models::GuideLanSettingResponse r;
    r.result.emplace().lan_ip = "192.168.1.1";
    return r;
  };
  EXPECT_EQ(RunWith({"showLanIP"}, ops).out, "lanIp= 192.168.1.1\n");

  int reloads = 0;
  ops.smart_reload_disks = [&]() -> Status {
    ++reloads;
    return Ok();
  };
  Outcome block = RunWith({"blockChange"}, ops);
  EXPECT_EQ(block.out, "");
  EXPECT_EQ(reloads, 1);

  std::vector<std::string> sockets;
  int blocked = 0;
  ops.new_dhns_client = [&](const std::string& path) -> Status {
    sockets.push_back(path);
    return Ok();
  };
  // BlockForever is swapped for a counter so that dhns returns after starting its client. The
  // returned value is held for the rest of the test.
  auto forever = BlockForever.Replace([&] { ++blocked; });
  EXPECT_EQ(RunWith({"dhns"}, ops).out, "");
  EXPECT_EQ(RunWith({"dhns", "--unix", "/tmp/x.sock"}, ops).out, "");
  EXPECT_EQ(sockets, (std::vector<std::string>{"/var/run/tessalune/local.sock", "/tmp/x.sock"}));
  // Each dhns run reaches the block once.
  EXPECT_EQ(blocked, 2);
}

}  // namespace
}  // namespace tl::cmd
