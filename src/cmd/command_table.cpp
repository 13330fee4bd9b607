/*
 * Builds the command table once, on first use, and keeps it for the process; Invocation's getters
 * read parsed flag values and fall back when a name is missing, and MainLog registers its facility
 * once.
 */
#include "command_table.h"
#include "serve.h"

namespace tl::cmd {

std::span<const Command> Commands() {
  using K = Flag::Kind;
  // Built once; the span returned below stays valid because the table lives until exit.
  static const std::vector<Command> table = {
      {"version", "Show the current version", {{"more", K::kBool, "", ""}}, RunVersion},
      {"serve", "", {{"addr", K::kString, "127.0.0.1:3038", ""}, {"unix", K::kString, "", ""}}, RunServe},
      {"uciChange", "Run after uci change", {{"unix", K::kString, kDefaultSocket, ""}}, RunUciChange},
      {"ifaceEvent", "Run when interface changed", {{"unix", K::kString, kDefaultSocket, ""}}, RunIfaceEvent},
      {"dhcpValid", "Run to check dhcp", {{"unix", K::kString, kDefaultSocket, ""}}, RunDhcpValid},
  };
  return table;
}

bool Invocation::Bool(std::string_view flag) const {
  auto it = flags.bools.find(flag);
  return it != flags.bools.end() && it->second;
}

const std::string& Invocation::String(std::string_view flag) const {
  // A static, so the returned reference outlives the call.
  static const std::string empty;
  auto it = flags.strings.find(flag);
  return it == flags.strings.end() ? empty : it->second;
}

logger::Logger& MainLog() {
  static const std::shared_ptr<logger::Logger> log = logger::RegisterFacility("main", "device logging");
  return *log;
}

}  // namespace tl::cmd
