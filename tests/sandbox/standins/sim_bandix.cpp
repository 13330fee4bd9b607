// Loopback stand-in of the bandix traffic monitor's schedule-limit API, one
// resource, "/api/traffic/limits/schedule":
//
//   GET     200 with the rules of /sim/bandix/rules.json ([] when missing) in
//           the shape /sim/answers/bandix-api/shape names: 1 a bare list
//           (the default), 2 {"status":"success","rules":[...]}, 3
//           {"status":"success","data":[...]}, 4 the same with
//           "data":{"limits":[...]}.
//   POST    stores the body's rule under a new id: the highest numeric id
//           plus one (1 for none); 200 {"status":"success"}.
//   PUT     replaces the rule with the body's "id" (the first equal JSON
//           value); 404 when there is none.
//   DELETE  removes the rule with the body's "id"; 404 when there is none.
//
// The rules file is read on every request and rewritten whole (temporary file
// and rename) under a mutex of this process, so a test may seed or read it
// between calls. A body that is not a JSON object answers 400. The switches
// of the peer (status, body, delay, queue, hang per method) apply on top; see
// tests/sandbox/README.md.
//
//   sim-bandix --listen 127.0.0.1:8686 [--background]
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/atomic_file.h"
#include "core/read_file.h"
#include "core/text.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"
#include "sandbox/standins/sim_peer.h"

namespace tl::sandbox {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSchedulePath = "/api/traffic/limits/schedule";
constexpr const char* kSuccess = R"({"status":"success"})";

std::mutex rules_mu;

PeerReply ErrorReply(int status, const std::string& message) {
  return {status, Json{{"status", "error"}, {"message", message}}.dump()};
}

std::string RulesText() {
  auto rules = tl::ReadFile(SimDir() / "bandix" / "rules.json");
  return rules ? *rules : "[]";
}

PeerReply List() {
  std::string rules = RulesText();
  auto shape = tl::ReadFile(SimDir() / "answers" / "bandix-api" / "shape");
  std::string_view s = shape ? TrimSpace(*shape) : "1";
  if (s == "2") return {200, R"({"status":"success","rules":)" + rules + "}"};
  if (s == "3") return {200, R"({"status":"success","data":)" + rules + "}"};
  if (s == "4") return {200, R"({"status":"success","data":{"limits":)" + rules + "}}"};
  return {200, rules};
}

PeerReply Change(const PeerRequest& r) {
  Json body = Json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return ErrorReply(400, "invalid JSON body");
  std::lock_guard l(rules_mu);
  Json rules = Json::parse(RulesText(), nullptr, false);
  if (rules.is_discarded() || !rules.is_array()) return ErrorReply(500, "rules.json is not a JSON list");
  if (r.method == "POST") {
    int64_t top = 0;
    for (const Json& rule : rules) {
      if (rule.is_object() && rule.contains("id") && rule["id"].is_number_integer()) {
        top = std::max(top, rule["id"].get<int64_t>());
      }
    }
    Json stored{{"id", top + 1}};
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (it.key() != "id") stored[it.key()] = it.value();
    }
    rules.push_back(std::move(stored));
  } else {
    if (!body.contains("id")) return ErrorReply(400, "id is required");
    auto it = std::find_if(rules.begin(), rules.end(),
                           [&](const Json& rule) { return rule.is_object() && rule.value("id", Json()) == body["id"]; });
    if (it == rules.end()) return ErrorReply(404, "no such rule");
    if (r.method == "PUT") {
      *it = body;
    } else {
      rules.erase(it);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(SimDir() / "bandix", ec);
  if (auto st = WriteFileAtomic((SimDir() / "bandix" / "rules.json").string(), rules.dump()); !st) {
    return ErrorReply(500, st.error().text());
  }
  return {200, kSuccess};
}

PeerReply Answer(const PeerRequest& r) {
  if (r.path != kSchedulePath) return ErrorReply(404, "no such resource");
  if (r.method == "GET") return List();
  if (r.method == "POST" || r.method == "PUT" || r.method == "DELETE") return Change(r);
  return ErrorReply(405, "method not allowed");
}

int Run(int argc, char** argv) {
  static const PeerDef peer{
      .program = "sim-bandix", .tool = "bandix-api", .key = [](const PeerRequest& r) { return r.method; },
      .handle = Answer};
  return RunPeer(argc, argv, peer);
}

}  // namespace
}  // namespace tl::sandbox

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("sim-bandix", tl::sandbox::Run, argc, argv); }
