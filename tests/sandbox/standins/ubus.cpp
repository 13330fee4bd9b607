// ubus stand-in: "ubus [-S] [-t N] [-s SOCKET] call OBJECT METHOD [MESSAGE]".
// Answers come from fixture files under /sim/ubus; the session object keeps a
// table of live sessions, "service event" is only recorded and
// "network.device status" reads the sandbox's own device counters. Every call is
// appended to the simulator's call log before it is answered.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_file.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace tl::sandbox;

namespace {

// ubus status codes, which the command line also uses as its exit status.
constexpr int kInvalidArgument = 2;
constexpr int kMethodNotFound = 3;
constexpr int kNotFound = 4;

const char* StatusText(int status) {
  switch (status) {
    case 1: return "Invalid command";
    case 2: return "Invalid argument";
    case 3: return "Method not found";
    case 4: return "Not found";
    case 5: return "No response";
    case 6: return "Permission denied";
    case 7: return "Request timed out";
    case 8: return "Operation not supported";
    case 10: return "Connection failed";
    default: return "Unknown error";
  }
}

struct Reply {
  int status = 0;
  std::optional<json> data;  // nothing: the method answers without data
};

// A name that can be used as one path component under /sim/ubus.
bool PlainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

tl::Result<json> ParseFile(const fs::path& path) {
  auto text = tl::ReadFile(path);
  if (!text) return tl::Fail("cannot read " + path.string());
  json v = json::parse(*text, nullptr, false);
  if (v.is_discarded()) return tl::Fail("bad JSON in " + path.string());
  return v;
}

// Every key of the pattern is in the message with an equal value (objects
// compared the same way, recursively).
bool Matches(const json& pattern, const json& message) {
  if (!pattern.is_object()) return pattern == message;
  if (!message.is_object()) return false;
  for (auto it = pattern.begin(); it != pattern.end(); ++it) {
    auto m = message.find(it.key());
    if (m == message.end() || !Matches(it.value(), *m)) return false;
  }
  return true;
}

tl::Result<Reply> SessionGet(const json& message) {
  auto sid = message.find("ubus_rpc_session");
  if (sid == message.end() || !sid->is_string()) return Reply{kInvalidArgument, {}};
  fs::path table = SimDir() / "ubus" / "sessions.json";
  json sessions = json::object();
  if (fs::exists(table)) {
    auto parsed = ParseFile(table);
    if (!parsed) return tl::Fail(parsed.error());
    sessions = std::move(*parsed);
  }
  auto entry = sessions.find(sid->get<std::string>());
  if (!sessions.is_object() || entry == sessions.end()) return Reply{kNotFound, {}};
  json values = entry->is_object() ? *entry : json::object();
  if (auto keys = message.find("keys"); keys != message.end() && keys->is_array()) {
    json picked = json::object();
    for (const auto& k : *keys) {
      if (k.is_string() && values.contains(k.get<std::string>())) picked[k.get<std::string>()] = values[k.get<std::string>()];
    }
    values = std::move(picked);
  }
  return Reply{0, json{{"values", values}}};
}

// The interfaces of network.interface/dump.json, one object each, as the
// router's network daemon offers them: "network.interface.<name> status" and
// "network.interface status {"interface":"<name>"}" answer the dump's entry.
// A fixture directory of its own takes precedence.
tl::Result<std::optional<Reply>> InterfaceStatus(const std::string& object, const std::string& method,
                                                 const json& message) {
  static constexpr std::string_view kPrefix = "network.interface.";
  std::string name;
  if (object.starts_with(kPrefix)) {
    name = object.substr(kPrefix.size());
  } else if (object == "network.interface" && method == "status") {
    auto it = message.find("interface");
    if (it == message.end() || !it->is_string()) return std::optional<Reply>(Reply{kInvalidArgument, {}});
    name = it->get<std::string>();
  } else {
    return std::optional<Reply>();
  }
  fs::path dump = SimDir() / "ubus" / "network.interface" / "dump.json";
  if (!fs::exists(dump)) return std::optional<Reply>();
  auto parsed = ParseFile(dump);
  if (!parsed) return tl::Fail(parsed.error());
  auto list = parsed->find("interface");
  if (list == parsed->end() || !list->is_array()) return tl::Fail(dump.string() + ": want an \"interface\" list");
  for (const auto& entry : *list) {
    if (!entry.is_object() || entry.value("interface", "") != name) continue;
    if (method != "status") return std::optional<Reply>(Reply{kMethodNotFound, {}});
    json status = entry;
    status.erase("interface");
    return std::optional<Reply>(Reply{0, std::move(status)});
  }
  return std::optional<Reply>(Reply{kNotFound, {}});
}

// "network.device status {"name":"<dev>"}" as the router's network daemon
// answers it, from the kernel's own counters of the sandbox's network
// (/sys/class/net/<dev>/statistics), so they grow with real traffic. An
// unknown device is "Not found". Only used when the fixture has no answer of
// its own.
tl::Result<Reply> DeviceStatus(const json& message) {
  auto it = message.find("name");
  if (it == message.end() || !it->is_string() || !PlainName(it->get<std::string>())) {
    return Reply{kInvalidArgument, {}};
  }
  const fs::path dev = fs::path("/sys/class/net") / it->get<std::string>();
  std::error_code ec;
  if (!fs::is_directory(dev, ec)) return Reply{kNotFound, {}};
  json stats = json::object();
  for (const char* key : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}) {
    auto text = tl::ReadFile(dev / "statistics" / key);
    if (!text) return tl::Fail("cannot read the counters of " + dev.string());
    try {
      stats[key] = std::stoull(*text);
    } catch (const std::exception&) {
      return tl::Fail("bad counter in " + (dev / "statistics" / key).string());
    }
  }
  auto operstate = tl::ReadFile(dev / "operstate");
  json status{{"type", "Network device"}, {"present", true}, {"up", operstate && operstate->starts_with("up")}};
  status["statistics"] = std::move(stats);
  return Reply{0, std::move(status)};
}

