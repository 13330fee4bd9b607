/*
 * Keeps a JSON audit log of network events on disk, tracks which devices have been seen and
 * whether they are online, and forwards chosen events to a webhook. Each operation takes mu_,
 * loads the document once through LoadLocked, appends events with AppendEventLocked and persists
 * through the persist_ callback; Deliver then releases the lock and queues the events the webhook
 * asks for. One background worker, started on the first queued event, re-reads the webhook
 * settings under the lock, strips each event through WebhookEventLocked, sends it and requeues
 * failures with back-off. The destructor stops the worker before the members go.
 */
#include "devices/network_audit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "core/random.h"
#include "core/read_file.h"
#include "core/sha256.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "journal/staged_apply.h"
#include "json/record.h"
#include "net/http_client.h"
#include "net/url.h"

namespace tl::devices {
namespace {

constexpr std::string_view kInvalidFile = "invalid network audit file";
constexpr int64_t kDefaultListLimit = 50;
constexpr std::array<std::string_view, 4> kWebhookEvents = {"new_device", "gateway_failover", "policy_changed",
                                                            "quota_exceeded"};

// 32 random bytes as 64 lowercase hex characters; made only when the loaded document has no
// secret.
Result<std::string> NewWebhookSecret() {
  std::array<std::byte, 32> b{};
  if (Status s = RandomBytes(b); !s) return Fail(s.error());
  return HexLower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

class HttpWebhookSender final : public WebhookSender {
 public:
  HttpWebhookSender()
      : client_(net::HttpClientOptions{.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kWebhookTimeout),
                                       .follow_redirects = false}) {}

  Status Send(const Context& ctx, const std::string& url, const NetworkAuditEvent& event) override {
    Result<std::string> body = json::Encode(json::ToValue(event));
    if (!body) return Fail(body.error());
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = std::move(*body);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body_limit = 1;  // the reply's body is not wanted
    Result<net::HttpResponse> r = client_.Do(ctx, req);
    // The client's error names the URL, which may carry a token of the
    // receiver's: it never leaves this function.
    if (!r) return Fail("webhook request failed");
    // Any status outside 200..299 is a failure, which the worker retries.
    if (r->status < 200 || r->status > 299) return Fail("webhook returned non-success status");
    return Ok();
  }

 private:
  net::HttpClient client_;
};

}  // namespace

// Back-off before retry number attempt: 1 gives 1 s, 2 gives 2 s, 3 gives 4 s, and 6 or above
// gives 32 s; 0 or less gives 1 s.
std::chrono::nanoseconds WebhookRetryDelay(int attempt) {
  int doublings = std::clamp(attempt - 1, 0, 5);
  return std::chrono::seconds(1LL << doublings);
}

// Trims white space and keeps at most kAuditReasonLimit characters, counting each decoded UTF-8
// character once, so the cut never falls inside a decoded character.
std::string SanitizeAuditReason(std::string_view text) {
  std::string_view t = TrimSpace(text);
  size_t i = 0;
  for (size_t points = 0; i < t.size() && points < kAuditReasonLimit; ++points) {
    Utf8Rune r = DecodeUtf8(t, i);
    i += r.len == 0 ? 1 : r.len;  // a stray byte counts as one character
  }
  return std::string(t.substr(0, i));
}

// Normalises the config in place. A disabled config loses its URL and events and passes. An
// enabled one needs an http or https URL with a host and no user info, plus at least one known
// event; events are kept once, in first-seen order, so [new_device, new_device] becomes
// [new_device]. A single unknown event refuses the whole config.
Status ValidateWebhookConfig(WebhookConfig* config) {
  if (config == nullptr) return Fail("webhook config is required");
  if (!config->enabled) {
    config->url.clear();
    config->events.clear();
    return Ok();
  }
  std::optional<net::URLParts> url;
  // An over-long URL is left unparsed and so fails with the same message.
  if (config->url.size() <= kWebhookURLLimit) url = net::ParseAbsoluteURL(config->url);
  if (!url || !(EqualFold(url->scheme, "http") || EqualFold(url->scheme, "https")) || url->host.empty() ||
      url->has_user_info) {
    return Fail("webhook URL must be an HTTP(S) URL without embedded credentials");
  }
  std::vector<std::string> events;
  for (const std::string& e : config->events) {
    if (std::find(kWebhookEvents.begin(), kWebhookEvents.end(), e) == kWebhookEvents.end()) {
      return Fail("unsupported webhook event");
    }
    if (std::find(events.begin(), events.end(), e) == events.end()) events.push_back(e);
  }
  if (events.empty()) return Fail("at least one webhook event is required");
  config->events = std::move(events);
  return Ok();
}

// A refusal is a normal response carrying the error and empty capabilities, not a failed Result.
AdvancedNetworkResponse WebhookRefusal(std::string_view message) {
  AdvancedNetworkResponse out;
  AdvancedNetworkResult& res = out.result.emplace();
  res.capabilities.emplace();
  res.error = journal::Refusal(journal::kCodeValidationFailed, message);
  return out;
}

std::shared_ptr<WebhookSender> NewHttpWebhookSender() { return std::make_shared<HttpWebhookSender>(); }

NetworkAuditModule::NetworkAuditModule(NetworkAuditOptions options)
    : path_(std::move(options.path)),
      sender_(options.sender ? std::move(options.sender) : NewHttpWebhookSender()),
      clock_(std::move(options.clock)),
      persist_(std::move(options.persist)),
      retry_delay_(std::move(options.retry_delay)),
      send_timeout_(options.send_timeout),
      queue_(options.queue_capacity) {}

// Raising stop_ ends the queue wait and cancelling stop_ctx_ ends an in-flight send or back-off
// sleep; only then is the worker waited for.
NetworkAuditModule::~NetworkAuditModule() {
  stop_.Raise();
  stop_ctx_.Cancel();
  worker_.Wait();
}

// ---- document ----

Status NetworkAuditModule::LoadLocked() {
  // loaded_ is set only on success, so after a failed read every later call tries again.
  if (loaded_) return Ok();
  NetworkAuditDocument doc;
  Result<std::string> data = ReadFile(path_);
  if (!data) {
    if (!HasErrno(data.error(), ENOENT)) return Fail(std::move(data.error()));
    // Nothing is written yet: the first write creates the file.
  } else if (!json::Decode(*data, doc) || doc.schema_version != 1) {
    return Fail(std::string(kInvalidFile));
  }
  if (!doc.events) doc.events.emplace();
  // Keeps the newest kNetworkAuditEventLimit events, dropping from the front.
  if (doc.events->size() > kNetworkAuditEventLimit) {
    doc.events->erase(doc.events->begin(),
                      doc.events->end() - static_cast<std::ptrdiff_t>(kNetworkAuditEventLimit));
  }
  if (!doc.webhook) doc.webhook.emplace();
  if (!doc.seen_devices) doc.seen_devices.emplace();
  if (!doc.device_online) doc.device_online.emplace();
  // A new secret reaches the file only with the next persist.
  if (doc.webhook_secret.empty()) {
    Result<std::string> secret = NewWebhookSecret();
    if (!secret) return Fail(secret.error());
    doc.webhook_secret = std::move(*secret);
  }
  document_ = std::move(doc);
  NormalizeDeviceStateLocked();
  loaded_ = true;
  return Ok();
}

// Rebuilds device_order so it holds each seen id once, trimmed to the newest
// kNetworkAuditDeviceLimit. The order's own valid ids come first, then the rest of seen in key
// order. seen and online are rebuilt to hold exactly those ids, with online false unless it was
// true. For example, order [b, a, b] with seen {a, b, c} gives [b, a, c].
void NetworkAuditModule::NormalizeDeviceStateLocked() {
  const std::map<std::string, bool>& seen = *document_.seen_devices;
  std::vector<std::string> order;
  std::set<std::string_view> kept;
  for (const std::string& id : document_.device_order) {
    auto it = seen.find(id);
    if (id.empty() || it == seen.end() || !it->second || kept.contains(id)) continue;
    kept.insert(it->first);
    order.push_back(id);
  }
  // Keys the order lost, in ascending byte order (the map's own).
  for (const auto& [id, marked] : seen) {
    if (!kept.contains(id)) order.push_back(id);
  }
  if (order.size() > kNetworkAuditDeviceLimit) {
    order.erase(order.begin(), order.end() - static_cast<std::ptrdiff_t>(kNetworkAuditDeviceLimit));
  }
  std::map<std::string, bool> new_seen, new_online;
  for (const std::string& id : order) {
    new_seen[id] = true;
    auto it = document_.device_online->find(id);
    new_online[id] = it != document_.device_online->end() && it->second;
  }
  document_.seen_devices = std::move(new_seen);
  document_.device_online = std::move(new_online);
  document_.device_order = std::move(order);
}

Status NetworkAuditModule::PersistLocked() {
  Result<std::string> bytes = json::Encode(json::ToValue(document_));
  if (!bytes) return Fail(bytes.error());
  return persist_(path_, *bytes);
}

void NetworkAuditModule::AppendEventLocked(std::string_view device_id, std::string_view resource,
                                           std::string_view action, std::string_view state,
                                           std::string_view reason, std::vector<NetworkAuditEvent>* added) {
  // The sequence rises before the id is built, so ids run event_1, event_2 and onward, and keep
  // rising even as old events are trimmed.
  ++document_.sequence;
  NetworkAuditEvent e{
      .id = "event_" + std::to_string(document_.sequence),
      .at = FormatLocalRFC3339Nano(clock_.Now()),
      .device_id = std::string(device_id),
      .resource = std::string(resource),
      .action = std::string(action),
      .state = std::string(state),
      // Names looked up are private: a "dns" event never keeps a detail.
      .reason = resource == "dns" ? std::string() : SanitizeAuditReason(reason),
  };
  std::vector<NetworkAuditEvent>& events = *document_.events;
  events.push_back(e);
  if (events.size() > kNetworkAuditEventLimit) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kNetworkAuditEventLimit));
  }
  added->push_back(std::move(e));
}

