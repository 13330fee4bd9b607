#include "devices/device_inventory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/no_wait.h"
#include "core/read_file.h"
#include "core/sys_error.h"
#include "json/record.h"

namespace tl::devices {
namespace {

using namespace std::chrono_literals;

// A history file beyond this was not written by us.
constexpr size_t kMaxHistoryBytes = 64 << 20;

// The history file as read: "devices" absent or null is told apart from {}.
struct HistoryFile {
  std::string boot_id;
  std::optional<std::map<std::string, DeviceInventoryHistoryItem>> devices;
};
Status FromJSON(const json::Value& v, HistoryFile& r) {
  json::ObjectReader in(v);
  in.Get("bootId", r.boot_id).Get("devices", r.devices);
  return in.status();
}

struct ManualFile {
  std::optional<int64_t> schema_version;
  std::optional<std::map<std::string, ManualDeviceRecord>> devices;
};
Status FromJSON(const json::Value& v, ManualFile& r) {
  json::ObjectReader in(v);
  in.Get("schemaVersion", r.schema_version).Get("devices", r.devices);
  return in.status();
}

int64_t Millis(SysTime::duration d) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool GroupAddress(const std::string& mac) {
  // mac is normalised: two upper-case hex digits first.
  int lo = std::isdigit(static_cast<unsigned char>(mac[1])) ? mac[1] - '0' : mac[1] - 'A' + 10;
  return (lo & 1) != 0;
}

}  // namespace

std::string ReadDeviceInventoryBootID(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return "unknown";
  return Trimmed(*text);
}

// ---- module ----

DeviceInventoryModule::DeviceInventoryModule(DeviceInventoryOptions opts) : opts_(std::move(opts)) {
  history_.boot_id = opts_.boot_id;
}

SysTime DeviceInventoryModule::CurrentTime() const {
  return opts_.clock.Now();
}

int64_t DeviceInventoryModule::DeviceLimit() const {
  return opts_.limit < 1 ? kDeviceInventoryLimit : opts_.limit;
}

Result<InventoryList> DeviceInventoryModule::Snapshot(const Context& ctx) {
  if (!opts_.source) return Fail("device inventory source is unavailable");
  const SysTime now = CurrentTime();
  std::unique_lock lk(cache_mu_);
  if (cached_ && opts_.cache_ttl > 0ms && cached_at_ && now - *cached_at_ < opts_.cache_ttl) {
    if (opts_.refresh_ahead > 0ms && now - *cached_at_ >= opts_.refresh_ahead && !refreshing_) {
      StartRefreshAheadLocked();
    }
    return cached_;
  }
  // Anything but the cached list waits, for the refresh in flight or the sources.
  if (!MayWait(ctx)) return Fail(WouldWait());

  if (auto sig = refreshing_) {
    // Wait for the refresh in flight, or leave when our own context ends.
    ++waiting_;
    const bool done = ctx.Wait(cache_cv_, lk, [&] { return sig->done; });
    --waiting_;
    if (!done) return Fail(ctx.Err().value_or(Error("context canceled")));
    if (sig->err) {
      Error e(sig->err->text(), *sig->err);
      if (sig->list) e.With(std::make_shared<const PreviousInventoryDetail>(sig->list));
      return Fail(std::move(e));
    }
    return sig->list;
  }

  auto sig = std::make_shared<RefreshSignal>();
  refreshing_ = sig;
  lk.unlock();
  Result<InventoryList> res = RefreshSnapshot(ctx);
  lk.lock();
  LandRefreshLocked(sig, res);
  lk.unlock();
  cache_cv_.notify_all();
  return res;
}

void DeviceInventoryModule::LandRefreshLocked(const std::shared_ptr<RefreshSignal>& sig,
                                              const Result<InventoryList>& res) {
  if (res) {
    cached_ = *res;
    cached_at_ = CurrentTime();
    refresh_err_.reset();
  } else {
    refresh_err_ = res.error();
  }
  sig->done = true;
  sig->list = cached_;
  sig->err = refresh_err_;
  refreshing_.reset();
}

void DeviceInventoryModule::StartRefreshAheadLocked() {
  auto sig = std::make_shared<RefreshSignal>();
  refreshing_ = sig;
  ++background_;
  try {
    std::thread([this, sig] {
      Result<InventoryList> res = RefreshSnapshot(stop_);
      std::lock_guard lk(cache_mu_);
      // A failed refresh keeps the list it meant to replace until that runs
      // out; the next caller after that refreshes in the foreground.
      LandRefreshLocked(sig, res);
      --background_;
      // Under the lock: the destructor cannot finish before this returns.
      cache_cv_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the list runs out and is refreshed in the
    // foreground as without refreshing ahead.
    --background_;
    refreshing_.reset();
  }
}

DeviceInventoryModule::~DeviceInventoryModule() {
  stop_.Cancel();
  std::unique_lock lk(cache_mu_);
  cache_cv_.wait(lk, [&] { return background_ == 0; });
}

void DeviceInventoryModule::Invalidate() {
  std::lock_guard lk(cache_mu_);
  cached_.reset();
  cached_at_.reset();
}

Result<InventoryList> DeviceInventoryModule::RefreshSnapshot(const Context& ctx) {
  DeviceInventorySourceSnapshot snap = opts_.source->Read(ctx);
  if (auto err = ctx.Err()) return Fail(*err);

  std::lock_guard lk(mu_);
  if (!loaded_) LoadHistoryLocked();
  const SysTime now = CurrentTime();
  const std::string now_text = FormatUTCSeconds(now);
  std::vector<std::string> reasons = snap.reasons;

  auto vendor_of = [&](const std::string& mac) { return opts_.vendor && !mac.empty() ? opts_.vendor(mac) : std::string(); };
  // The stored profile of a device; an unreadable store is a health reason.
  auto profile_of = [&](const std::string& id, std::string_view scope) -> DeviceProfileRecord {
    if (!opts_.profiles) return {};
    auto p = opts_.profiles->GetProfile(id, scope);
    if (!p) {
      reasons.push_back(kReasonProfileStore);
      return {};
    }
    return p->value_or(DeviceProfileRecord{});
  };
  std::vector<DeviceInventoryItem> items;
  std::set<std::string> listed;
  // Every listed device goes through here: classification from its name and
  // vendor, the stored profile laid over it, the name shown and the icon.
  // A device is listed under the key it was found by (a history entry's key
  // may differ from the id stored in it).
  auto add_item = [&](DeviceInventoryItem it, const std::string& key) {
    DeviceClassification c;
    if (opts_.classifier) c = opts_.classifier->Classify(DeviceClassificationInput{it.hostname, it.hostname, it.vendor, ""});
    DeviceProfileRecord profile = profile_of(it.device_id, it.identity.scope);
    if (!profile.brand.empty()) c.brand = profile.brand;
    if (!profile.category.empty()) c.category = profile.category;
    if (!profile.brand.empty() || !profile.category.empty()) {
      c.source = kSourceManual;
      c.confidence = kConfidenceHigh;
    }
    it.classification = std::move(c);
    it.display_name = profile.alias.empty() ? it.hostname : profile.alias;
    it.icon = DeviceIconForProfile(&it.classification, profile);
    listed.insert(key);
    items.push_back(std::move(it));
  };

  for (const auto& [key, a] : MergeDeviceInventoryObservations(snap)) {
    DeviceInventoryItem it;
    it.device_id = a.device_id;
    it.hostname = Trimmed(a.hostname);
    it.online = a.online;
    it.presence_state = a.online ? "online" : "offline";
    it.mac = a.mac;
    it.connection.kind = snap.wifi_macs.contains(a.mac) ? "wifi" : "lan";
    const DeviceInventoryHistoryItem* entry = nullptr;
    if (auto h = history_.devices.find(a.device_id); h != history_.devices.end()) entry = &h->second;
    it.last_seen_at = now_text;
    if (!a.online && entry) {
      if (auto t = ParseRFC3339(entry->last_seen_at)) it.last_seen_at = FormatRFC3339Seconds(*t);
    }
    std::vector<std::string> current(a.addresses.begin(), a.addresses.end());
    it.addresses.current = InventoryItemAddresses(current, true);
    std::vector<std::string> past;
    if (entry) {
      for (const auto& h : HistoryAddressSet(*entry))
        if (!a.addresses.contains(h)) past.push_back(h);
    }
    it.addresses.historical = InventoryItemAddresses(past, false);
    it.vendor = vendor_of(a.mac);
    it.identity = {a.identity_kind, a.identity_scope};
    add_item(std::move(it), a.device_id);
  }

  // Devices seen earlier in this boot and not now.
  for (const auto& [key, e] : history_.devices) {
    if (listed.contains(key)) continue;
    DeviceInventoryItem it;
    it.device_id = e.device_id;
    it.hostname = e.hostname;
    it.presence_state = "offline";
    it.last_seen_at = e.last_seen_at;
    it.mac = e.mac;
    it.vendor = vendor_of(e.mac);
    it.identity = InventoryHistoryIdentity(e);
    auto set = HistoryAddressSet(e);
    it.addresses.historical = InventoryItemAddresses(std::vector<std::string>(set.begin(), set.end()), false);
    it.connection.kind = "unknown";
    add_item(std::move(it), key);
  }

  // Devices the user added before they were ever seen: no name, and no vendor
  // until a source reports them.
  if (auto manual = ReadManualDocument(false)) {
    for (const auto& [key, m] : manual->devices) {
      if (listed.contains(key)) continue;
      DeviceInventoryItem it;
      it.device_id = key;
      it.presence_state = "never_seen";
      it.last_seen_at = m.created_at;
      it.mac = m.mac;
      it.identity = {std::string(kIdentityKindMAC), std::string(kIdentityScopePersistent)};
      it.connection.kind = "unknown";
      add_item(std::move(it), key);
    }
  }

  SortDeviceInventoryItems(items);
  if (static_cast<int64_t>(items.size()) > DeviceLimit()) {
    items.resize(static_cast<size_t>(DeviceLimit()));
    reasons.push_back(kReasonCapacity);
  }

  // The history follows the kept list; devices cut by the limit leave it.
  DeviceInventoryHistory next{history_.boot_id, {}};
  for (const auto& it : items) {
    if (it.presence_state == "never_seen") continue;
    std::vector<std::string> all;
    for (const auto* list : {&it.addresses.current, &it.addresses.historical})
      for (const auto& a : *list) all.push_back(a.address);
    next.devices[it.device_id] = DeviceInventoryHistoryItem{it.device_id, it.mac, it.hostname, it.identity.kind,
                                                           it.identity.scope, it.last_seen_at,
                                                           UniqueSortedStrings(all)};
  }
  history_ = std::move(next);
  if (!PersistHistoryLocked(now)) reasons.push_back(kReasonHistoryPersist);

  auto resp = std::make_shared<DeviceInventoryResponse>();
  DeviceInventoryResult result;
  result.devices = std::move(items);
  result.health.reasons = UniqueSortedStrings(reasons);
  result.health.state = result.health.reasons.empty() ? "ready" : "partial";
  resp->result = std::move(result);
  return InventoryList(std::move(resp));
}

void DeviceInventoryModule::LoadHistoryLocked() {
  loaded_ = true;
  history_ = DeviceInventoryHistory{opts_.boot_id, {}};
  SysTime mtime{};
  // The history lives in world-writable /tmp: only a regular file of our
  // own, not reached through a link, and of a sane size is read.
  auto text = ReadFile(opts_.history_path,
                       ReadFileOptions{.owned_regular_only = true, .max_bytes = kMaxHistoryBytes, .mtime = &mtime});
  if (!text) return;
  HistoryFile file;
  if (!json::Decode(*text, file)) return;
  if (file.boot_id != opts_.boot_id || !file.devices) return;
  history_.boot_id = file.boot_id;
  history_.devices = std::move(*file.devices);
  // Compared with the next write, so an unchanged list is not rewritten and a
  // restart waits out the rest of the write interval.
  persisted_ = history_;
  last_persist_at_ = mtime;
}

Status DeviceInventoryModule::PersistHistoryLocked(SysTime now) {
  // Whether a write is due is decided before anything is encoded: within the
  // interval, or with the history as it was written, a refresh encodes
  // nothing.
  if (last_persist_at_ && now - *last_persist_at_ < kHistoryPersistInterval) return Ok();
  if (persisted_ && *persisted_ == history_) return Ok();
  auto bytes = json::Encode(json::ToValue(history_));
  if (!bytes) return Fail(bytes.error());
  if (Status st = opts_.persist_history(opts_.history_path, *bytes); !st) return st;
  persisted_ = history_;
  last_persist_at_ = now;
  return Ok();
}

Result<ManualDeviceDocument> DeviceInventoryModule::ReadManualDocument(bool strict) const {
  ManualDeviceDocument doc;
  auto text = ReadFile(opts_.manual_path);
  if (!text) {
    if (!strict || HasErrno(text.error(), ENOENT)) return doc;
    return Fail(text.error());
  }
  ManualFile file;
  if (Status st = json::Decode(*text, file); !st) {
    if (!strict) return doc;
    return Fail(Error::Wrap("invalid manual devices file", st.error()));
  }
  if (file.schema_version != 1 || !file.devices) {
    if (!strict) return doc;
    return Fail("invalid manual devices file");
  }
  doc.devices = std::move(*file.devices);
  return doc;
}

Result<InventoryList> DeviceInventoryModule::AddManual(const Context& ctx, const DeviceInventoryAddRequest* req) {
  if (!req) return Fail("manual device request is required");
  std::string mac = net::NormalizeInventoryMAC(req->mac);
  if (mac.empty() || GroupAddress(mac)) return Fail("a valid unicast MAC address is required");
  auto alias = NormalizeDeviceAlias(req->alias);
  if (!alias) return Fail(alias.error());
  const std::string key = net::MACIdentityKey(mac);
  {
    std::lock_guard lk(mu_);
    auto doc = ReadManualDocument(true);
    if (!doc) return Fail(doc.error());
    if (!doc->devices.contains(key) && static_cast<int64_t>(doc->devices.size()) >= DeviceLimit())
      return Fail("manual device limit reached");
    doc->devices[key] = ManualDeviceRecord{mac, FormatUTCSeconds(CurrentTime())};
    auto bytes = json::Encode(json::ToValue(*doc));
    if (!bytes) return Fail(bytes.error());
    if (Status st = opts_.persist_manual(opts_.manual_path, *bytes); !st) return Fail(st.error());
  }
  if (!alias->empty()) {
    if (!opts_.profiles) return Fail("device profile store is unavailable");
    DeviceProfilePatch patch;
    patch.alias = *alias;
    if (auto r = opts_.profiles->PatchProfileFields(key, kIdentityScopePersistent, patch); !r) return Fail(r.error());
  }
  Invalidate();
  return Snapshot(ctx);
}

DeviceInventoryRuntimeDiagnostics DeviceInventoryModule::Diagnostics() {
  DeviceInventoryRuntimeDiagnostics d;
  d.history_limit = DeviceLimit();
  const SysTime now = CurrentTime();
  {
    std::lock_guard lk(cache_mu_);
    d.cache_ready = cached_ != nullptr;
    d.refresh_in_flight = refreshing_ != nullptr;
    d.cache_ttl_ms = opts_.cache_ttl.count();
    d.cache_age_ms = cached_at_ ? Millis(now - *cached_at_) : 0;
  }
  {
    std::lock_guard lk(mu_);
    d.history_entries = static_cast<int64_t>(history_.devices.size());
    d.last_persist_age_ms = last_persist_at_ ? Millis(now - *last_persist_at_) : 0;
  }
  return d;
}

int DeviceInventoryModule::Waiting() {
  std::lock_guard lk(cache_mu_);
  return waiting_;
}

DeviceInventoryRuntimeDiagnostics DeviceInventoryDiagnostics(DeviceInventoryModule* m) {
  if (!m) {
    DeviceInventoryRuntimeDiagnostics d;
    d.history_limit = kDeviceInventoryLimit;
    return d;
  }
  return m->Diagnostics();
}

}  // namespace tl::devices
