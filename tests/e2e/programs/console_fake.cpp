// The console menu over scripted area operations, so that the console's own
// flows (the WAN entry, the LAN change, the interface list, the install on
// the test's loop devices, which the real probe never offers) run for real
// on the simulated router. Arguments, all optional:
//   --wan                    a WAN is present
//   --root NAME:END:PTYPE    the running disk of the install probe
//   --dev NAME:SIZE:MOUNTS   a candidate disk (MOUNTS: comma-separated)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/console.h"
#include "core/text.h"

namespace {

using namespace tl;

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

class ScriptedOperations final : public cmd::Operations {
 public:
  bool wan = false;
  storage::X86Install install;

  Result<bool> IsWanPresent() override { return wan; }
  Status LanSetting(const std::string& ip, const std::string& mask, bool keep_proto) override {
    std::fprintf(stderr, "LanSetting %s %s %d\n", ip.c_str(), mask.c_str(), keep_proto ? 1 : 0);
    return Ok();
  }
  Result<std::vector<cmd::ConsoleInterface>> NetworkInterfaceStatus(const Context&) override {
    return std::vector<cmd::ConsoleInterface>{
        {.name = "lan",
         .ipv4_addr = "192.168.1.1",
         .ipv6_addr = "",
         .port_name = "br-lan",
         .ports = {{"eth0", "up", "1000Mb/s"}, {"eth1", "down", ""}}},
        {.name = "wan", .ipv4_addr = "", .ipv6_addr = "", .port_name = "eth2", .ports = {}},
    };
  }
  Result<storage::X86Install> GetDiskInfoForX86Install(const Context&) override { return install; }
};

}  // namespace

int main(int argc, char** argv) {
  ScriptedOperations ops;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--wan") {
      ops.wan = true;
    } else if (a == "--root" && i + 1 < argc) {
      auto f = Split(argv[++i], ':');
      if (f.size() != 3) return 2;
      ops.install.root = {.name = f[0], .tran_name = "usb", .end = std::stoll(f[1]), .ptype = f[2]};
    } else if (a == "--dev" && i + 1 < argc) {
      auto f = Split(argv[++i], ':');
      if (f.size() != 3) return 2;
      storage::X86InstallDev d{.name = f[0],
                               .display_name = "Test Disk",
                               .target = "/dev/" + f[0],
                               .tran_name = "usb",
                               .size_str = f[1],
                               .mountpoints = {}};
      if (!f[2].empty()) d.mountpoints = Split(f[2], ',');
      ops.install.devs.push_back(d);
    } else {
      return 2;
    }
  }
  Status s = cmd::RunConsole(ops);
  if (!s) std::printf("run command failed, err= %s\n", s.error().text().c_str());
  return 0;
}
