// The first-generation DHCP gateway and tag writes: the checks of the
// request, then the store's write (dhcp/dhcp_config_store.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/dhcp_config_store.h"

namespace tl::lancontrol {

class LanDhcpService {
 public:
  LanDhcpService(std::shared_ptr<dhcp::DhcpConfigStore> store, std::shared_ptr<dhcp::LanStatusReader> status)
      : store_(std::move(store)), status_(std::move(status)) {}

  // Reads the LAN status first (its error unchanged, nothing written); the
  // effective gateway ("" means the LAN address) must be plain IPv4, also
  // when DHCP is being switched off.
  Status SetDhcpGateway(const Context& ctx, bool dhcp_enabled, const std::string& dhcp_gateway);
  // Checks in order: action, name present, name pattern, reserved prefix;
  // for add and modify also title and options present, safe title, options
  // of code 3 or 6 with a plain IPv4 address.
  Status SetDhcpTags(const Context& ctx, const std::string& action, const std::string& tag_name,
                     const std::string& tag_title, const std::vector<std::string>& dhcp_option);

 private:
  const std::shared_ptr<dhcp::DhcpConfigStore> store_;
  const std::shared_ptr<dhcp::LanStatusReader> status_;
};

}  // namespace tl::lancontrol
