// `serve` and the hook commands that post to its unix socket.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tl::cmd {

// Builds the back end and both routers, listens on addr (a failure is
// returned, the back end already started), serves the unix router on
// unix_path from a task of its own when the path is not empty, then serves
// TCP until that ends.
Status StartMain(const std::string& addr, const std::string& unix_path);

// Posts {"action", "params"} to "/api/dhns/dhnsChange/" on the socket; a 200
// reply's body is printed with a line feed.
Status NetworkChange(const Context& ctx, std::ostream& out, const std::string& unix_path, const std::string& action,
                     const std::vector<std::string>* params);

// Posts the DHCP client's variables ip, router, subnet and dns to
// "/api/dhns/dhcpValid/".
Status DhcpValid(const Context& ctx, std::ostream& out, const std::string& unix_path);

inline constexpr const char* kDefaultSocket = "/var/run/tessalune/local.sock";

}  // namespace tl::cmd
