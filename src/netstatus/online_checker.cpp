/*
 * Each checker keeps one cached result under its mutex, and GetStatus answers from it at once.
 * When the result is stale, GetStatus sets checking_ and hands one check to the task group, which
 * later stores the result, its time and its key under the same mutex and clears checking_. While
 * checking_ is set, every GetStatus returns without starting anything, which limits each checker
 * to one running check. NetworkOnlineChecker splits the work into Check (probes, no lock) and
 * Finish (store), while ForeignChecker does both in one lambda.
 */
#include "netstatus/online_checker.h"

#include "logger/logger.h"
#include "net/dial.h"
#include "netstatus/feed_url.h"

namespace tl::netstatus {
namespace {

// Fresh: a result exists, and it is younger than its state's period.
bool Fresh(const std::optional<MonoTime>& last, MonoTime now, NetworkOnlineStatus status, const Freshness& f) {
  // No finished check yet counts as stale.
  if (!last) return false;
  // With the defaults, a success 60 s old is fresh (under 90 s) and a dnsFailed 6 s old is stale.
  // Exactly 90 s is stale too, because the test is strict.
  return now - *last < (status == kNetSuccess ? f.success : f.other);
}

}  // namespace

std::string_view OnlineStatusText(NetworkOnlineStatus s) {
  switch (s) {
    case kNetDetecting: return "netDetecting";
    case kDnsFailed: return "dnsFailed";
    case kNetFailed: return "netFailed";
    case kSoftSourceFailed: return "softSourceFailed";
    case kNetSuccess: return "netSuccess";
    default: return "unknown";
  }
}

// The default is filled in before the const options_ is built, hence the lambda.
NetworkOnlineChecker::NetworkOnlineChecker(NetworkOnlineCheckerOptions options) : options_([&] {
  if (!options.feed_url) options.feed_url = [] { return getDistFeedUrlForCheck(); };
  return std::move(options);
}()) {}

NetworkOnlineStatus NetworkOnlineChecker::GetStatus(const std::string& ip, const std::string& gateway,
                                                    const std::vector<std::string>& dns) {
  // The feed list is read outside the mutex; a missing feed is no URL.
  Result<std::string> feed = options_.feed_url();
  std::string url = feed ? *feed : "";
  std::string key = ip + "|" + gateway + "|";
  for (size_t i = 0; i < dns.size(); ++i) key += (i ? "," : "") + dns[i];
  key += "|" + url;

  NetworkOnlineStatus answer;
  {
    std::lock_guard lk(mu_);
    // Even new inputs get kNetDetecting here and start nothing; they are checked on a call after
    // Finish.
    if (checking_) return kNetDetecting;
    answer = status_;
    if (key == cache_key_ && Fresh(last_check_, options_.clock.Mono(), status_, options_.fresh)) return answer;
    checking_ = true;
    // A success stays visible to this one caller while it is re-checked.
    if (status_ != kNetSuccess) status_ = answer = kNetDetecting;
  }
  // Only process-lifetime state goes along: the request may end first.
  tasks_.Go([this, key = std::move(key), url = std::move(url)] { Finish(key, Check(url)); });
  return answer;
}

NetworkOnlineStatus NetworkOnlineChecker::Check(const std::string& feed_url) {
  const OnlineCheckTargets t = options_.targets();
  const OnlineCheckProbes& p = options_.probes;
  // One deadline for both lookups together.
  const MonoTime deadline = options_.clock.Mono() + options_.lookup_deadline;
  // The shared deadline leaves the second lookup only what the first did not use. The DNS servers
  // are dialled only when both names fail, to tell dnsFailed from netFailed.
  if (!p.lookup(t.first_name, deadline) && !p.lookup(t.second_name, deadline)) {
    bool dns = p.connect(net::WithDefaultPort(t.first_dns, 53), options_.dial_timeout) ||
               p.connect(net::WithDefaultPort(t.second_dns, 53), options_.dial_timeout);
    return dns ? kDnsFailed : kNetFailed;
  }
  // Without a feed URL, resolving names alone counts as online.
  if (feed_url.empty()) return kNetSuccess;
  if (options_.log != nullptr) options_.log->Debugln("Checking feed URL:", feed_url);
  return p.fetch(feed_url) ? kNetSuccess : kSoftSourceFailed;
}

void NetworkOnlineChecker::Finish(const std::string& key, NetworkOnlineStatus status) {
  std::lock_guard lk(mu_);
  last_check_ = options_.clock.Mono();
  // The key is stored with its result, so the next GetStatus compares its inputs with the ones
  // this check used.
  cache_key_ = key;
  status_ = status;
  checking_ = false;
}

ForeignChecker::ForeignChecker(ForeignCheckerOptions options) : options_([&] {
  if (!options.tls_host) options.tls_host = ForeignTlsHostFromSettings;
  return std::move(options);
}()) {}

ForeignStatus ForeignChecker::GetStatus(const net::HttpClient& client) {
  ForeignStatus out;
  {
    std::lock_guard lk(mu_);
    out.public_ipv4 = public_ipv4_;
    out.count_device = count_device_;
    if (checking_) return out;  // kNetDetecting
    out.status = status_;
    // No key here: the result depends on no caller input, so only its age decides.
    if (Fresh(last_check_, options_.clock.Mono(), status_, options_.fresh)) return out;
    checking_ = true;
    if (status_ != kNetSuccess) status_ = out.status = kNetDetecting;
  }
  const net::HttpClient* c = &client;
  tasks_.Go([this, c] {
    const ForeignCheckProbes& p = options_.probes;
    // The probes run outside the mutex. Only tls decides the status, and the IP and device count
    // are stored whatever the probes return.
    bool tls = p.tls(net::WithDefaultPort(options_.tls_host(), 443), options_.dial_timeout);
    std::string ip = p.public_ip(*c);
    int64_t devices = p.count_devices();
    std::lock_guard lk(mu_);
    last_check_ = options_.clock.Mono();
    public_ipv4_ = std::move(ip);
    count_device_ = devices;
    status_ = tls ? kNetSuccess : kNetFailed;
    checking_ = false;
  });
  return out;
}

}  // namespace tl::netstatus
