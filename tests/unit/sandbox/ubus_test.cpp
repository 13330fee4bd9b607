// The ubus stand-in: the session table, answers from fixture files, the
// call log.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "sandbox/client/sandbox.h"
#include "standin_env.h"

namespace tl::sandbox {
namespace {
namespace fs = std::filesystem;

// The session id that the router fixture's session table lists; SessionTableAnswersListedIdsOnly
// expects it to be answered with its stored values.
constexpr char kSid[] = "5d7e0c1f2a3b4c5d6e7f8091a2b3c4d5";

// Copies the router fixture's ubus answers into the scratch simulator directory and adds cases for
// network.device status. The first case answers only a message naming eth0. The entry with just a
// status catches any other message, so name nope gets status 4.
StandInEnv RouterEnv() {
  StandInEnv env;
  fs::copy(fs::path(TL_SANDBOX_FIXTURES) / "router/sim/ubus", env.Path("sim/ubus"), fs::copy_options::recursive);
  env.Write("sim/ubus/network.device/status.cases.json", R"([
    {"match": {"name": "eth0"}, "reply": {"statistics": {"rx_bytes": 100, "tx_bytes": 200}}},
    {"status": 4}
  ])");
  return env;
}

TEST(UbusStandIn, SessionTableAnswersListedIdsOnly) {
  StandInEnv env = RouterEnv();
  auto live = env.Run("ubus", {"-S", "call", "session", "get", std::string(R"({"ubus_rpc_session":")") + kSid + "\"}"});
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(live.out, R"({"values":{"username":"root","token":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}})" "\n");

  struct Case {
    std::string message;
    int status;
    std::string err;
  } refused[] = {
      {R"({"ubus_rpc_session":"0123456789abcdef0123456789abcdef"})", 4, "Command failed: Not found\n"},
      {R"({"ubus_rpc_session":""})", 4, "Command failed: Not found\n"},
      {R"({})", 2, "Command failed: Invalid argument\n"},
      {R"({"ubus_rpc_session":5})", 2, "Command failed: Invalid argument\n"},
  };
  // An unknown or empty id gives status 4 and a missing or non-string id gives status 2, each with
  // nothing on standard output.
  for (const auto& c : refused) {
    auto r = env.Run("ubus", {"-S", "call", "session", "get", c.message});
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, c.err) << c.message;
  }
}

TEST(UbusStandIn, AnswersFromFixtureFiles) {
  StandInEnv env = RouterEnv();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string want;  // a piece of the output, or the error text
  } cases[] = {
      {{"-S", "call", "network.interface.lan", "status"}, 0, R"("l3_device":"br-lan")"},
      {{"-S", "call", "network.interface", "status", R"({"interface":"wan"})"}, 0, R"("proto":"dhcp")"},
      {{"-S", "call", "network.interface", "dump"}, 0, R"({"interface":[{"interface":"lan",)"},
      {{"-S", "call", "system", "board"}, 0, R"("model":"Default string Default string")"},
      {{"-S", "call", "network.device", "status", R"({"name":"eth0"})"}, 0, R"({"statistics":{"rx_bytes":100,)"},
      {{"call", "system", "info"}, 0, "{\n\t\"localtime\": 1759043478,"},
      {{"-S", "call", "network.device", "status", R"({"name":"nope"})"}, 4, "Command failed: Not found\n"},
      {{"-S", "call", "network.interface.nope", "status"}, 4, "Command failed: Not found\n"},
      {{"-S", "call", "no.such.object", "x"}, 4, "Command failed: Not found\n"},
      {{"-S", "call", "system", "nope"}, 3, "Command failed: Method not found\n"},
      {{"-S", "call", "system", "board", "{bad"}, 2, "Failed to parse message data\n"},
      // The runners split on single blanks: two blanks give an empty message.
      {{"-S", "call", "system", "board", ""}, 2, "Failed to parse message data\n"},
  };
  // For status 0 the wanted text only has to occur in the output. For a failure, stderr must match
  // exactly and stdout stay empty. The call without -S prints tab-indented output; the others
  // print one line.
  for (const auto& c : cases) {
    auto r = env.Run("ubus", c.args);
    std::string call;
    for (const auto& a : c.args) call += a + " ";
    EXPECT_EQ(r.status, c.status) << call;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.want), std::string::npos) << call << r.out;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.want) << call;
    }
  }
  // An interface's own status is its dump entry without the "interface" key.
  EXPECT_EQ(env.Run("ubus", {"-S", "call", "network.interface.lan", "status"}).out.substr(0, 12), R"({"up":true,")");
}

// Without a fixture answer, a device's status carries the kernel's own
// counters of that device (here the host's loopback, read only).
TEST(UbusStandIn, DeviceStatusFromTheKernelsCounters) {
  StandInEnv env = RouterEnv();
  // With the cases file removed there is no fixture answer, so the status comes from the kernel;
  // lo exists on any Linux host.
  fs::remove(env.Path("sim/ubus/network.device/status.cases.json"));
  auto lo = env.Run("ubus", {"-S", "call", "network.device", "status", R"({"name":"lo"})"});
  ASSERT_EQ(lo.status, 0) << lo.err;
  auto doc = nlohmann::json::parse(lo.out);
  EXPECT_TRUE(doc["statistics"]["rx_bytes"].is_number_unsigned()) << lo.out;
  EXPECT_TRUE(doc["statistics"]["tx_bytes"].is_number_unsigned()) << lo.out;
  EXPECT_EQ(doc["present"], true);
  for (auto [message, status] : std::vector<std::pair<std::string, int>>{
           {R"({"name":"nosuchdev0"})", 4}, {R"({"name":"../lo"})", 2}, {R"({})", 2}}) {
    auto r = env.Run("ubus", {"-S", "call", "network.device", "status", message});
    EXPECT_EQ(r.status, status) << message << r.out << r.err;
    EXPECT_EQ(r.out, "") << message;
  }
}

TEST(UbusStandIn, EveryCallIsRecordedInOrder) {
  StandInEnv env = RouterEnv();
  // As bash runs it: a blank after the first comma.
  auto event = env.Run("ubus", {"call", "service", "event", R"({"type":"config.change", "data":{"package":"dhcp"}})"});
  // The event is accepted with status 0 and no output, while the message {"data":{}} is refused
  // with 2.
  EXPECT_EQ(event.status, 0);
  EXPECT_EQ(event.out, "");
  EXPECT_EQ(env.Run("ubus", {"call", "service", "event", R"({"data":{}})"}).status, 2);
  env.Run("ubus", {"-S", "call", "nope", "x"});

  auto log = env.Read("sim/rec/calls.jsonl");
  std::vector<nlohmann::json> lines;
  // The log holds one JSON object per line. The loop parses each newline-terminated piece, so an
  // unfinished last line would be skipped.
  for (size_t pos = 0, nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    lines.push_back(nlohmann::json::parse(log.substr(pos, nl - pos)));
  }
  // The refused event and the failed call to an unknown object are recorded just like the accepted
  // one, in call order, and the third keeps its full argv including -S.
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_EQ(lines[0]["tool"], "ubus");
  EXPECT_EQ(lines[0]["method"], "event");
  EXPECT_EQ(lines[0]["message"]["data"]["package"], "dhcp");
  EXPECT_EQ(lines[1]["message"], nlohmann::json::parse(R"({"data":{}})"));
  EXPECT_EQ(lines[2]["argv"], nlohmann::json::parse(R"(["-S","call","nope","x"])"));
}

}  // namespace
}  // namespace tl::sandbox
