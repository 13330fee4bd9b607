// What the recovery controller remembers between events: whether a worker
// runs, which kinds of change wait for it, the last DHCP lease another server
// offered the LAN probe, and the probe's waiter. One mutex guards it all and
// is held for each whole operation, never while the worker acts.
//
//   if (state.MarkIfaceChange()) StartWorker();       // an event route
//   // the worker, after its debounce:
//   for (;;) { Drained d = state.Drain(); if (!d.iface_change && !d.dhcp_change) return; ... }
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/chan.h"
#include "models/dhns.h"

namespace tl::dhns {

using Lease = models::DHNSDhcpValidRequest;

// The probe's waiter: room for one signal that a lease arrived.
struct DhcpSignal {};
using DhcpWaiter = std::shared_ptr<BoundedQueue<DhcpSignal>>;
inline DhcpWaiter NewDhcpWaiter() { return std::make_shared<BoundedQueue<DhcpSignal>>(1); }

// Virtual so that tests can watch the worker's calls; the service uses it
// as it is.
class State {
 public:
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  virtual ~State() = default;

  // Records an interface or configuration change. True when no worker was
  // running: the caller starts one (running is set already).
  virtual bool MarkIfaceChange();

  struct Marked {
    bool start = false;  // as MarkIfaceChange
    DhcpWaiter waiter;   // the registered waiter, taken out; null when none
  };
  // Stores the lease as the last one and records a DHCP change.
  virtual Marked MarkDHCPValid(const Lease& lease);

  struct Drained {
    bool iface_change = false;
    bool dhcp_change = false;
    std::optional<Lease> last_dhcp;  // kept by the state
  };
  // Takes both change flags. When neither was set the worker ends here: the
  // same hold of the mutex clears running, so the next mark starts a new one.
  virtual Drained Drain();
  // Clears running: the worker leaves other than through an empty Drain.
  virtual void Finish();

  // Stores the waiter only when none is registered; true when stored.
  virtual bool RegisterDHCPWaiter(DhcpWaiter waiter);
  virtual void ClearDHCPWaiter();
  // Forgets the last lease and its pending change (the probe stopped).
  virtual void ResetDHCP();

 private:
  // Under mu_: marks the worker running; true when it was not.
  bool StartLocked();

  std::mutex mu_;
  bool running_ = false;
  bool iface_change_ = false;
  bool dhcp_change_ = false;
  std::optional<Lease> last_dhcp_;
  DhcpWaiter dhcp_waiter_;
};

}  // namespace tl::dhns
