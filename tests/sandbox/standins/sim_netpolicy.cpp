// Loopback stand-in of the native rate-limit daemon's REST API:
//
//   GET  /api/v1/system/capabilities  a compatible daemon (interface "1").
//   GET  /api/v1/system/health        {"state":"healthy"}.
//   GET  /api/v1/policies             the snapshot of /sim/netpolicy/state.json
//                                     ({"schemaVersion":1,"revision":0,"policies":[]}
//                                     when missing).
//   POST /api/v1/policies/plan        a mutation: refused 409 "revision_conflict" when its
//                                     "expectedRevision" is not the state's revision, else a
//                                     plan R -> R+1 with one "upsert" change per policy (a key
//                                     already applied is planned as it was then).
//   POST /api/v1/policies/apply       {"plan","request"}: a request key seen before answers
//                                     the snapshot it gave then; else the revision is checked
//                                     again, the request owner's policies are replaced by the
//                                     request's (state from /sim/answers/netpolicy-api/apply.state,
//                                     "effective" by default), the revision goes up by one and
//                                     the new snapshot is written and answered.
//   POST /api/v1/policies/verify      a snapshot: answers the current one.
//
// Success is 200 {"status":"success","data":...,"error":null}. The state file
// is read on every request and rewritten whole (temporary file and rename)
// under a mutex of this process. The peer's switches per operation
// (capabilities, health, policies, plan, apply, verify) apply on top; see
// tests/sandbox/README.md.
//
//   sim-netpolicy --listen 127.0.0.1:8765 [--background]
#include <map>
#include <optional>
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

std::mutex state_mu;
// Idempotency key -> the snapshot its apply answered.
std::map<std::string, Json> applied_keys;

std::string Operation(const PeerRequest& r) {
  if (r.method == "GET") {
    if (r.path == "/api/v1/system/capabilities") return "capabilities";
    if (r.path == "/api/v1/system/health") return "health";
    if (r.path == "/api/v1/policies") return "policies";
  }
  if (r.method == "POST") {
    if (r.path == "/api/v1/policies/plan") return "plan";
    if (r.path == "/api/v1/policies/apply") return "apply";
    if (r.path == "/api/v1/policies/verify") return "verify";
  }
  return "";
}

PeerReply Success(const Json& data) {
  return {200, Json{{"status", "success"}, {"data", data}, {"error", nullptr}}.dump()};
}

PeerReply Refuse(int status, const std::string& code, const std::string& message) {
  return {status, Json{{"status", "error"}, {"data", nullptr}, {"error", {{"code", code}, {"message", message}}}}.dump()};
}

std::filesystem::path StateFile() { return SimDir() / "netpolicy" / "state.json"; }

Json State() {
  auto text = tl::ReadFile(StateFile());
  Json s = text ? Json::parse(*text, nullptr, false) : Json::object();
  if (s.is_discarded() || !s.is_object()) return Json();
  if (!s.contains("schemaVersion")) s["schemaVersion"] = 1;
  if (!s.contains("revision")) s["revision"] = 0;
  if (!s.contains("policies")) s["policies"] = Json::array();
  return s;
}

// The mutation's "expectedRevision" against the state's; an empty reply
// when they agree.
std::optional<PeerReply> CheckRevision(const Json& mutation, const Json& state) {
  const Json& expected = mutation.contains("expectedRevision") ? mutation["expectedRevision"] : Json();
  if (expected != state["revision"]) {
    return Refuse(409, "revision_conflict",
                  "expected revision " + expected.dump() + ", current revision " + state["revision"].dump());
  }
  return std::nullopt;
}

PeerReply Plan(const Json& mutation, const Json& state) {
  // A write already applied under this key is planned again as it was.
  uint64_t rev = state["revision"].get<uint64_t>();
  if (auto seen = applied_keys.find(mutation.value("idempotencyKey", "")); seen != applied_keys.end()) {
    rev = seen->second["revision"].get<uint64_t>() - 1;
  } else if (auto refused = CheckRevision(mutation, state)) {
    return *refused;
  }
  Json changes = Json::array();
  for (const Json& p : mutation.value("policies", Json::array())) {
    changes.push_back({{"kind", "upsert"}, {"device", p.value("device", Json())}});
  }
  return Success({{"id", "plan-" + std::to_string(rev + 1)},
                  {"baseRevision", rev},
                  {"nextRevision", rev + 1},
                  {"changes", changes},
                  {"warnings", Json::array()}});
}

PeerReply Apply(const Json& body, Json state) {
  if (!body.contains("plan") || !body.contains("request") || !body["request"].is_object()) {
    return Refuse(400, "invalid_request", "plan and request are required");
  }
  const Json& request = body["request"];
  std::string key = request.value("idempotencyKey", "");
  if (auto seen = applied_keys.find(key); !key.empty() && seen != applied_keys.end()) return Success(seen->second);
  if (auto refused = CheckRevision(request, state)) return *refused;

  auto written_state = tl::ReadFile(SimDir() / "answers" / "netpolicy-api" / "apply.state");
  std::string policy_state = written_state ? std::string(TrimSpace(*written_state)) : "effective";
  uint64_t rev = state["revision"].get<uint64_t>() + 1;
  Json owner = request.value("owner", Json());
  Json policies = Json::array();
  for (const Json& p : state["policies"]) {
    if (p.value("owner", Json()) != owner) policies.push_back(p);
  }
  int n = 0;
  for (const Json& in : request.value("policies", Json::array())) {
    Json p{{"id", "np-" + std::to_string(rev) + "-" + std::to_string(++n)},
           {"owner", owner},
           {"device", in.value("device", Json())}};
    if (in.contains("rateLimit")) p["rateLimit"] = in["rateLimit"];
    if (in.contains("quota")) p["quota"] = in["quota"];
    p["state"] = policy_state;
    policies.push_back(std::move(p));
  }
  state["revision"] = rev;
  state["policies"] = std::move(policies);
  std::error_code ec;
  std::filesystem::create_directories(StateFile().parent_path(), ec);
  if (auto st = WriteFileAtomic(StateFile().string(), state.dump()); !st) {
    return Refuse(500, "internal", st.error().text());
  }
  if (!key.empty()) applied_keys[key] = state;
  return Success(state);
}

PeerReply Answer(const PeerRequest& r) {
  std::string op = Operation(r);
  if (op == "capabilities") {
    return Success({{"product", "tessalune-netpolicy"}, {"interfaceVersion", "1"}, {"engine", "tessalune-native"}});
  }
  if (op == "health") return Success({{"state", "healthy"}});
  if (op.empty()) return Refuse(404, "not_found", "no such resource");

  std::lock_guard l(state_mu);
  Json state = State();
  if (state.is_null()) return Refuse(500, "internal", "state.json is not a JSON object");
  if (op == "policies") return Success(state);
  Json body = Json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return Refuse(400, "invalid_request", "invalid JSON body");
  if (op == "plan") return Plan(body, state);
  if (op == "apply") return Apply(body, std::move(state));
  return Success(state);  // verify
}

int Run(int argc, char** argv) {
  static const PeerDef peer{
      .program = "sim-netpolicy",
      .tool = "netpolicy-api",
      .key = Operation,
      .handle = Answer,
      .failure_body = R"({"status":"error","data":null,"error":{"code":"injected_failure","message":"injected"}})"};
  return RunPeer(argc, argv, peer);
}

}  // namespace
}  // namespace tl::sandbox

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("sim-netpolicy", tl::sandbox::Run, argc, argv); }
