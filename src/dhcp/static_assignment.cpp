/*
 * Validates, writes and lists static DHCP host assignments in package "dhcp".
 * LanStaticAssignmentWriteService::Prepare normalizes a request, resolves its route tag through
 * the tag validator against buildGlobalDhcpTags, and normalizes the result again. The write store
 * then holds the package lock and reloads the package, refuses a bound address another device
 * holds, and has dnsmasq test the dhcp-host line. It snapshots the files, rewrites the device's
 * host sections in a private tree and reloads dnsmasq, restoring the snapshot when the write or
 * the reload fails. The list side maps each host section to its tag's gateway and title.
 */
#include "dhcp/static_assignment.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/patterns.h"
#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "net/address.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

// A device's identity for comparisons: the inventory's normal form, or the
// upper-cased text when that form does not read it.
std::string MACKey(std::string_view mac) {
  std::string n = net::NormalizeInventoryMAC(mac);
  // The fallback makes two texts the normal form cannot read still compare equal when they differ
  // only in case or surrounding spaces.
  return n.empty() ? AsciiUpper(TrimSpace(mac)) : n;
}

// Reads the process-wide tree, so it must follow a reload. Sections without a mac are skipped, so
// they take part in neither the duplicate check nor same-device removal.
std::vector<HostRecord> buildStaticAssignmentHostRecords() {
  std::vector<HostRecord> out;
  for (const std::string& name : uci::GetSections("dhcp", "host").first) {
    std::string mac = uci::GetLast("dhcp", name, "mac").first;
    if (mac.empty()) continue;
    out.push_back({name, std::move(mac), uci::GetLast("dhcp", name, "ip").first});
  }
  return out;
}

class DefaultTagValidator final : public StaticAssignmentTagValidator {
 public:
  DefaultTagValidator(std::shared_ptr<LanStatusReader> status, std::shared_ptr<DhcpConfigStore> store)
      : status_(std::move(status)), store_(std::move(store)) {}

  Result<StaticAssignmentWriteInput> NormalizeTag(const Context& ctx, const StaticAssignmentWriteInput& in) override {
    // An empty tag passes through without reading status or configuration.
    if (in.TagName.empty()) return in;
    Result<LanStatusSnapshot> st = status_->ReadLanStatus(ctx);
    if (!st) return Fail(st.error());
    LanDhcpState state = store_->LoadLanState(ctx);
    // The tag must exist in the full list as built now, including automatic and floating tags.
    GlobalDhcpTags all = buildGlobalDhcpTags(*st, state);
    auto it = std::find_if(all.tags.begin(), all.tags.end(), [&](const auto& t) { return t.tagName == in.TagName; });
    if (it == all.tags.end()) return Fail("dhcp tag not found");
    StaticAssignmentWriteInput out = in;
    // The default route writes no "tag" option. Only tag_title "default" is stored, which the list
    // reader shows for tagless hosts.
    if (it->tagTitle == "default") {
      // The device then follows the LAN's default gateway.
      out.TagName.clear();
      out.TagTitle = "default";
      return out;
    }
    out.TagTitle = it->tagTitle;
    // Flags the write to add a "tag" section of this name before the host refers to it, since an
    // automatic tag exists only in the derived list.
    if (it->autoCreated) out.MaterializeAutoTag = true;
    return out;
  }

 private:
  const std::shared_ptr<LanStatusReader> status_;
  const std::shared_ptr<DhcpConfigStore> store_;
};

class DefaultWriteStore final : public StaticAssignmentWriteStore {
 public:
  DefaultWriteStore(std::shared_ptr<ports::UciWriter> uci, std::shared_ptr<ports::CommandRunner> runner,
                    StaticAssignmentStoreOptions opts)
      : uci_(std::move(uci)), runner_(std::move(runner)), opts_(std::move(opts)) {}

  Status ApplyStaticAssignment(const Context& ctx, const StaticAssignmentWriteInput& in) override {
    // Taken before the reload: the duplicate check, the snapshot and the
    // private tree all see the same file.
    ports::PackageLock held = uci_->Lock("dhcp");
    return ApplyStaticAssignmentLocked(ctx, in);
  }

