#include "cmd/command_table.h"
#include "cmd/serve.h"  // kDefaultSocket

namespace tl::cmd {

std::span<const Command> Commands() {
  using K = Flag::Kind;
  static const std::vector<Command> table = {
      {"version", "Show the current version", {{"more", K::kBool, "", ""}}, RunVersion},
      {"serve", "", {{"addr", K::kString, "127.0.0.1:3038", ""}, {"unix", K::kString, "", ""}}, RunServe},
      {"lan",
       "Change the LAN ip",
       {{"ip", K::kString, "", "set LAN ip, example: 192.168.100.1"},
        {"mask", K::kString, "255.255.255.0", "set LAN mask, example: 255.255.255.0"}},
       RunLan},
      {"showLanIP", "Show the LAN ip", {}, RunShowLanIP},
      {"blockChange", "disk add or remove then reload", {}, RunBlockChange},
      {"get-transparent-gateway", "Get Transparent Gateway", {}, RunGetTransparentGateway},
      {"set-transparent-gateway",
       "Setup Transparent Gateway",
       {{"ip", K::kString, "", "set LAN ip, example: 192.168.50.2"},
        {"mask", K::kString, "255.255.255.0", "set LAN mask, example: 255.255.255.0"},
        {"gateway", K::kString, "", "set Gateway, example: 192.168.50.1"},
        {"dns", K::kString, "", "set DNS, example: 192.168.50.1"},
        {"dhcp", K::kBool, "", "Enable DHCP or not"},
        {"nat", K::kBool, "", "Enable NAT or not"},
        {"json", K::kBool, "", "output json"}},
       RunSetTransparentGateway},
      {"uciChange", "Run after uci change", {{"unix", K::kString, kDefaultSocket, ""}}, RunUciChange},
      {"ifaceEvent", "Run when interface changed", {{"unix", K::kString, kDefaultSocket, ""}}, RunIfaceEvent},
      {"dhcpValid", "Run to check dhcp", {{"unix", K::kString, kDefaultSocket, ""}}, RunDhcpValid},
      {"dhns", "Run dhcp client in another namespace", {{"unix", K::kString, kDefaultSocket, ""}}, RunDhns},
  };
  return table;
}

bool Invocation::Bool(std::string_view flag) const {
  auto it = flags.bools.find(flag);
  return it != flags.bools.end() && it->second;
}

const std::string& Invocation::String(std::string_view flag) const {
  static const std::string empty;
  auto it = flags.strings.find(flag);
  return it == flags.strings.end() ? empty : it->second;
}

logger::Logger& MainLog() {
  static const std::shared_ptr<logger::Logger> log = logger::Default().NewFacility("main", "device logging");
  return *log;
}

}  // namespace tl::cmd
