// A DHCP write port for tests: each step does what its hook says when one is
// set, else the real step (the file steps on the directory given, dnsmasq's
// reload and check through the runner given: by default a FakeCommandRunner
// that answers every command with success), and every step is logged.
//
//   auto port = std::make_shared<tl::fakes::FakeDhcpWritePort>(runner, fast_checks);
//   port->on_reload = [](const Context&) { return tl::Status(tl::Fail("dnsmasq is not running")); };
//   ... module over port ...
//   EXPECT_THAT(port->Log(), ElementsAre("snapshot", "write", "reload", "restore"));
//
// Set the hooks before the module runs; the log may be read from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dhcp/dhcp_write_port.h"
#include "fakes/ports/fake_command_runner.h"

namespace tl::fakes {

class FakeDhcpWritePort final : public dhcp::DhcpWritePort {
 public:
  explicit FakeDhcpWritePort(std::shared_ptr<ports::CommandRunner> runner = std::make_shared<FakeCommandRunner>(),
                             dhcp::DnsmasqCheckOptions check = {})
      : real_(dhcp::NewSystemDhcpWritePort(std::move(runner), check)) {}

  std::function<Result<dhcp::DhcpSnapshot>(const std::string& dir)> on_snapshot;
  std::function<Status(const std::string& dir, const Change& change)> on_write;
  std::function<Status(const Context& ctx)> on_reload;
  std::function<Status(const Context& ctx, const std::string& dir, const dhcp::DhcpSnapshot& snap)> on_restore;

  // "snapshot", "write", "reload", "restore", in call order.
  std::vector<std::string> Log() const {
    std::lock_guard l(mu_);
    return log_;
  }

  Result<dhcp::DhcpSnapshot> Snapshot(const std::string& dir) override {
    Note("snapshot");
    return on_snapshot ? on_snapshot(dir) : real_->Snapshot(dir);
  }
  Status Write(const std::string& dir, const Change& change) override {
    Note("write");
    return on_write ? on_write(dir, change) : real_->Write(dir, change);
  }
  Status Reload(const Context& ctx) override {
    Note("reload");
    return on_reload ? on_reload(ctx) : real_->Reload(ctx);
  }
  Status Restore(const Context& ctx, const std::string& dir, const dhcp::DhcpSnapshot& snap) override {
    Note("restore");
    return on_restore ? on_restore(ctx, dir, snap) : real_->Restore(ctx, dir, snap);
  }

 private:
  void Note(const char* step) {
    std::lock_guard l(mu_);
    log_.push_back(step);
  }

  const std::shared_ptr<dhcp::DhcpWritePort> real_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace tl::fakes
