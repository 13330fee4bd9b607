// The default DHCP write port: the dnsmasq write rule on the files of the
// directory given, its commands through one runner.
#include "dhcp/dhcp_write_port.h"
#include "ports/command_runner.h"

namespace tl::dhcp {
namespace {

class SystemDhcpWritePort final : public DhcpWritePort {
 public:
  SystemDhcpWritePort(std::shared_ptr<ports::CommandRunner> runner, DnsmasqCheckOptions check)
      : runner_(std::move(runner)), check_(check) {}

  Result<DhcpSnapshot> Snapshot(const std::string& dir) override { return snapshotDhcpConfig(dir); }
  Status Write(const std::string& dir, const Change& change) override { return change(dir); }
  Status Reload(const Context& ctx) override { return reloadAndVerifyDnsmasq(ctx, *runner_, check_); }
  Status Restore(const Context& ctx, const std::string& dir, const DhcpSnapshot& snap) override {
    return restoreDhcpConfig(ctx, *runner_, dir, snap, check_);
  }

 private:
  const std::shared_ptr<ports::CommandRunner> runner_;
  const DnsmasqCheckOptions check_;
};

}  // namespace

std::shared_ptr<DhcpWritePort> NewSystemDhcpWritePort(std::shared_ptr<ports::CommandRunner> runner,
                                                      DnsmasqCheckOptions check) {
  return std::make_shared<SystemDhcpWritePort>(std::move(runner), check);
}

}  // namespace tl::dhcp
