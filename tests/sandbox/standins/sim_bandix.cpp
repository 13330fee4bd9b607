// Loopback stand-in of the bandix traffic monitor's schedule-limit API:
// GET /api/traffic/limits/schedule lists the rules of /sim/bandix/rules.json
// as a bare JSON list ([] when the file is missing). Switch files under
// /sim/answers/bandix-api/<METHOD>.* change the answer; see
// tests/sandbox/README.md.
//
//   sim-bandix --listen 127.0.0.1:8686 [--background]
#include <string>

#include "core/read_file.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"
#include "sandbox/standins/sim_peer.h"

namespace tl::sandbox {
namespace {

constexpr const char* kSchedulePath = "/api/traffic/limits/schedule";

PeerReply Answer(const PeerRequest& r) {
  if (r.path != kSchedulePath) return {404, R"({"status":"error","message":"no such resource"})"};
  if (r.method != "GET") return {405, R"({"status":"error","message":"method not allowed"})"};
  auto rules = tl::ReadFile(SimDir() / "bandix" / "rules.json");
  return {200, rules ? *rules : "[]"};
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
