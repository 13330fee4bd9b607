/*
 * Reads the LAN's DHCP settings and the floating gateway's settings from the process-wide UCI
 * tree, then combines them with the LAN's runtime status into DHCP tag lists. LoadLanState fills a
 * LanDhcpState. BuildAutoDhcpPlan derives the automatic tags from that state and a
 * LanStatusSnapshot. buildGlobalDhcpTags appends the floating gateway's tags and the configured
 * tag sections to the automatic ones, adding a configured section only under a name not yet
 * listed. Each tag name comes from ipToDhcpTag, and an address it gives no name for yields no tag.
 */
#include "dhcp/lan_state.h"

#include <algorithm>
#include <tuple>

#include "dhcp/dhcp_rules.h"
#include "net/interfaces.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

// The boolean words of the tag's "AutoCreated" flag; "yes" and "on" are not
// among them.
bool ParseAutoCreated(std::string_view v) {
  // The comparison is exact and case-sensitive, so a mixed form such as "tRUE" reads false.
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

// This is the first sort key of the plan. "default" comes first, "myself" and "parent" share the
// next rank, and every other title follows.
int dhcpTagTitleSortRank(std::string_view title) {
  if (title == "default") return 0;
  if (title == "myself" || title == "parent") return 1;
  return 2;
}

// Adds one automatic tag that hands out ip as both router (option 3) and DNS server (option 6).
// When ipToDhcpTag gives no name, nothing is added, so a plan can hold fewer tags than its branch
// asks for.
void appendDhcpTag(std::vector<DhcpTagRecord>& plan, std::string title, const std::string& ip) {
  std::string name = ipToDhcpTag(ip);
  if (name.empty()) return;
  plan.push_back({.TagName = std::move(name),
                  .TagTitle = std::move(title),
                  .AutoCreated = true,
                  .Gateway = ip,
                  .DhcpOption = {"3," + ip, "6," + ip},
                  .TargetID = "",
                  .TargetKind = ""});
}

// TargetID and TargetKind are not carried into the model. dhcpOption is left at its default,
// rather than set from an empty list, when the record has no options.
LANCtrlDhcpTagInfo ToModel(const DhcpTagRecord& t) {
  LANCtrlDhcpTagInfo out;
  out.autoCreated = t.AutoCreated;
  if (!t.DhcpOption.empty()) out.dhcpOption = t.DhcpOption;
  out.gateway = t.Gateway;
  out.tagName = t.TagName;
  out.tagTitle = t.TagTitle;
  return out;
}

// Uses the same option-3/option-6 pair as appendDhcpTag. It is built directly in model form
// because these tags never enter the plan.
LANCtrlDhcpTagInfo FloatingTag(std::string name, std::string title, const std::string& ip) {
  LANCtrlDhcpTagInfo out;
  out.autoCreated = true;
  out.dhcpOption = std::vector<std::string>{"3," + ip, "6," + ip};
  out.gateway = ip;
  out.tagName = std::move(name);
  out.tagTitle = std::move(title);
  return out;
}

// A linear scan; buildGlobalDhcpTags uses it to keep later entries from reusing a listed name.
bool HasTag(const std::vector<LANCtrlDhcpTagInfo>& tags, std::string_view name) {
  return std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return t.tagName == name; });
}

class UbusLanStatusReader final : public LanStatusReader {
 public:
  // Only the three status fields are copied. A ubus failure is passed on as it stands.
  Result<LanStatusSnapshot> ReadLanStatus(const Context& ctx) override {
    Result<net::ubusLanStatus> st = net::ubusGetLanStatus(ctx);
    if (!st) return Fail(st.error());
    return LanStatusSnapshot{.LanAddr = st->lanAddr, .Nexthop = st->nexthop, .IsDefaultGateway = st->isDefaultGateway};
  }
};

}  // namespace

// The results of both loads are ignored, so the state is read from whatever the tree holds
// afterwards.
LanDhcpState LoadLanState() {
  (void)uci::LoadConfig("dhcp", true);
  (void)uci::LoadConfig("skavel", true);
  LanDhcpState st;
  st.DhcpOptions = uci::Get("dhcp", "lan", "dhcp_option").first;
  st.DhcpIgnore = !dhcpIPv4ServingEnabled(uci::GetLast("dhcp", "lan", "ignore").first,
                                          uci::GetLast("dhcp", "lan", "dhcpv4").first);
  // Skavel stays empty unless "enabled" exists and is exactly "1".
  auto [enabled, has_enabled] = uci::GetLast("skavel", "main", "enabled");
  if (has_enabled && enabled == "1") {
    std::string set_ip = uci::GetLast("skavel", "main", "set_ip").first;
    st.Skavel = SkavelSnapshot{.Enabled = true,
                               .SetIP = set_ip.substr(0, set_ip.find('/')),
                               .CheckIP = uci::GetLast("skavel", "main", "check_ip").first};
  }
  for (const std::string& name : uci::GetSections("dhcp", "tag").first) {
    DhcpTagRecord t;
    t.TagName = name;
    t.TagTitle = uci::GetLast("dhcp", name, "tag_title").first;
    t.TargetID = uci::GetLast("dhcp", name, "tessalune_target_id").first;
    t.TargetKind = uci::GetLast("dhcp", name, "tessalune_target_kind").first;
    t.DhcpOption = uci::Get("dhcp", name, "dhcp_option").first;
    // Sorting gives every record its options in byte order, whatever order the file stores them
    // in. The gateway chosen below follows that sorted order.
    std::sort(t.DhcpOption.begin(), t.DhcpOption.end());
    t.AutoCreated = ParseAutoCreated(uci::GetLast("dhcp", name, "AutoCreated").first);
    for (const std::string& opt : t.DhcpOption) {
      std::string code, value;
      if (splitDhcpOption(opt, code, value) && code == "3") t.Gateway = value;
    }
    st.Tags.push_back(std::move(t));
  }
  return st;
}

