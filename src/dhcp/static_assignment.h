// Static address assignments: one LAN device, by MAC, bound to a "host"
// section of package "dhcp" (fixed IPv4 address, host name, DHCP tag).
// The input rules, the write use case with its tag check, the write store
// (duplicate check, dnsmasq dry run, snapshot, write, reload check, restore)
// and the static device list. The device-policy and gateway-assignment
// services reuse the rules, the dry run and the use case.
//
//   dhcp::LanStaticAssignmentWriteService svc(store, validator);
//   Status s = svc.ApplyStaticAssignment(ctx, {.Action = "add", .AssignedMAC = "aa-bb-cc-00-11-22", .Hostname = "My-PC"});
//
// The store holds the "dhcp" lock from before its reload of the package until
// the reload check or the restore is done. The list reads without a lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/dhcp_config_store.h"
#include "dhcp/dhcp_records.h"
#include "dhcp/dhcp_rules.h"
#include "dhcp/dnsmasq_write.h"
#include "dhcp/lan_state.h"

namespace tl::ports {
class CommandRunner;
class UciWriter;
}  // namespace tl::ports

namespace tl::dhcp {

struct StaticAssignmentWriteInput {
  std::string Action;       // "add", "modify" or "delete"
  std::string AssignedMAC;  // normalised: upper case, six pairs joined by ":"
  std::string AssignedIP;   // dotted IPv4 or ""
  bool BindIP = false;
  std::string Hostname;  // lower-case label or ""
  std::string TagName;
  std::string TagTitle;
  bool MaterializeAutoTag = false;  // create the (empty) tag section first

  bool IsNoOpAdd() const {
    return Action == "add" && TagName.empty() && TagTitle.empty() && Hostname.empty() && AssignedIP.empty();
  }
};

// Trims, upper-cases the MAC (pairs by ":" or "-", or dotted groups of four),
// lower-cases the host name and checks the fields; "delete" keeps only the
// action and the MAC. The first failed rule's message.
// The title may be 128 bytes long; callers whose titles are display names of
// any script count characters instead (title_unit).
Result<StaticAssignmentWriteInput> normalizeStaticAssignmentInput(const StaticAssignmentWriteInput& in,
                                                                  LabelLength title_unit = LabelLength::kBytes);

// One existing host section: display name, MAC and IP as stored.
struct HostRecord {
  std::string SectionName;
  std::string MAC;
  std::string IP;
};
// Whether another device (its MAC differs in normal form) holds the
// requested IP; only for a non-delete with a bound IP.
bool HasDuplicateIPConflict(const std::vector<HostRecord>& records, const StaticAssignmentWriteInput& in);

// The dnsmasq dry run of the host line (nothing for delete).
Status preflightStaticAssignment(const Context& ctx, ports::CommandRunner& runner, const StaticAssignmentWriteInput& in);

// The host section a device's assignment is written to: "tessalune_" and
// the MAC in lower case without its ":" (AA:BB:CC:00:11:22 ->
// tessalune_aabbcc001122). The gateway assignments write the same section.
std::string staticHostSectionName(std::string_view mac);

// The write on a private tree of dir: removes every host of the device
// (whatever its section name or MAC spelling), then writes
// staticHostSectionName unless deleting; commits.
Status mutateStaticAssignmentConfigAt(const std::string& dir, const std::vector<HostRecord>& records,
                                      const StaticAssignmentWriteInput& in);

class StaticAssignmentTagValidator {
 public:
  virtual ~StaticAssignmentTagValidator() = default;
  virtual Result<StaticAssignmentWriteInput> NormalizeTag(const Context& ctx, const StaticAssignmentWriteInput& in) = 0;
};
// The tag must be among the LAN's tags (buildGlobalDhcpTags).
std::shared_ptr<StaticAssignmentTagValidator> NewStaticAssignmentTagValidator(
    std::shared_ptr<LanStatusReader> status, std::shared_ptr<DhcpConfigStore> store);

class StaticAssignmentWriteStore {
 public:
  virtual ~StaticAssignmentWriteStore() = default;
  // Takes the "dhcp" lock for the whole write.
  virtual Status ApplyStaticAssignment(const Context& ctx, const StaticAssignmentWriteInput& in) = 0;
  // The same write for a caller that already holds the "dhcp" lock (with
  // others it takes in the package order); never takes it.
  virtual Status ApplyStaticAssignmentLocked(const Context& ctx, const StaticAssignmentWriteInput& in) = 0;
};
struct StaticAssignmentStoreOptions {
  std::string config_dir;  // "": uci::ConfigDir() at each call
  DnsmasqCheckOptions check;
};
std::shared_ptr<StaticAssignmentWriteStore> NewStaticAssignmentWriteStore(std::shared_ptr<ports::UciWriter> uci,
                                                                         std::shared_ptr<ports::CommandRunner> runner,
                                                                         StaticAssignmentStoreOptions opts = {});

class LanStaticAssignmentWriteService {
 public:
  LanStaticAssignmentWriteService(std::shared_ptr<StaticAssignmentWriteStore> store,
                                  std::shared_ptr<StaticAssignmentTagValidator> tags)
      : store_(std::move(store)), tags_(std::move(tags)) {}
  Status ApplyStaticAssignment(const Context& ctx, const StaticAssignmentWriteInput& in);
  // The same for a caller that holds the "dhcp" lock already.
  Status ApplyStaticAssignmentLocked(const Context& ctx, const StaticAssignmentWriteInput& in);

 private:
  // The checks and tag resolution; an empty result means nothing to write.
  Result<std::optional<StaticAssignmentWriteInput>> Prepare(const Context& ctx, const StaticAssignmentWriteInput& req);

  const std::shared_ptr<StaticAssignmentWriteStore> store_;
  const std::shared_ptr<StaticAssignmentTagValidator> tags_;
};

// The "host" sections of "dhcp" that have a MAC, in tree order: MAC trimmed
// and upper-cased (separators as stored), "bindIP" when an "ip" is set, the
// tag's name, title and gateway when the tag is among the given ones (else
// the host's own "tag_title" when it names no tag).
class StaticAssignmentListReader {
 public:
  virtual ~StaticAssignmentListReader() = default;
  virtual Result<std::vector<LANStaticAssigned>> ReadStaticAssignments(
      const Context& ctx, const std::vector<LANCtrlDhcpTagInfo>& tags) = 0;
};
// Over the process-wide tree ("dhcp" force-reloaded on each read).
std::shared_ptr<StaticAssignmentListReader> NewDefaultStaticAssignmentListReader();

// The static device list: hosts with a MAC, their tag resolved among the
// LAN's tags.
class LanStaticDeviceListService {
 public:
  LanStaticDeviceListService(std::shared_ptr<LanStatusReader> status, std::shared_ptr<DhcpConfigStore> store)
      : status_(std::move(status)), store_(std::move(store)) {}
  Result<LANCtrlStaticAssignedResponse> GetListStaticDevices(const Context& ctx);

 private:
  const std::shared_ptr<LanStatusReader> status_;
  const std::shared_ptr<DhcpConfigStore> store_;
};

}  // namespace tl::dhcp
