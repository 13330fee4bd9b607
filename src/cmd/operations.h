// The operations of other areas that commands call, as one typed link handed
// to the command table (Invocation::ops). Each operation answers the error
// "not available in this build" (NotAvailable) until its area is part of the
// build; the area then overrides it in ProgramOperations (operations.cpp) by
// calling its own header. Tests hand the table a fake that records what the
// commands pass.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/replaceable.h"
#include "json/envelope.h"
#include "models/guide.h"
#include "storage/x86_install.h"

namespace tl::cmd {

// Marks the error of an operation whose area is not in this build.
struct NotInBuildDetail : ErrorDetail {};
Error NotAvailable();
bool IsNotAvailable(const Error& e);

// One logical interface as the console shows it, with its physical ports.
struct ConsolePort {
  std::string name;
  std::string link_state;
  std::string link_speed;
};
struct ConsoleInterface {
  std::string name;
  std::string ipv4_addr;
  std::string ipv6_addr;
  std::string port_name;
  std::vector<ConsolePort> ports;
};

class Operations {
 public:
  virtual ~Operations() = default;
  // Sets the LAN address and mask; keep_proto false turns a DHCP-client LAN
  // into a static one.
  virtual Status LanSetting(const std::string& ip, const std::string& mask, bool keep_proto);
  // The current LAN settings.
  virtual Result<models::GuideLanSettingResponse> GuideGetLanSetting(const Context& ctx);
  // Re-reads the disks and rewrites the SMART daemon's configuration. Reports
  // no failure of its own: only NotAvailable.
  virtual Status SmartReloadDisks();
  // The current transparent-gateway settings.
  virtual Result<models::GuideGatewayRouterRequest> GuideGetTransparentGateway();
  // Applies transparent-gateway settings.
  virtual Result<json::SDKNormalResponse> SetTransparentGateway(const Context& ctx,
                                                                const models::GuideGatewayRouterRequest& req);
  // Starts the namespace client over the unix socket and returns at once; its
  // tasks keep running.
  virtual Status NewDhnsClient(const std::string& unix_path);
  // The interactive console run when no command is given. It may end the
  // process itself.
  virtual Status MainPrompt();
  // Whether the WAN interface has a protocol configured.
  virtual Result<bool> IsWanPresent();
  // The logical interfaces with their ports, in the inventory's order.
  virtual Result<std::vector<ConsoleInterface>> NetworkInterfaceStatus(const Context& ctx);
  // The disk the system runs from and the disks that can take a copy of it.
  virtual Result<storage::X86Install> GetDiskInfoForX86Install(const Context& ctx);
};

// The operations of the areas in this build; lives as long as the process.
Operations& ProgramOperations();

// Blocks the calling thread for ever (the `dhns` command after its start). A
// process step: tests replace it so that the command returns.
extern Replaceable<void()> BlockForever;

}  // namespace tl::cmd
