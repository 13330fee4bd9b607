/*
 * Checks DHCP gateway and tag requests and then hands them to the DHCP config store. A request
 * that fails a check returns its error and nothing is written.
 */
#include "modules/lancontrol/lan_dhcp_service.h"

#include "core/patterns.h"
#include "dhcp/dhcp_rules.h"

namespace tl::lancontrol {

Status LanDhcpService::SetDhcpGateway(const Context& ctx, bool dhcp_enabled, const std::string& dhcp_gateway) {
  Result<dhcp::LanStatusSnapshot> status = status_->ReadLanStatus(ctx);
  if (!status) return Fail(status.error());
  // An empty requested gateway takes the LAN address. If that is empty too, the empty gateway
  // skips the IPv4 check and is written as it is.
  const std::string gateway = dhcp_gateway.empty() ? status->LanAddr : dhcp_gateway;
  if (!gateway.empty() && !dhcp::plainIPv4(gateway)) return Fail(std::string(dhcp::kInvalidGateway));
  // The LAN status snapshot read above is passed along with the config.
  return store_->ApplyGatewayConfig(ctx, {.DhcpEnabled = dhcp_enabled, .DhcpGateway = gateway}, *status);
}

Status LanDhcpService::SetDhcpTags(const Context& ctx, const std::string& action, const std::string& tag_name,
                                   const std::string& tag_title, const std::vector<std::string>& dhcp_option) {
  if (action != "add" && action != "modify" && action != "delete") return Fail("invalid DHCP tag action");
  if (tag_name.empty()) return Fail("invalid params");
  if (!MatchesPattern(Pattern::kIdentifier, tag_name)) return Fail("invalid DHCP tag identifier");
  // Names starting with the automatic tag prefix are refused for every action, delete included.
  if (tag_name.starts_with(dhcp::kAutoTagPrefix)) return Fail("tag name error using t_auto_");
  // Delete needs only the name, so title and options are neither required nor checked.
  if (action == "delete") return store_->ApplyTagConfig(ctx, {.Action = action, .TagName = tag_name});
  if (tag_title.empty() || dhcp_option.empty()) return Fail("invalid params");
  // A title that would not read back from the file is refused like any
  // other unsafe title.
  if (!dhcp::validSafeLabel(tag_title, 128) || !dhcp::valueReadsBack(tag_title)) {
    return Fail("invalid DHCP tag title");
  }
  for (const std::string& opt : dhcp_option) {
    std::string code, value;
    // Each option must split into a code and a value, with code "3" or "6" and a plain IPv4 value.
    // One bad option refuses the whole request.
    if (!dhcp::splitDhcpOption(opt, code, value) || (code != "3" && code != "6") || !dhcp::plainIPv4(value)) {
      return Fail("DHCP tag options must contain only IPv4 gateway or DNS server addresses");
    }
  }
  return store_->ApplyTagConfig(
      ctx, {.Action = action, .TagName = tag_name, .TagTitle = tag_title, .DhcpOption = dhcp_option});
}

}  // namespace tl::lancontrol
