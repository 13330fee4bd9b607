// Stand-ins for the sampler's LAN prefixes and netlink connection; the clock
// and the inventory are the shared fakes.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_inventory.h"
#include "net/address.h"
#include "traffic/conntrack.h"
#include "traffic/lan_stats.h"
#include "common/temp_dir.h"
#include "fakes/core/fake_clock.h"
#include "fakes/devices/fake_inventory.h"

namespace tl::traffic::testing {

using namespace std::chrono_literals;

using tl::testing::FakeClock;
using tl::testing::FakeInventory;
using TempDir = tl::testing::TempDir;

// The parse result is dereferenced unchecked, so tests must pass valid address text.
inline net::IPAddress IP(const std::string& text) { return *net::ParseIPAddress(text); }

// Builds a flow from address texts with original and reply byte counts.
inline ConntrackFlow Flow(const std::string& src, const std::string& dst, uint64_t orig, uint64_t reply) {
  return ConntrackFlow{FlowAddress::From(IP(src)), FlowAddress::From(IP(dst)), orig, reply};
}

inline devices::IPPrefix Prefix(const std::string& addr, int bits) { return *devices::MakeIPPrefix(IP(addr), bits); }

// A netlink connection table under the test's control; counts dials and
// closes.
class FakeConntrack : public std::enable_shared_from_this<FakeConntrack> {
 public:
  // mu_ guards flows_ and on_dump_, which dumps on other connections read.
  void SetFlows(std::vector<ConntrackFlow> f) {
    std::lock_guard l(mu_);
    flows_ = std::move(f);
  }
  // Runs inside every dump (before its result), e.g. to hold a sample up.
  void OnDump(std::function<void()> fn) {
    std::lock_guard l(mu_);
    on_dump_ = std::move(fn);
  }
  // Flags and counters are atomics, so they are set and read without mu_.
  void FailDial(bool on) { dial_fails_ = on; }
  void FailDump(bool on) { dump_fails_ = on; }
  int dials() const { return dials_; }
  int open() const { return open_; }
  int dumps() const { return dumps_; }

  // The dialer holds a shared_ptr to this table, so the table must be owned by a shared_ptr and
  // lives as long as any dialer or connection. Each call counts a dial, then fails or opens a
  // Conn.
  ConntrackDialer Dialer() {
    auto self = shared_from_this();
    return [self]() -> Result<std::unique_ptr<ConntrackConn>> {
      ++self->dials_;
      if (self->dial_fails_) return Fail("open conntrack netlink socket: Operation not permitted");
      return std::make_unique<Conn>(self);
    };
  }

 private:
  class Conn : public ConntrackConn {
   public:
    // open_ counts live connections: it goes up here and down in the destructor, which lets tests
    // see closes.
    explicit Conn(std::shared_ptr<FakeConntrack> t) : t_(std::move(t)) { ++t_->open_; }
    ~Conn() override { --t_->open_; }
    // The hook is copied out under mu_ and run without it, so a hook may call SetFlows or OnDump.
    // A failing dump still counts as a dump.
    Result<std::span<const ConntrackFlow>> Dump() override {
      ++t_->dumps_;
      std::function<void()> hook;
      {
        std::lock_guard l(t_->mu_);
        hook = t_->on_dump_;
      }
      if (hook) hook();
      if (t_->dump_fails_) return Fail("dump conntrack table: No buffer space available");
      std::lock_guard l(t_->mu_);
      // Flows are copied into the connection, so the returned span stays valid until this
      // connection's next Dump, whatever SetFlows does meanwhile.
      copy_ = t_->flows_;
      return std::span<const ConntrackFlow>(copy_);
    }

   private:
    std::shared_ptr<FakeConntrack> t_;
    std::vector<ConntrackFlow> copy_;
  };

  std::mutex mu_;
  std::vector<ConntrackFlow> flows_;
  std::function<void()> on_dump_;
  std::atomic<bool> dial_fails_{false}, dump_fails_{false};
  std::atomic<int> dials_{0}, open_{0}, dumps_{0};
};

inline devices::DeviceInventoryItem Device(const std::string& id, std::vector<std::string> addresses) {
  devices::DeviceInventoryItem d;
  d.device_id = id;
  // An address containing a colon is family 6, otherwise 4; the last field is always false.
  for (auto& a : addresses) d.addresses.current.push_back({a.find(':') == std::string::npos ? 4 : 6, a, false});
  return d;
}

}  // namespace tl::traffic::testing