std::string detectDhcpGateway(std::string_view lan_addr, const std::vector<std::string>& options) {
  for (const std::string& opt : options) {
    std::string code, value;
    if (splitDhcpOption(opt, code, value) && code == "3" && value != lan_addr) return value;
  }
  return "";
}

AutoDhcpPlan BuildAutoDhcpPlan(const LanStatusSnapshot& status, const LanDhcpState* state) {
  AutoDhcpPlan plan;
  if (state == nullptr) return plan;
  plan.dhcpGateway = detectDhcpGateway(status.LanAddr, state->DhcpOptions);
  plan.dhcpEnabled = !state->DhcpIgnore;
  // When the router serves no leases, the plan reports no DHCP gateway even if options name one.
  if (state->DhcpIgnore) plan.dhcpGateway.clear();
  // When the router does not serve, or is not the LAN's default gateway, the only tag is
  // "default", routed through this router's own address.
  if (state->DhcpIgnore || !status.IsDefaultGateway) {
    appendDhcpTag(plan.tags, "default", status.LanAddr);
  } else if (!plan.dhcpGateway.empty()) {
    appendDhcpTag(plan.tags, "default", plan.dhcpGateway);
    appendDhcpTag(plan.tags, "myself", status.LanAddr);
  } else {
    appendDhcpTag(plan.tags, "default", status.LanAddr);
    appendDhcpTag(plan.tags, "parent", status.Nexthop);
  }
  // A stable sort on rank, then name, title and gateway. For example, "default" always precedes
  // "myself" or "parent", whatever the tag names are.
  std::stable_sort(plan.tags.begin(), plan.tags.end(), [](const DhcpTagRecord& a, const DhcpTagRecord& b) {
    return std::make_tuple(dhcpTagTitleSortRank(a.TagTitle), std::cref(a.TagName), std::cref(a.TagTitle),
                           std::cref(a.Gateway)) < std::make_tuple(dhcpTagTitleSortRank(b.TagTitle),
                                                                   std::cref(b.TagName), std::cref(b.TagTitle),
                                                                   std::cref(b.Gateway));
  });
  return plan;
}

GlobalDhcpTags buildGlobalDhcpTags(const LanStatusSnapshot& status, const LanDhcpState& state) {
  AutoDhcpPlan plan = BuildAutoDhcpPlan(status, &state);
  GlobalDhcpTags out;
  for (const DhcpTagRecord& t : plan.tags) out.tags.push_back(ToModel(t));
  // The set address gets a "skavel" tag only when its name is unused. The check address gets a
  // "bypass" tag whenever it has a name, so a name can appear twice.
  if (state.Skavel && state.Skavel->Enabled) {
    std::string set_name = ipToDhcpTag(state.Skavel->SetIP);
    if (!set_name.empty() && !HasTag(out.tags, set_name)) {
      out.tags.push_back(FloatingTag(set_name, "skavel", state.Skavel->SetIP));
    }
    // The watched address gets its tag even when that name is listed.
    std::string check_name = ipToDhcpTag(state.Skavel->CheckIP);
    if (!check_name.empty()) out.tags.push_back(FloatingTag(check_name, "bypass", state.Skavel->CheckIP));
  }
  // A configured section that shares a name with an automatic or floating tag is not listed; the
  // earlier entry stands for it.
  for (const DhcpTagRecord& t : state.Tags) {
    if (!HasTag(out.tags, t.TagName)) out.tags.push_back(ToModel(t));
  }
  // dhcpGateway is the plan's value, so it is already cleared when DHCP is ignored.
  out.dhcpGateway = plan.dhcpGateway;
  out.dhcpIgnore = state.DhcpIgnore;
  return out;
}

std::shared_ptr<LanStatusReader> NewLanStatusReader() { return std::make_shared<UbusLanStatusReader>(); }

}  // namespace tl::dhcp