WebhookConfig NetworkAuditModule::WebhookViewLocked() const {
  WebhookConfig view = *document_.webhook;
  // The URL is never shown; an enabled config that has one reads "configured".
  if (view.enabled && !view.url.empty()) view.url = "configured";
  return view;
}

// The webhook copy drops the reason. A non-empty device id becomes "device_" plus HexLower of the
// first 10 characters of HmacSha256 over the id. The key is the secret's hex-decoded bytes, or the
// secret text itself when it decodes to nothing. The same id keeps the same alias while the secret
// stays.
NetworkAuditEvent NetworkAuditModule::WebhookEventLocked(const NetworkAuditEvent& event) const {
  NetworkAuditEvent out = event;
  out.reason.clear();
  if (!out.device_id.empty()) {
    const std::string& secret = document_.webhook_secret;
    std::optional<std::string> key = HexDecode(secret);
    if (!key || key->empty()) key = secret;
    out.device_id = "device_" + HexLower(HmacSha256(*key, event.device_id).substr(0, 10));
  }
  return out;
}

// ---- delivery ----

void NetworkAuditModule::Deliver(std::unique_lock<std::mutex>& lk, std::vector<NetworkAuditEvent> added) {
  // Copied before unlocking; lk stays unlocked on every return.
  WebhookConfig config = *document_.webhook;
  lk.unlock();
  if (!config.enabled) return;
  for (NetworkAuditEvent& e : added) {
    // Only actions listed in the config go out; device_online and device_offline are outside the
    // events ValidateWebhookConfig accepts.
    if (std::find(config.events.begin(), config.events.end(), e.action) == config.events.end()) continue;
    // The worker starts once, on the first event that matches.
    std::call_once(start_, [this] { worker_.Go([this] { Worker(); }); });
    Delivery d{std::move(e), 0};
    (void)queue_.TryPush(d);  // a full queue drops it
  }
}

