// Loopback stand-in of the native rate-limit daemon's REST API: answers the
// compatibility probe (capabilities, health) the way a compatible, healthy
// daemon does. Switch files under /sim/answers/netpolicy-api/<operation>.*
// change the answer; see tests/sandbox/README.md.
//
//   sim-netpolicy --listen 127.0.0.1:8765 [--background]
#include <string>

#include "sandbox/common/io.h"
#include "sandbox/standins/sim_peer.h"

namespace tl::sandbox {
namespace {

constexpr const char* kCapabilitiesPath = "/api/v1/system/capabilities";
constexpr const char* kHealthPath = "/api/v1/system/health";

std::string Operation(const PeerRequest& r) {
  if (r.method != "GET") return "";
  if (r.path == kCapabilitiesPath) return "capabilities";
  if (r.path == kHealthPath) return "health";
  return "";
}

PeerReply Answer(const PeerRequest& r) {
  std::string op = Operation(r);
  if (op == "capabilities") {
    return {200,
            R"({"status":"success","data":{"product":"tessalune-netpolicy","interfaceVersion":"1",)"
            R"("engine":"tessalune-native"},"error":null})"};
  }
  if (op == "health") return {200, R"({"status":"success","data":{"state":"healthy"},"error":null})"};
  return {404, R"({"status":"error","data":null,"error":{"code":"not_found","message":"no such resource"}})"};
}

int Run(int argc, char** argv) {
  static const PeerDef peer{.program = "sim-netpolicy", .tool = "netpolicy-api", .key = Operation, .handle = Answer};
  return RunPeer(argc, argv, peer);
}

}  // namespace
}  // namespace tl::sandbox

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("sim-netpolicy", tl::sandbox::Run, argc, argv); }
