// The network audit log: a bounded list of what happened on the LAN (a new
// device, a device going on- or offline, the floating gateway moving, a
// policy change), kept in /etc/tessalune/network-audit.json, and its
// forwarding of chosen kinds of events to one webhook under pseudonyms.
//
// Recording never fails its caller: a file that cannot be loaded drops the
// event, a failed write keeps it in memory until the next write succeeds, and
// delivery happens on one worker task of the module's own, off the caller's
// path (a full queue drops a delivery). A damaged file makes List and
// SetWebhook fail until it is repaired or removed; every call reads it again.
//
// Lock order: callers may hold their own lock (the traffic insights call
// Record under theirs); this module's mutex is the innermost and nothing here
// calls back out while holding it. The worker takes it only to copy the
// settings and build the pseudonymous event; sending and waiting happen
// outside it.
//
// The webhook secret lives only in the file: no reply, log line or error
// carries it, and the webhook URL is shown only as "configured".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/task_group.h"
#include "devices/device_inventory_records.h"
#include "devices/network_audit_records.h"
#include "ports/audit_recorder.h"

namespace tl::devices {

inline constexpr const char* kNetworkAuditFile = "/etc/tessalune/network-audit.json";
inline constexpr size_t kNetworkAuditEventLimit = 512;
inline constexpr size_t kNetworkAuditDeviceLimit = 2048;
inline constexpr size_t kWebhookQueueCapacity = 64;
inline constexpr std::chrono::seconds kWebhookTimeout{5};
// A delivery is sent at most this many times.
inline constexpr int kWebhookAttempts = 5;
inline constexpr size_t kAuditReasonLimit = 160;  // code points
inline constexpr size_t kWebhookURLLimit = 2048;  // bytes

// 1 s doubled (attempt - 1) times, at most five doublings: 1, 2, 4, 8, 16,
// 32 s for attempts 1 to 6 and above.
std::chrono::nanoseconds WebhookRetryDelay(int attempt);

// Trimmed at both ends, then cut to its first 160 code points (never inside
// a character).
std::string SanitizeAuditReason(std::string_view text);

// Checks a webhook request and puts it in its stored form: a disabled one
// loses its URL and events; an enabled one needs an http(s) URL with a host
// and no user information, at most 2048 bytes, and at least one supported
// event, repeats dropped (first occurrence kept). Errors are the user-facing
// texts; null config: "webhook config is required".
Status ValidateWebhookConfig(WebhookConfig* config);

// The reply to a refused webhook change: "capabilities" {}, "events" [],
// "eventLimit" 0, "webhook" null and "error" {"validation_failed", message}.
AdvancedNetworkResponse WebhookRefusal(std::string_view message);

// Sends one event to the webhook.
class WebhookSender {
 public:
  virtual ~WebhookSender() = default;
  // Success only for a 2xx reply; transport failures and every other status
  // (redirects included: none is followed) are errors.
  virtual Status Send(const Context& ctx, const std::string& url, const NetworkAuditEvent& event) = 0;
};

// The webhook sender over HTTP: compact JSON, POST, "Content-Type"
// "application/json", 5 s overall, no redirects, certificates checked.
std::shared_ptr<WebhookSender> NewHttpWebhookSender();

// What the floating gateway's status says about its holder: "config.enabled",
// "status.capability", "status.holder".
struct FloatingGatewayView {
  bool config_enabled = false;
  std::string capability;
  std::string holder;
};

struct NetworkAuditOptions {
  std::string path = kNetworkAuditFile;
  // Null: the HTTP sender.
  std::shared_ptr<WebhookSender> sender;
  size_t queue_capacity = kWebhookQueueCapacity;
  tl::Clock clock;
  PersistFn persist = WriteFileAtomic;
  std::function<std::chrono::nanoseconds(int attempt)> retry_delay = WebhookRetryDelay;
  // Overall limit of one sending.
  std::chrono::nanoseconds send_timeout = kWebhookTimeout;
};

class NetworkAuditModule final : public ports::AuditRecorder {
 public:
  explicit NetworkAuditModule(NetworkAuditOptions options = {});
  NetworkAuditModule(const NetworkAuditModule&) = delete;
  NetworkAuditModule& operator=(const NetworkAuditModule&) = delete;
  // Stops the worker (pending deliveries are lost, as at process end).
  ~NetworkAuditModule() override;

  // One event after a change; the reason is sanitised ("dns" keeps none).
  void Record(const Context& ctx, std::string_view device_id, std::string_view resource, std::string_view action,
              std::string_view state, std::string_view reason) override;
  // First sightings ("new_device") and on/offline changes of listed devices.
  // The inventory is the shared cached list: only read.
  void ObserveInventory(const DeviceInventoryResponse* inventory);
  // A change of the floating gateway's holder ("gateway_failover").
  void ObserveFloatingGateway(const FloatingGatewayView* status);
  // The newest events first, those of device_id only when it is not empty
  // (exact match); a limit outside 1-512 means 50. "capabilities" is null.
  Result<AdvancedNetworkResponse> List(std::string_view device_id, int64_t limit);
  // Validation failures are replies; load and write failures are errors, and
  // then the previous settings stay in force.
  Result<AdvancedNetworkResponse> SetWebhook(const WebhookConfig* config);

 private:
  struct Delivery {
    NetworkAuditEvent event;
    int attempt = 0;
  };

  Status LoadLocked();
  Status PersistLocked();
  void NormalizeDeviceStateLocked();
  void AppendEventLocked(std::string_view device_id, std::string_view resource, std::string_view action,
                         std::string_view state, std::string_view reason, std::vector<NetworkAuditEvent>* added);
  // Releases lk, then hands the subscribed events to the worker.
  void Deliver(std::unique_lock<std::mutex>& lk, std::vector<NetworkAuditEvent> added);
  NetworkAuditEvent WebhookEventLocked(const NetworkAuditEvent& event) const;
  WebhookConfig WebhookViewLocked() const;
  void Worker();

  const std::string path_;
  const std::shared_ptr<WebhookSender> sender_;
  const tl::Clock clock_;
  const PersistFn persist_;
  const std::function<std::chrono::nanoseconds(int)> retry_delay_;
  const std::chrono::nanoseconds send_timeout_;

  std::mutex mu_;  // the document, the load and the file write
  NetworkAuditDocument document_;
  bool loaded_ = false;

  BoundedQueue<Delivery> queue_;
  std::once_flag start_;
  // Ends the worker's wait for a delivery and its back-off sleep.
  Signal stop_;
  Context stop_ctx_ = Context::WithCancel(Context::Background());
  // Last member: the worker is joined before the state above goes away.
  TaskGroup worker_;
};

}  // namespace tl::devices