void NetworkAuditModule::Worker() {
  for (;;) {
    std::optional<Delivery> d = queue_.Pop(&stop_);
    if (!d || stop_.raised()) return;
    WebhookConfig config;
    NetworkAuditEvent copy;
    {
      std::lock_guard lk(mu_);
      config = *document_.webhook;
      // Settings are read at send time, so disabling the webhook drops whatever is still queued.
      copy = WebhookEventLocked(d->event);
    }
    if (!config.enabled) continue;
    Context ctx = Context::WithTimeout(stop_ctx_, std::chrono::duration_cast<MonoTime::duration>(send_timeout_));
    Status sent = sender_->Send(ctx, config.url, copy);
    ctx.Cancel();
    // attempt counts from 0; a failed event is requeued until attempt + 1 reaches
    // kWebhookAttempts.
    if (sent || d->attempt + 1 >= kWebhookAttempts) continue;
    // Every other delivery waits behind this back-off: one sender at a time.
    if (!stop_ctx_.SleepFor(std::chrono::duration_cast<MonoTime::duration>(retry_delay_(d->attempt + 1)))) return;
    // The retry goes to the back of the queue and is dropped if the queue is full.
    Delivery next{std::move(d->event), d->attempt + 1};
    (void)queue_.TryPush(next);
  }
}

// ---- operations ----

void NetworkAuditModule::Record(const Context&, std::string_view device_id, std::string_view resource,
                                std::string_view action, std::string_view state, std::string_view reason) {
  std::unique_lock lk(mu_);
  // A document that cannot be loaded drops the event without telling the caller.
  if (!LoadLocked()) return;
  std::vector<NetworkAuditEvent> added;
  AppendEventLocked(device_id, resource, action, state, reason, &added);
  // A failed write keeps the event in memory until the next write succeeds.
  (void)PersistLocked();
  Deliver(lk, std::move(added));
}

