/*
 * Turns a gateway or tag request into command lines and runs them under the "dhcp" package lock.
 * The gateway path builds shell lines from the request and the LAN status, runs them in one runner
 * batch, then commits and applies "dhcp". The tag path first reads the host sections, builds uci
 * batch lines from them, runs those through the UciWriter and commits "dhcp" and "dnsmasq". The
 * two builders work only on their arguments and return the lines. The store class holds the two
 * shared ports and fixes the order: lock, read, batch, commit.
 */
#include "dhcp/dhcp_config_store.h"

#include "core/patterns.h"
#include "dhcp/dhcp_rules.h"
#include "exec/shell.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

// Actions compare exactly, so "Add" or " add" matches none of the three, and buildDhcpTagCommands
// then returns no lines.
bool IsDelete(const std::string& a) { return a == "delete"; }
bool IsModify(const std::string& a) { return a == "modify"; }
bool IsAdd(const std::string& a) { return a == "add"; }

// The host sections of package "dhcp" as the default tree holds them after a
// forced reload. A name that is not a plain word is addressed by its position
// ("@host[N]"), so no stored name can change what a batch line does.
std::vector<dhcpHostTagBinding> LoadHostBindings() {
  (void)uci::LoadConfig("dhcp", true);
  std::vector<dhcpHostTagBinding> out;
  // Names come in file order and i is the section's position, so "@host[i]" addresses the same
  // section as the name it replaces.
  std::vector<std::string> names = uci::GetSections("dhcp", "host").first;
  for (size_t i = 0; i < names.size(); ++i) {
    // When a section repeats the option, only the last "tag" value counts.
    std::string tag = uci::GetLast("dhcp", names[i], "tag").first;
    std::string name = names[i];
    // Names already in "@" form and plain identifiers are kept; any other name, such as the fourth
    // section's "my host", becomes "@host[3]".
    if (!name.starts_with("@") && !MatchesPattern(Pattern::kIdentifier, name)) {
      name = "@host[" + std::to_string(i) + "]";
    }
    out.push_back({std::move(name), std::move(tag)});
  }
  return out;
}

class DefaultDhcpConfigStore final : public DhcpConfigStore {
 public:
  DefaultDhcpConfigStore(std::shared_ptr<ports::UciWriter> uci, std::shared_ptr<ports::CommandRunner> runner)
      : uci_(std::move(uci)), runner_(std::move(runner)) {}

  Status ApplyGatewayConfig(const Context& ctx, const DhcpGatewayInput& in, const LanStatusSnapshot& status) override {
    // The lines are built before the lock is taken, so a bad gateway fails with kInvalidGateway
    // without locking or running anything.
    Result<std::vector<std::string>> lines = buildDhcpGatewayCommands(in.DhcpEnabled, in.DhcpGateway, status);
    if (!lines) return Fail(lines.error());
    // The lock lives until return, so it covers both the batch and the commit.
    ports::PackageLock held = uci_->Lock("dhcp");
    ports::CommandResult r = runner_->Batch(ctx, *lines);
    // A failed batch returns before CommitAndApply, so no commit follows it.
    if (!r.status) return r.status;
    return uci_->CommitAndApply(ctx, {"dhcp"});
  }

  Status ApplyTagConfig(const Context& ctx, const DhcpTagConfigInput& in) override {
    // The positions resolved here are those of the file the batch changes.
    ports::PackageLock held = uci_->Lock("dhcp");
    std::vector<std::string> lines = buildDhcpTagCommands(in, LoadHostBindings());
    // These are uci batch lines without the "uci " prefix, unlike the shell lines of the gateway
    // path, which go through the runner.
    if (Status s = uci_->Batch(ctx, lines); !s) return s;
    return uci_->CommitAndApply(ctx, {"dhcp", "dnsmasq"});
  }

  LanDhcpState LoadLanState(const Context&) override { return dhcp::LoadLanState(); }

 private:
  const std::shared_ptr<ports::UciWriter> uci_;
  const std::shared_ptr<ports::CommandRunner> runner_;
};

}  // namespace

Result<std::vector<std::string>> buildDhcpGatewayCommands(bool dhcp_enabled, const std::string& dhcp_gateway,
                                                          const LanStatusSnapshot& status) {
  const std::string gateway = dhcp_gateway.empty() ? status.LanAddr : dhcp_gateway;
  // The check runs even when DHCP is being disabled, so a bad gateway also blocks a disable.
  if (!gateway.empty() && !plainIPv4(gateway)) return Fail(std::string(kInvalidGateway));
  if (!dhcp_enabled) return std::vector<std::string>{"uci del dhcp.lan.dhcp_option", "uci set dhcp.lan.ignore=1"};
  // "uci commit dhcp" comes before the add_list lines; those are committed by the store's later
  // CommitAndApply.
  std::vector<std::string> lines = {"uci del dhcp.lan.ignore", "uci del dhcp.lan.dhcp_option", "uci commit dhcp"};
  if (!gateway.empty() && gateway != status.LanAddr) {
    lines.push_back("uci add_list dhcp.lan.dhcp_option=" + exec::ShellQuote("3," + gateway));
    lines.push_back("uci add_list dhcp.lan.dhcp_option=" + exec::ShellQuote("6," + gateway));
  }
  return lines;
}

std::vector<std::string> buildDhcpTagCommands(const DhcpTagConfigInput& in,
                                              const std::vector<dhcpHostTagBinding>& bindings) {
  std::vector<std::string> lines;
  const std::string tag = "dhcp." + in.TagName;
  // Modify deletes the whole section and then recreates it, so no option of the old section
  // survives.
  if (IsModify(in.Action) || IsDelete(in.Action)) lines.push_back("del " + tag);
  if (IsAdd(in.Action) || IsModify(in.Action)) {
    lines.push_back("set " + tag + "=tag");
    lines.push_back("set " + tag + ".tag_title=" + exec::ShellQuote(in.TagTitle));
    for (const std::string& opt : in.DhcpOption) lines.push_back("add_list " + tag + ".dhcp_option=" + exec::ShellQuote(opt));
  }
  if (IsModify(in.Action) || IsDelete(in.Action)) {
    // Bindings come in file order; deleting from the back keeps every
    // "@host[N]" of the earlier ones valid.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      // For bindings [a:guest, @host[1]:guest, b:lan] and tag "guest", this gives "del
      // dhcp.@host[1]" and then "del dhcp.a". An add keeps every bound host.
      if (it->TagName == in.TagName) lines.push_back("del dhcp." + it->SectionName);
    }
  }
  return lines;
}

std::shared_ptr<DhcpConfigStore> NewDhcpConfigStore(std::shared_ptr<ports::UciWriter> uci,
                                                    std::shared_ptr<ports::CommandRunner> runner) {
  return std::make_shared<DefaultDhcpConfigStore>(std::move(uci), std::move(runner));
}

}  // namespace tl::dhcp