tl::Result<Reply> FromFixture(const std::string& object, const std::string& method, const json& message,
                              bool builtin_object) {
  fs::path dir = SimDir() / "ubus" / object;
  bool own = PlainName(object) && fs::is_directory(dir);
  if (!own || (object == "network.interface" && method == "status" && !fs::exists(dir / "status.json") &&
               !fs::exists(dir / "status.cases.json"))) {
    auto derived = InterfaceStatus(object, method, message);
    if (!derived) return tl::Fail(derived.error());
    if (*derived) return **derived;
  }
  if (object == "network.device" && method == "status" &&
      !(own && (fs::exists(dir / "status.json") || fs::exists(dir / "status.cases.json")))) {
    return DeviceStatus(message);
  }
  if (!own) return Reply{builtin_object ? kMethodNotFound : kNotFound, {}};
  if (!PlainName(method)) return Reply{kMethodNotFound, {}};
  fs::path cases = dir / (method + ".cases.json");
  if (fs::exists(cases)) {
    auto table = ParseFile(cases);
    if (!table) return tl::Fail(table.error());
    if (!table->is_array()) return tl::Fail(cases.string() + ": want a list of cases");
    for (const auto& c : *table) {
      if (!c.is_object()) continue;
      if (auto m = c.find("match"); m != c.end() && !Matches(*m, message)) continue;
      Reply r{c.value("status", 0), {}};
      if (auto data = c.find("reply"); data != c.end()) r.data = *data;
      return r;
    }
    return Reply{kNotFound, {}};
  }
  fs::path plain = dir / (method + ".json");
  if (!fs::exists(plain)) return Reply{kMethodNotFound, {}};
  auto data = ParseFile(plain);
  if (!data) return tl::Fail(data.error());
  return Reply{0, std::move(*data)};
}

int Usage() {
  std::fputs("Usage: ubus [-S] [-t <timeout>] [-s <socket>] call <path> <method> [<message>]\n", stderr);
  return 1;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool simple = false;
  size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i] == "-S") {
      simple = true;
    } else if (args[i] == "-t" || args[i] == "-s") {
      ++i;  // their values do not matter to the stand-in
    } else if (args[i] != "-v") {
      return Usage();
    }
  }
  if (i >= args.size() || args[i] != "call" || args.size() - i < 3) {
    nlohmann::ordered_json entry{{"tool", "ubus"}, {"argv", args}};
    (void)Record(entry);
    return Usage();
  }
  const std::string& object = args[i + 1];
  const std::string& method = args[i + 2];
  std::optional<std::string> raw;
  if (args.size() - i > 3) raw = args[i + 3];

  json message = json::object();
  bool parsed = true;
  if (raw) {
    message = json::parse(*raw, nullptr, false);
    parsed = !message.is_discarded() && message.is_object();
  }

  json entry{{"tool", "ubus"}, {"argv", args}, {"object", object}, {"method", method}};
  entry["message"] = raw ? (parsed ? message : json(*raw)) : json(nullptr);
  if (auto st = Record(entry); !st) {
    std::fprintf(stderr, "ubus: %s\n", st.error().what());
    return 125;
  }
  if (!parsed) {
    std::fputs("Failed to parse message data\n", stderr);
    return kInvalidArgument;
  }

  tl::Result<Reply> reply = Reply{};
  if (object == "session" && method == "get") {
    reply = SessionGet(message);
  } else if (object == "service" && method == "event") {
    auto type = message.find("type");
    reply = (type != message.end() && type->is_string()) ? Reply{} : Reply{kInvalidArgument, {}};
  } else {
    reply = FromFixture(object, method, message, object == "session" || object == "service");
  }
  if (!reply) {
    std::fprintf(stderr, "ubus stand-in: %s\n", reply.error().what());
    return 125;
  }
  if (reply->status != 0) {
    std::fprintf(stderr, "Command failed: %s\n", StatusText(reply->status));
    return reply->status;
  }
  if (reply->data) {
    std::string out = simple ? reply->data->dump() : reply->data->dump(1, '\t');
    out += '\n';
    (void)WriteAll(STDOUT_FILENO, out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("ubus stand-in", Run, argc, argv); }