  // The caller must already hold the "dhcp" lock. The order is reload, duplicate check, preflight,
  // snapshot, write, then reload dnsmasq. Failures before the snapshot return without touching the
  // files; later ones roll back to it.
  Status ApplyStaticAssignmentLocked(const Context& ctx, const StaticAssignmentWriteInput& in) override {
    // An empty config_dir means the system directory. The snapshot, the private tree and the
    // rollback all use this same directory.
    const std::string dir = opts_.config_dir.empty() ? uci::ConfigDir() : opts_.config_dir;
    if (Status s = uci::LoadConfig("dhcp", true); !s) return Fail(Error::Wrap("load DHCP configuration", s.error()));
    std::vector<HostRecord> records = buildStaticAssignmentHostRecords();
    // Checked against the freshly reloaded records, so a section written by another writer before
    // the lock was taken is seen.
    if (HasDuplicateIPConflict(records, in)) return Fail("ip is already in use");
    if (Status s = preflightStaticAssignment(ctx, *runner_, in); !s) {
      return Fail(Error::Wrap("dnsmasq preflight failed", s.error()));
    }
    Result<DhcpSnapshot> snap = snapshotDhcpConfig(dir);
    if (!snap) return Fail(Error::Wrap("snapshot DHCP configuration", snap.error()));
    if (Status s = mutateStaticAssignmentConfigAt(dir, records, in); !s) {
      // rollbackDhcpConfig receives the wrapped cause and returns the error that is reported.
      return Fail(rollbackDhcpConfig(ctx, *runner_, dir, *snap, Error::Wrap("write DHCP configuration", s.error()),
                                     opts_.check));
    }
    if (Status s = reloadAndVerifyDnsmasq(ctx, *runner_, opts_.check); !s) {
      return Fail(
          rollbackDhcpConfig(ctx, *runner_, dir, *snap, Error::Wrap("reload dnsmasq", s.error()), opts_.check));
    }
    return Ok();
  }

 private:
  const std::shared_ptr<ports::UciWriter> uci_;
  const std::shared_ptr<ports::CommandRunner> runner_;
  const StaticAssignmentStoreOptions opts_;
};

}  // namespace

Result<StaticAssignmentWriteInput> normalizeStaticAssignmentInput(const StaticAssignmentWriteInput& raw,
                                                                  LabelLength title_unit) {
  // The result starts empty, so only the fields copied below carry over.
  StaticAssignmentWriteInput in;
  in.Action = std::string(TrimSpace(raw.Action));
  // The MAC is upper-cased and trimmed before parsing. A text that does not parse gives an empty
  // result and is refused.
  in.AssignedMAC = net::ParseHardwareMAC(AsciiUpper(TrimSpace(raw.AssignedMAC)));
  if (in.AssignedMAC.empty()) return Fail("a valid MAC address is required");
  // Deleting needs only the MAC; every other field is dropped.
  if (in.Action == "delete") return in;
  in.AssignedIP = std::string(TrimSpace(raw.AssignedIP));
  in.BindIP = raw.BindIP;
  // The hostname is lower-cased before the label check.
  in.Hostname = AsciiLower(TrimSpace(raw.Hostname));
  in.TagName = std::string(TrimSpace(raw.TagName));
  in.TagTitle = std::string(TrimSpace(raw.TagTitle));
  in.MaterializeAutoTag = raw.MaterializeAutoTag;
  if (!in.Hostname.empty() && !MatchesPattern(Pattern::kHostName, in.Hostname)) {
    return Fail("DHCP hostname must be a 1-63 character ASCII label using only letters, numbers, and interior hyphens");
  }
  if (!in.AssignedIP.empty() && !plainIPv4(in.AssignedIP)) return Fail("a valid IPv4 address is required");
  // Binding needs an address. An address without binding is kept, but it is not written as "ip".
  if (in.BindIP && in.AssignedIP.empty()) return Fail("an IPv4 address is required when MAC binding is enabled");
  if (!in.TagName.empty() && !MatchesPattern(Pattern::kIdentifier, in.TagName)) {
    return Fail("invalid DHCP route identifier");
  }
  // A title that would not read back from the file is refused as unsafe.
  if (!validSafeLabel(in.TagTitle, 128, title_unit) || !valueReadsBack(in.TagTitle)) return Fail("invalid DHCP route title");
  return in;
}

// For example, "AA:BB:CC:DD:EE:FF" gives "tessalune_aabbccddeeff", one fixed section name per
// device.
std::string staticHostSectionName(std::string_view mac) {
  std::string name = "tessalune_";
  for (char c : AsciiLower(mac)) {
    if (c != ':') name += c;
  }
  return name;
}

bool HasDuplicateIPConflict(const std::vector<HostRecord>& records, const StaticAssignmentWriteInput& in) {
  // Only a bound address can conflict; deletes and unbound adds always pass.
  if (in.Action == "delete" || !in.BindIP || in.AssignedIP.empty()) return false;
  const std::string self = MACKey(in.AssignedMAC);
  return std::any_of(records.begin(), records.end(), [&](const HostRecord& r) {
    return !r.MAC.empty() && MACKey(r.MAC) != self && r.IP == in.AssignedIP;
  });
}

