/*
 * Turns a floating-gateway request into uci command lines and runs them through a store.
 * SetFloatGateway validates the input and takes the dhcp and skavel locks. It then reads the
 * stored state and the dhcp tag and host sections. It adds a clean-up of automatic DHCP tags and
 * their hosts only when the switch goes off or an address changes. Both the skavel rewrite and
 * that clean-up reach the store as one plan, and packages are applied only after the batch
 * succeeds.
 */
#include "modules/lancontrol/float_gateway.h"

#include <set>

#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "exec/shell.h"

namespace tl::lancontrol {
namespace {

bool ValidCheckURL(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = AsciiLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  // A request URI holds no blanks.
  return url.find_first_of(" \t") == std::string_view::npos && dhcp::validSafeLabel(url, 2048);
}

}  // namespace

Status validateLegacyFloatGatewayInput(const FloatGatewayInput& in) {
  if (in.Role != "main" && in.Role != "fallback") return Fail("floating gateway role must be main or fallback");
  if (!dhcp::plainIPv4(TrimSpace(in.SetIP)) || !dhcp::plainIPv4(TrimSpace(in.CheckIP))) {
    return Fail("floating gateway addresses must be valid IPv4 addresses");
  }
  // Only the main role checks the URL and time-out, and fallback ignores both. An empty URL passes
  // for main, but its time-out must still be 1 to 30.
  if (in.Role == "main") {
    if (!in.CheckURL.empty() && !ValidCheckURL(in.CheckURL)) {
      return Fail("floating gateway check URL must be an absolute HTTP or HTTPS URL");
    }
    if (in.CheckURLTimeout < 1 || in.CheckURLTimeout > 30) {
      return Fail("floating gateway check timeout must be between 1 and 30 seconds");
    }
  }
  return Ok();
}

std::vector<std::string> buildFloatGatewayWriteCommands(const FloatGatewayInput& in) {
  // Deleting and committing first means each call rebuilds skavel.main from nothing. An unknown
  // role returns just these two lines.
  std::vector<std::string> out = {"uci del skavel.main", "uci commit skavel"};
  if (in.Role != "main" && in.Role != "fallback") return out;
  const std::string set_ip = Trimmed(in.SetIP);
  const std::string check_ip = Trimmed(in.CheckIP);
  out.push_back("uci set skavel.main=skavel");
  out.push_back("uci set skavel.main.enabled='" + std::string(in.Enabled ? "1" : "0") + "'");
  out.push_back("uci set skavel.main.role=" + exec::ShellQuote(in.Role));
  // Fallback stores check_ip as a plain option and main adds it as a list entry. Only main writes
  // the URL and time-out.
  if (in.Role == "fallback") {
    out.push_back("uci set skavel.main.check_ip=" + exec::ShellQuote(check_ip));
    out.push_back("uci set skavel.main.set_ip=" + exec::ShellQuote(set_ip));
  } else {
    out.push_back("uci set skavel.main.set_ip=" + exec::ShellQuote(set_ip));
    out.push_back("uci set skavel.main.check_url=" + exec::ShellQuote(in.CheckURL));
    out.push_back("uci set skavel.main.check_url_timeout='" + std::to_string(in.CheckURLTimeout) + "'");
    out.push_back("uci add_list skavel.main.check_ip=" + exec::ShellQuote(check_ip));
  }
  return out;
}

bool shouldCleanupFloatGatewayDhcp(const FloatGatewayState& state, const FloatGatewayInput& in) {
  if (state.Enabled && !in.Enabled) return true;
  // Only the input side is trimmed, so switching on with the stored addresses unchanged needs no
  // clean-up.
  return Trimmed(in.SetIP) != state.SetIP || Trimmed(in.CheckIP) != state.CheckIP;
}

DhcpCleanupPlan buildFloatGatewayDhcpCleanupPlan(const std::vector<DhcpTagSnapshot>& tags,
                                                 const std::vector<DhcpHostSnapshot>& hosts) {
  DhcpCleanupPlan plan;
  std::set<std::string, std::less<>> automatic;
  for (const DhcpTagSnapshot& t : tags) {
    // Only tags named with dhcp::kAutoTagPrefix go, and hosts bound to other tags stay.
    if (!t.SectionName.starts_with(dhcp::kAutoTagPrefix)) continue;
    plan.DeleteTagSections.push_back(t.SectionName);
    automatic.insert(t.SectionName);
  }
  for (const DhcpHostSnapshot& h : hosts) {
    if (automatic.contains(h.Tag)) plan.DeleteHostSections.push_back(h.SectionName);
  }
  return plan;
}

std::vector<std::string> buildFloatGatewayCleanupCommands(const DhcpCleanupPlan& plan) {
  std::vector<std::string> out;
  for (const std::string& t : plan.DeleteTagSections) out.push_back("uci del " + exec::ShellQuote("dhcp." + t));
  // Take hosts "@host[1]" and "@host[3]". Deleting index 3 first leaves the other at index 1.
  // Going forward would shift the old third host to "@host[2]", and the second line would then
  // delete the wrong host.
  for (auto it = plan.DeleteHostSections.rbegin(); it != plan.DeleteHostSections.rend(); ++it) {
    out.push_back("uci del " + exec::ShellQuote("dhcp." + *it));
  }
  return out;
}

Status LanFloatGatewayWriteService::SetFloatGateway(const Context& ctx, const FloatGatewayInput& in) {
  if (Status s = validateLegacyFloatGatewayInput(in); !s) return s;
  // The host positions read here are those the batch deletes.
  ports::PackageLock held = store_->Lock({"dhcp", "skavel"});
  FloatGatewayState state;
  std::vector<DhcpTagSnapshot> tags;
  std::vector<DhcpHostSnapshot> hosts;
  // Read after locking, so the names and positions stay current until the locks are released on
  // return.
  store_->ReadState(ctx, state, tags, hosts);
  FloatGatewayWriteExecutionPlan plan{.FloatCommands = buildFloatGatewayWriteCommands(in), .CleanupPlan = {}};
  // Without clean-up, both deletion lists stay empty and only skavel lines run.
  if (shouldCleanupFloatGatewayDhcp(state, in)) plan.CleanupPlan = buildFloatGatewayDhcpCleanupPlan(tags, hosts);
  if (Status s = store_->ApplyPlan(ctx, plan); !s) return s;
  return apply_->Apply(ctx, {"skavel", "dhcp", "dnsmasq"});
}

}  // namespace tl::lancontrol
