// Recorder for the router's tools and init scripts: logs its arguments to the
// simulator's call log and answers with the exit status and output set under
// /sim/answers. Installed under the tool's own name (reboot, wifi, ...), or
// called as "sim-record TOOL ARGS..." from init-script stand-ins, which pass
// their own path ("$0") as TOOL.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"

namespace fs = std::filesystem;
using namespace tl::sandbox;

namespace {

int Run(int argc, char** argv) {
  std::string tool = fs::path(argv[0]).filename().string();
  int first = 1;
  if (tool == "sim-record") {
    if (argc < 2) {
      std::fputs("usage: sim-record TOOL [ARG...]\n", stderr);
      return 2;
    }
    tool = argv[1];
    first = 2;
    if (tool.find('/') != std::string::npos && tool.front() != '/') {
      std::error_code ec;
      tool = fs::absolute(tool, ec).lexically_normal().string();
    }
  }
  std::vector<std::string> args(argv + first, argv + argc);

  if (auto st = RecordCall(tool, args); !st) {
    std::fprintf(stderr, "sim-record: %s\n", st.error().what());
    return 125;
  }
  return PrintAnswer(tool, args);
}

}  // namespace

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("sim-record", Run, argc, argv); }