Status preflightStaticAssignment(const Context& ctx, ports::CommandRunner& runner, const StaticAssignmentWriteInput& in) {
  if (in.Action == "delete") return Ok();
  std::string fields = in.AssignedMAC;
  if (!in.TagName.empty()) fields += ",set:" + in.TagName;
  if (!in.Hostname.empty()) fields += "," + in.Hostname;
  if (in.BindIP && !in.AssignedIP.empty()) fields += "," + in.AssignedIP;
  // The test configuration is fed on standard input. "port=0" turns off dnsmasq's DNS side, so
  // only the dhcp-host line is tested.
  ports::CommandResult r = runner.RunCombined(ctx, {"dnsmasq", "--test", "--conf-file=-"},
                                              {.input = "port=0\ndhcp-host=" + fields + "\n"});
  // The error carries dnsmasq's trimmed output together with the run's status error.
  if (!r.status) return Fail(Error::Wrap(TrimSpace(r.out), r.status.error()));
  return Ok();
}

// Every host section of the device is removed, then a single section under the device's fixed name
// is written. Editing and deleting therefore both collapse stray duplicates.
Status mutateStaticAssignmentConfigAt(const std::string& dir, const std::vector<HostRecord>& records,
                                      const StaticAssignmentWriteInput& in) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig("dhcp", true); !s) return s;
  const std::string self = MACKey(in.AssignedMAC);
  std::vector<std::string> same_device;
  for (const HostRecord& r : records) {
    if (MACKey(r.MAC) == self) same_device.push_back(r.SectionName);
  }
  // Resolved together: removing one never shifts the "@host[N]" of another.
  if (Result<size_t> n = tree->DelSectionsResolved("dhcp", same_device); !n) return Fail(n.error());
  if (in.Action != "delete") {
    // Adds the tag section that NormalizeTag asked for, named after the tag itself.
    if (in.MaterializeAutoTag && !in.TagName.empty()) {
      if (Status s = tree->AddSection("dhcp", in.TagName, "tag"); !s) return s;
    }
    const std::string section = staticHostSectionName(in.AssignedMAC);
    // Records skip sections without a mac, so a section of this name could survive the first
    // removal. Deleting it by name lets AddSection start clean.
    if (Result<size_t> n = tree->DelSectionsResolved("dhcp", {section}); !n) return Fail(n.error());
    if (Status s = tree->AddSection("dhcp", section, "host"); !s) return s;
    // Empty values are skipped, so unset fields leave no option. "ip" is written only when bound,
    // and "tag_title" is written even without a tag.
    const std::vector<std::pair<const char*, std::string>> options = {
        {"enabled", "1"},         {"mac", in.AssignedMAC}, {"tag", in.TagName},
        {"tag_title", in.TagTitle}, {"name", in.Hostname}, {"ip", in.BindIP ? in.AssignedIP : ""},
    };
    for (const auto& [name, value] : options) {
      if (value.empty()) continue;
      if (!tree->SetType("dhcp", section, name, uci::OptionType::kOption, {value})) {
        return Fail(std::string("set DHCP host option ") + name);
      }
    }
  }
  // The private tree's changes are written by this one Commit at the end.
  return tree->Commit();
}

std::shared_ptr<StaticAssignmentTagValidator> NewStaticAssignmentTagValidator(std::shared_ptr<LanStatusReader> status,
                                                                              std::shared_ptr<DhcpConfigStore> store) {
  return std::make_shared<DefaultTagValidator>(std::move(status), std::move(store));
}

std::shared_ptr<StaticAssignmentWriteStore> NewStaticAssignmentWriteStore(std::shared_ptr<ports::UciWriter> uci,
                                                                         std::shared_ptr<ports::CommandRunner> runner,
                                                                         StaticAssignmentStoreOptions opts) {
  return std::make_shared<DefaultWriteStore>(std::move(uci), std::move(runner), std::move(opts));
}

