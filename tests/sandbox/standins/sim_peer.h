// The loopback peers of the simulated router (the rate-limit daemons' HTTP
// APIs): a small HTTP/1.1 server, one thread per connection, that records
// every request in the call log and lets files under /sim/answers change how
// it answers. See tests/sandbox/README.md.
//
//   int main(int argc, char** argv) {
//     return RunPeer(argc, argv, {.program = "sim-bandix", .tool = "bandix-api",
//                                 .key = [](const PeerRequest& r) { return r.method; },
//                                 .handle = Answer});
//   }
#pragma once

#include <functional>
#include <string>

namespace tl::sandbox {

struct PeerRequest {
  std::string method;
  std::string path;  // as sent, query included
  std::string content_type;
  std::string body;
};

struct PeerReply {
  int status = 200;
  std::string body;
};

struct PeerDef {
  std::string program;  // for messages: "sim-netpolicy"
  std::string tool;     // call-log tool and answers folder: "netpolicy-api"
  // The switches' key of a request ("" = the request has no switches).
  std::function<std::string(const PeerRequest&)> key;
  // The normal answer.
  std::function<PeerReply(const PeerRequest&)> handle;
  // Answered for a non-2xx status injected by a queue or ".status" switch
  // ("" = the normal answer's body); a ".body" switch still wins.
  std::string failure_body;
};

// Options: --listen 127.0.0.1:PORT (PORT 0 picks a free one and prints it as
// the first line on standard output) and --background (returns once the
// socket listens; the server goes on in a child). Serves until killed.
int RunPeer(int argc, char** argv, const PeerDef& peer);

}  // namespace tl::sandbox
