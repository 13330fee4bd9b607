// The operations of other areas that commands call. Each is a replaceable
// function: until its area is part of the build it returns the error "not
// available in this build" (NotAvailable), and the area's own code puts its
// implementation in place (see area_operations.cpp). Tests replace them to
// record what the commands pass.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/replaceable.h"
#include "json/envelope.h"
#include "models/guide.h"

namespace tl::cmd {

// Marks the error of an operation whose area is not in this build.
struct NotInBuild : ErrorDetail {};
Error NotAvailable();
bool IsNotAvailable(const Error& e);

// Sets the LAN address and mask; keep_proto false turns a DHCP-client LAN
// into a static one.
extern Replaceable<Status(const std::string& ip, const std::string& mask, bool keep_proto)> LanSetting;
// The current LAN settings.
extern Replaceable<Result<models::GuideLanSettingResponse>(const Context& ctx)> GuideGetLanSetting;
// Re-reads the disks and rewrites the SMART daemon's configuration. Reports
// no failure of its own: only NotAvailable.
extern Replaceable<Status()> SmartReloadDisks;
// The current transparent-gateway settings.
extern Replaceable<Result<models::GuideGatewayRouterRequest>()> GuideGetTransparentGateway;
// Applies transparent-gateway settings.
extern Replaceable<Result<json::SDKNormalResponse>(const Context& ctx, const models::GuideGatewayRouterRequest& req)>
    SetTransparentGateway;
// Starts the namespace client over the unix socket and returns at once; its
// tasks keep running.
extern Replaceable<Status(const std::string& unix_path)> NewDhnsClient;
// Blocks the calling thread for ever (the `dhns` command after its start).
extern Replaceable<void()> BlockForever;
// The interactive console run when no command is given. It may end the
// process itself.
extern Replaceable<Status()> MainPrompt;

}  // namespace tl::cmd