Result<std::optional<StaticAssignmentWriteInput>> LanStaticAssignmentWriteService::Prepare(
    const Context& ctx, const StaticAssignmentWriteInput& req) {
  // The raw MAC is checked first, so a missing MAC gets its own message before normalization runs.
  if (TrimSpace(req.AssignedMAC).empty()) return Fail("mac address is required");
  // The action is compared before trimming, so " add" is refused.
  if (req.Action != "add" && req.Action != "delete" && req.Action != "modify") return Fail("invalid action");
  Result<StaticAssignmentWriteInput> in = normalizeStaticAssignmentInput(req);
  if (!in) return Fail(in.error());
  // "modify" becomes "add" because the write replaces all of a device's sections either way.
  if (in->Action == "modify") in->Action = "add";
  // Only a request of "add" can be a no-op. It yields an empty optional, and nothing is written.
  if (req.Action == "add" && in->IsNoOpAdd()) return std::optional<StaticAssignmentWriteInput>();
  Result<StaticAssignmentWriteInput> tagged = tags_->NormalizeTag(ctx, *in);
  if (!tagged) return Fail(tagged.error());
  // The validator can clear the name or set the title, so its result is validated again before it
  // is written.
  Result<StaticAssignmentWriteInput> again = normalizeStaticAssignmentInput(*tagged);
  if (!again) return Fail(again.error());
  return std::optional<StaticAssignmentWriteInput>(std::move(*again));
}

Status LanStaticAssignmentWriteService::ApplyStaticAssignment(const Context& ctx,
                                                              const StaticAssignmentWriteInput& req) {
  Result<std::optional<StaticAssignmentWriteInput>> in = Prepare(ctx, req);
  if (!in) return Fail(in.error());
  // An empty optional means there is nothing to write, and it succeeds without touching the store.
  return *in ? store_->ApplyStaticAssignment(ctx, **in) : Ok();
}

Status LanStaticAssignmentWriteService::ApplyStaticAssignmentLocked(const Context& ctx,
                                                                    const StaticAssignmentWriteInput& req) {
  Result<std::optional<StaticAssignmentWriteInput>> in = Prepare(ctx, req);
  if (!in) return Fail(in.error());
  return *in ? store_->ApplyStaticAssignmentLocked(ctx, **in) : Ok();
}

namespace {

class DefaultStaticAssignmentListReader final : public StaticAssignmentListReader {
 public:
  Result<std::vector<LANStaticAssigned>> ReadStaticAssignments(
      const Context&, const std::vector<LANCtrlDhcpTagInfo>& tags) override {
    // When a name appears twice in tags, the later entry wins in the index.
    std::map<std::string, const LANCtrlDhcpTagInfo*> index;
    for (const auto& t : tags) {
      if (!t.tagName.empty()) index[t.tagName] = &t;
    }
    (void)uci::LoadConfig("dhcp", true);
    std::vector<LANStaticAssigned> items;
    for (const std::string& name : uci::GetSections("dhcp", "host").first) {
      std::string mac(TrimSpace(uci::GetLast("dhcp", name, "mac").first));
      if (mac.empty()) continue;
      LANStaticAssigned item;
      // Upper-cased for display only; the MAC is not parsed here.
      item.assignedMac = AsciiUpper(mac);
      auto [ip, has_ip] = uci::GetLast("dhcp", name, "ip");
      item.assignedIP = ip;
      // Counted as bound only when "ip" exists and is not empty.
      item.bindIP = has_ip && !ip.empty();
      item.hostname = uci::GetLast("dhcp", name, "name").first;
      std::string tag = uci::GetLast("dhcp", name, "tag").first;
      if (!tag.empty()) {
        // A tag missing from the list leaves gateway, name and title empty, though the section
        // keeps its tag.
        if (auto it = index.find(tag); it != index.end()) {
          item.dhcpGateway = it->second->gateway;
          item.tagName = it->second->tagName;
          item.tagTitle = it->second->tagTitle;
        }
      } else {
        // Without a tag, the stored title is shown; for example, "default" for hosts that follow
        // the default gateway.
        item.tagTitle = uci::GetLast("dhcp", name, "tag_title").first;
      }
      items.push_back(std::move(item));
    }
    return items;
  }
};

}  // namespace

std::shared_ptr<StaticAssignmentListReader> NewDefaultStaticAssignmentListReader() {
  return std::make_shared<DefaultStaticAssignmentListReader>();
}

Result<LANCtrlStaticAssignedResponse> LanStaticDeviceListService::GetListStaticDevices(const Context& ctx) {
  // Status is read first, and a failure returns before any configuration is read.
  Result<LanStatusSnapshot> st = status_->ReadLanStatus(ctx);
  if (!st) return Fail(st.error());
  std::vector<LANCtrlDhcpTagInfo> tags = buildGlobalDhcpTags(*st, store_->LoadLanState(ctx)).tags;
  // The default list reader is used directly here rather than an injected one.
  Result<std::vector<LANStaticAssigned>> items = DefaultStaticAssignmentListReader().ReadStaticAssignments(ctx, tags);
  if (!items) return Fail(items.error());
  LANCtrlStaticAssignedResponse reply;
  reply.result = std::move(*items);
  return reply;
}

}  // namespace tl::dhcp
