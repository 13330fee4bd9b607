// The operations on the "dhns" namespace and the LAN DHCP probe that the
// recovery worker combines. Until the namespace lifecycle is built here the
// service runs the recording port: every call is logged and kept (the last
// 64), nothing touches a namespace, and the answers are false.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "dhns/net_sections.h"
#include "dhns/static_records.h"
#include "logger/logger.h"

namespace tl::dhns {

class NamespacePort {
 public:
  virtual ~NamespacePort() = default;
  // Who hears that the probe got no lease in time (the recovery
  // controller's sentIfaceEvent); empty: nobody. Set before the first
  // StartUdhcpc and cleared before the hearer goes.
  virtual void SetIfaceEventSink(std::function<void()>) {}
  // Starts the probe on the LAN device unless it runs.
  virtual void StartUdhcpc(const Context& ctx, const std::string& device) = 0;
  // Stops the probe and forgets the last lease.
  virtual void StopUdhcpc(const Context& ctx) = 0;
  // Makes sure the namespace client runs and answers; true when it does.
  virtual bool StartDhns(const Context& ctx) = 0;
  // Gives the namespace a rescue address beside the LAN's network.
  virtual void SetupStaticIPInOtherNS(const Context& ctx, const Ipv4Net& lan) = 0;
  // Hands the namespace client an address; true when it answered "OK".
  virtual bool DhnsSetupNetwork(const Context& ctx, const DhnsStatic& address) = 0;
  // Stops the namespace client and flushes its addresses.
  virtual void StopDhnsClient(const Context& ctx) = 0;
};

class RecordingNamespacePort final : public NamespacePort {
 public:
  static constexpr size_t kKept = 64;
  // log: where each call is written as a debug line; nullptr: nowhere.
  explicit RecordingNamespacePort(logger::Logger* log = nullptr) : log_(log) {}

  void StartUdhcpc(const Context&, const std::string& device) override { Record("startUdhcpc " + device); }
  void StopUdhcpc(const Context&) override { Record("stopUdhcpc"); }
  bool StartDhns(const Context&) override {
    Record("startDhns");
    return false;
  }
  void SetupStaticIPInOtherNS(const Context&, const Ipv4Net& lan) override {
    Record("setupStaticIPInOtherNS " + lan.Address() + " " + lan.Mask());
  }
  bool DhnsSetupNetwork(const Context&, const DhnsStatic& a) override;
  void StopDhnsClient(const Context&) override { Record("stopDhnsClient"); }

  // The calls in order, oldest first.
  std::vector<std::string> Calls() const;

 private:
  void Record(std::string call);

  logger::Logger* log_;
  mutable std::mutex mu_;
  std::deque<std::string> calls_;
};

}  // namespace tl::dhns