// Each device with an id is checked. An unseen one gets new_device and joins the order, evicting
// the oldest past kNetworkAuditDeviceLimit. A known one whose online flag flipped gets
// device_online or device_offline. Devices missing from the inventory keep their state.
void NetworkAuditModule::ObserveInventory(const DeviceInventoryResponse* inventory) {
  if (inventory == nullptr || !inventory->result) return;
  std::unique_lock lk(mu_);
  if (!LoadLocked()) return;
  std::map<std::string, bool>& seen = *document_.seen_devices;
  std::map<std::string, bool>& online = *document_.device_online;
  std::vector<std::string>& order = document_.device_order;
  std::vector<NetworkAuditEvent> added;
  for (const DeviceInventoryItem& d : inventory->result->devices) {
    const std::string& id = d.device_id;
    if (id.empty()) continue;
    if (!seen.contains(id)) {
      seen[id] = true;
      order.push_back(id);
      // For example, with the order full, adding one id drops the order's first id from seen,
      // online and the order.
      while (order.size() > kNetworkAuditDeviceLimit) {
        seen.erase(order.front());
        online.erase(order.front());
        order.erase(order.begin());
      }
      AppendEventLocked(id, "device", "new_device", d.online ? "online" : "offline", "", &added);
    } else if (auto it = online.find(id); it != online.end() && it->second != d.online) {
      AppendEventLocked(id, "device", d.online ? "device_online" : "device_offline", d.online ? "online" : "offline",
                        "", &added);
    }
    online[id] = d.online;
  }
  // State-only changes wait for the next write.
  if (!added.empty()) (void)PersistLocked();
  Deliver(lk, std::move(added));
}

void NetworkAuditModule::ObserveFloatingGateway(const FloatingGatewayView* status) {
  if (status == nullptr || !status->config_enabled || status->capability != "available" || status->holder.empty()) {
    return;
  }
  std::unique_lock lk(mu_);
  if (!LoadLocked()) return;
  std::string previous = std::exchange(document_.floating_gateway_holder, status->holder);
  std::vector<NetworkAuditEvent> added;
  // The first holder is only remembered; a change to a different holder records gateway_failover
  // with the new holder as its state.
  if (!previous.empty() && previous != status->holder) {
    AppendEventLocked("", "floating_gateway", "gateway_failover", status->holder, "", &added);
  }
  if (previous != status->holder) (void)PersistLocked();
  Deliver(lk, std::move(added));
}

Result<AdvancedNetworkResponse> NetworkAuditModule::List(std::string_view device_id, int64_t limit) {
  std::lock_guard lk(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  // A limit of 0, or one above kNetworkAuditEventLimit, becomes 50; events come newest first.
  if (limit < 1 || limit > static_cast<int64_t>(kNetworkAuditEventLimit)) limit = kDefaultListLimit;
  AdvancedNetworkResponse out;
  AdvancedNetworkResult& res = out.result.emplace();
  const std::vector<NetworkAuditEvent>& events = *document_.events;
  for (auto it = events.rbegin(); it != events.rend() && static_cast<int64_t>(res.events.size()) < limit; ++it) {
    if (device_id.empty() || it->device_id == device_id) res.events.push_back(*it);
  }
  res.event_limit = static_cast<int64_t>(kNetworkAuditEventLimit);
  res.webhook = WebhookViewLocked();
  return out;
}

Result<AdvancedNetworkResponse> NetworkAuditModule::SetWebhook(const WebhookConfig* config) {
  std::optional<WebhookConfig> valid;
  if (config != nullptr) valid = *config;
  // Validation works on a copy, so the caller's config is untouched; a failure comes back as a
  // refusal response, not an error.
  if (Status s = ValidateWebhookConfig(valid ? &*valid : nullptr); !s) return WebhookRefusal(s.error().text());
  std::lock_guard lk(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  WebhookConfig previous = std::exchange(*document_.webhook, *valid);
  if (Status s = PersistLocked(); !s) {
    // What is in force stays what the file says.
    *document_.webhook = std::move(previous);
    return Fail(s.error());
  }
  AdvancedNetworkResponse out;
  AdvancedNetworkResult& res = out.result.emplace();
  res.event_limit = static_cast<int64_t>(kNetworkAuditEventLimit);
  res.webhook = WebhookViewLocked();
  return out;
}

}  // namespace tl::devices
