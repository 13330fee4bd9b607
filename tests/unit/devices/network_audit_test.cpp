/*
 * Exercises the network audit module. It covers recording events into a bounded JSON log, deriving
 * device events from inventory snapshots, noting floating gateway failover, listing, and webhook
 * configuration and delivery. NetworkAuditTest builds each module with a temp file, a fake clock,
 * a persist function that counts writes and can be made to fail, and a retry hook that logs
 * attempt numbers and waits 1 ms. FakeSender replaces the webhook sender, and its gate can hold
 * the module's delivery worker inside Send so queueing can be observed. The last tests use the
 * real HTTP sender against loopback receivers.
 */
#include "devices/network_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "common/tls_server.h"
#include "core/timefmt.h"
#include "fakes/core/fake_clock.h"
#include "json/json.h"
#include "unit/net/test_server.h"

namespace tl::devices {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tl::testing::ErrorIs;
using tl::testing::IsOk;

// Records each sending; a closed gate holds the worker inside Send.
class FakeSender : public WebhookSender {
 public:
  struct Sent {
    std::string url;
    NetworkAuditEvent event;
  };
  // The call is recorded and waiters are woken before the gate is checked, so a test learns a
  // delivery began even while the gate is closed. The wait releases mu_, which lets Open run from
  // the test thread. A failure status is returned only after FailAll.
  Status Send(const Context&, const std::string& url, const NetworkAuditEvent& event) override {
    std::unique_lock lk(mu_);
    sent_.push_back({url, event});
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    return fail_ ? Status(Fail("webhook returned non-success status")) : Ok();
  }
  // Only the next Send is held; a sending already past its wait finishes normally.
  void Close() {
    std::lock_guard lk(mu_);
    open_ = false;
  }
  // notify_all wakes every Send held at the gate, and any WaitFor, which just rechecks its count.
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void FailAll() {
    std::lock_guard lk(mu_);
    fail_ = true;
  }
  // Waits until n sendings have begun.
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lk(mu_);
    // False when the limit passes first; sendings still held at the gate count as begun.
    return cv_.wait_for(lk, limit, [&] { return sent_.size() >= n; });
  }
  std::vector<Sent> sent() {
    // A copy is taken under the lock because the worker thread may be appending at the same time.
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  bool open_ = true;
  bool fail_ = false;
};

DeviceInventoryItem Device(std::string id, bool online) {
  DeviceInventoryItem d;
  d.device_id = std::move(id);
  d.online = online;
  return d;
}

DeviceInventoryResponse Inventory(std::vector<DeviceInventoryItem> devices) {
  DeviceInventoryResponse r;
  // emplace engages the optional result, so the module sees a present result carrying these
  // devices.
  r.result.emplace().devices = std::move(devices);
  return r;
}

std::vector<std::string> Actions(const std::vector<NetworkAuditEvent>& events) {
  std::vector<std::string> out;
  // Joins id, action and state so a whole event sequence can be checked with one ElementsAre.
  for (const auto& e : events) out.push_back(e.device_id + " " + e.action + " " + e.state);
  return out;
}

class NetworkAuditTest : public ::testing::Test {
 protected:
  // Every module shares this fixture's path, sender, clock and counters; tests copy the result to
  // swap the sender or shrink the queue.
  NetworkAuditOptions Options() {
    return NetworkAuditOptions{
        .path = path_,
        .sender = sender_,
        .queue_capacity = kWebhookQueueCapacity,
        .clock = clock_.clock(),
        .persist =
            [this](const std::string& path, std::string_view data) -> Status {
              // Failed attempts are counted too, so a test can tell that no write was even
              // attempted.
              ++writes_;
              if (fail_writes_) return Fail("write " + path + ": no space left on device");
              // Plain writes: the atomic writer has tests of its own, and
              // hundreds of synced writes would only slow this down.
              std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
              return Ok();
            },
        .retry_delay =
            [this](int attempt) {
              // The delivery worker calls this from its own thread, hence the lock; the 1 ms wait
              // keeps retry tests fast.
              std::lock_guard lk(mu_);
              delays_.push_back(attempt);
              return std::chrono::nanoseconds(1ms);
            },
    };
  }
  std::unique_ptr<NetworkAuditModule> Make() { return std::make_unique<NetworkAuditModule>(Options()); }
  json::Value File() {
    // On a parse failure the raw text is printed and an empty Value returned, so the test goes on
    // to fail its own checks.
    auto v = json::Parse(dir_.Read("network-audit.json"));
    EXPECT_TRUE(v) << dir_.Read("network-audit.json");
    return v ? *v : json::Value();
  }
  std::vector<NetworkAuditEvent> All(NetworkAuditModule& m) {
    // With no device filter and a limit of 512, this returns the whole log, newest first.
    auto r = m.List("", 512);
    EXPECT_THAT(r, IsOk());
    return r ? r->result->events : std::vector<NetworkAuditEvent>{};
  }
  std::vector<int> Delays() {
    std::lock_guard lk(mu_);
    return delays_;
  }

  tl::testing::TempDir dir_;
  // Declared after dir_, so dir_ is built first and file() can name a path inside it.
  std::string path_ = dir_.file("network-audit.json");
  tl::testing::FakeClock clock_;
  // Shared so the test keeps a handle to the gate while the module uses the same object.
  std::shared_ptr<FakeSender> sender_ = std::make_shared<FakeSender>();
  int writes_ = 0;
  bool fail_writes_ = false;
  // Guards delays_ only; the other counters are touched from the test thread.
  std::mutex mu_;
  std::vector<int> delays_;
};

TEST_F(NetworkAuditTest, KeepsTheNewest512EventsAndSanitisesReasons) {
  auto m = Make();
  // Each call takes the next sequence number, so 600 records leave event_89 through event_600 (600
  // − 512 = 88 dropped), oldest first in the file, all stamped with the fake clock's unchanging
  // time.
  for (int i = 1; i <= 600; ++i) m->Record(Context::Background(), "", "traffic_quota", "policy_changed", "success", "");
  json::Value f = File();
  EXPECT_EQ(f["sequence"], 600);
  ASSERT_EQ(f["events"].size(), 512u);
  EXPECT_EQ(f["events"][0]["id"], "event_89");
  EXPECT_EQ(f["events"][511]["id"], "event_600");
  EXPECT_EQ(f["events"][0]["at"], FormatLocalRFC3339Nano(clock_.Now()));
  // The file carries a webhookSecret of 64 lowercase hex digits even though no webhook was ever
  // configured.
  EXPECT_THAT(f["webhookSecret"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  // The file's keys in their order; no device seen yet.
  std::vector<std::string> keys;
  for (auto it = f.begin(); it != f.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("schemaVersion", "sequence", "events", "webhook", "seenDevices", "deviceOnline",
                                "deviceOrder", "webhookSecret"));
  // With no device observed, deviceOrder is stored as null rather than an empty array.
  EXPECT_TRUE(f["deviceOrder"].is_null());

  // Reasons are trimmed and cut to 160 code points. For the dns resource the reason is emptied
  // entirely.
  struct Case {
    std::string resource, reason, want;
  } cases[] = {
      {"x", std::string(200, 'a'), std::string(160, 'a')},
      {"x", "   ", ""},
      {"x", "  daily \n", "daily"},
      // Code points, not bytes: never cut inside a character.
      {"x", std::string(159, 'a') + "\xc3\xa9\xc3\xa9", std::string(159, 'a') + "\xc3\xa9"},
      {"dns", "example.com", ""},
  };
  // Each case records the newest event, so the front of the newest-first list is the one just
  // added.
  for (const Case& c : cases) {
    m->Record(Context::Background(), "mac:a", c.resource, "policy_changed", "success", c.reason);
    EXPECT_EQ(All(*m).front().reason, c.want) << c.reason;
  }
  // The last case, for dns, ended with an empty reason, and an empty reason is left out of the
  // file instead of written as "".
  EXPECT_FALSE(File()["events"][511].contains("reason"));
}

TEST_F(NetworkAuditTest, InventoryObservationAnnouncesNewDevicesAndStateChanges) {
  auto m = Make();
  // The item with an empty id is skipped. mac:a and mac:b get new_device events carrying their
  // current state. The list is newest first, so mac:b, second in the inventory, comes above mac:a.
  auto first = Inventory({Device("mac:a", true), Device("", true), Device("mac:b", false)});
  m->ObserveInventory(&first);
  EXPECT_THAT(Actions(All(*m)), ElementsAre("mac:b new_device offline", "mac:a new_device online"));
  json::Value f = File();
  EXPECT_EQ(f["deviceOrder"], json::Value::array({"mac:a", "mac:b"}));
  EXPECT_EQ(f["deviceOnline"], json::Value::parse(R"({"mac:a":true,"mac:b":false})"));
  // The whole snapshot is saved in one write, with deviceOrder following inventory order.
  EXPECT_EQ(writes_, 1);

  // The same list again: nothing new, nothing written.
  m->ObserveInventory(&first);
  EXPECT_EQ(writes_, 1);
  // mac:a goes offline once (one event), mac:b comes online, a device that
  // left the list is left alone.
  auto second = Inventory({Device("mac:a", false), Device("mac:b", true)});
  // third omits mac:b, which yields no event, and mac:a stays offline. A null inventory is
  // ignored, so only second causes a write, taking writes_ to 2.
  auto third = Inventory({Device("mac:a", false)});
  m->ObserveInventory(&second);
  m->ObserveInventory(&third);
  m->ObserveInventory(nullptr);
  EXPECT_THAT(Actions(All(*m)), ElementsAre("mac:b device_online online", "mac:a device_offline offline",
                                            "mac:b new_device offline", "mac:a new_device online"));
  EXPECT_EQ(writes_, 2);
}

TEST_F(NetworkAuditTest, DeviceBeyondTheLimitIsForgottenAndAnnouncedAgain) {
  auto m = Make();
  std::vector<DeviceInventoryItem> many;
  // One device more than kNetworkAuditDeviceLimit. The oldest in order, mac:0, is evicted from the
  // order, the seen marks and the online state, so its return counts as new.
  for (size_t i = 0; i <= kNetworkAuditDeviceLimit; ++i) many.push_back(Device("mac:" + std::to_string(i), true));
  auto inv = Inventory(many);
  m->ObserveInventory(&inv);
  json::Value f = File();
  EXPECT_EQ(f["deviceOrder"].size(), kNetworkAuditDeviceLimit);
  EXPECT_EQ(f["deviceOrder"][0], "mac:1");
  EXPECT_FALSE(f["seenDevices"].contains("mac:0"));
  EXPECT_FALSE(f["deviceOnline"].contains("mac:0"));
  auto again = Inventory({Device("mac:0", true)});
  m->ObserveInventory(&again);
  // The log keeps only the newest 512 events: the first announcement is
  // gone, the second is the newest event.
  EXPECT_THAT(Actions(m->List("mac:0", 5)->result->events), ElementsAre("mac:0 new_device online"));
  // The limit-plus-one first announcements and the second announcement of mac:0 give a sequence of
  // kNetworkAuditDeviceLimit + 2.
  EXPECT_EQ(File()["sequence"], kNetworkAuditDeviceLimit + 2);
}

TEST_F(NetworkAuditTest, FloatingGatewayFailoverOnlyBetweenTwoHolders) {
  auto m = Make();
  // Only a change between two non-empty holders logs gateway_failover, with the new holder as
  // state and no device id. Views that are disabled, not "available", or have an empty holder
  // change nothing, and neither does a null view.
  FloatingGatewayView view{.config_enabled = true, .capability = "available", .holder = "A"};
  m->ObserveFloatingGateway(&view);  // from nobody: stored, no event
  EXPECT_EQ(writes_, 1);
  EXPECT_EQ(File()["floatingGatewayHolder"], "A");
  m->ObserveFloatingGateway(&view);  // the same holder writes nothing
  EXPECT_EQ(writes_, 1);
  for (FloatingGatewayView ignored : {FloatingGatewayView{false, "available", "C"},
                                      FloatingGatewayView{true, "unsupported", "C"},
                                      FloatingGatewayView{true, "available", ""}}) {
    m->ObserveFloatingGateway(&ignored);
  }
  m->ObserveFloatingGateway(nullptr);
  view.holder = "B";
  m->ObserveFloatingGateway(&view);
  auto events = All(*m);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].resource, "floating_gateway");
  EXPECT_EQ(events[0].action, "gateway_failover");
  EXPECT_EQ(events[0].state, "B");
  EXPECT_EQ(events[0].device_id, "");
  EXPECT_EQ(File()["floatingGatewayHolder"], "B");
}

TEST_F(NetworkAuditTest, ListFiltersNewestFirstAndShowsTheWebhookView) {
  auto m = Make();
  // An empty log lists with eventLimit 512 and a disabled webhook whose events serialise as null.
  auto empty = m->List("", 0);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*json::Encode(json::ToValue(*empty)),
            R"({"result":{"capabilities":null,"events":[],"eventLimit":512,"webhook":{"enabled":false,"events":null}}})");
  EXPECT_FALSE(std::filesystem::exists(path_)) << "a read writes nothing";

  // Odd i records mac:A, so mac:A owns the even sequence numbers event_2 through event_60.
  for (int i = 0; i < 60; ++i) m->Record(Context::Background(), i % 2 ? "mac:A" : "mac:a", "r", "policy_changed", "s", "");
  // A zero, negative or above-512 limit falls back to 50 entries, while 512 itself returns all 60.
  for (int64_t limit : {0, 1000, -1}) EXPECT_EQ(m->List("", limit)->result->events.size(), 50u) << limit;
  EXPECT_EQ(m->List("", 512)->result->events.size(), 60u);
  auto only = m->List("mac:A", 3)->result->events;
  ASSERT_EQ(only.size(), 3u);
  // Newest first and only mac:A, so the three are event_60, event_58 and event_56; mac:a is not
  // matched.
  EXPECT_EQ(only[0].id, "event_60");
  EXPECT_EQ(only[2].id, "event_56");
  // The filter is not trimmed, so a leading space matches no device.
  EXPECT_TRUE(m->List(" mac:A", 3)->result->events.empty());

  WebhookConfig on{.enabled = true, .url = "https://hooks.example/t0ken", .events = {"new_device"}};
  ASSERT_THAT(m->SetWebhook(&on), IsOk());
  auto view = json::Encode(json::ToValue(m->List("", 1)->result->webhook));
  // The view never echoes the URL, only the word "configured" in its place.
  EXPECT_EQ(*view, R"({"enabled":true,"url":"configured","events":["new_device"]})");
}

TEST_F(NetworkAuditTest, WebhookValidation) {
  struct Case {
    WebhookConfig config;
    std::string error;  // "" when valid
  } cases[] = {
      {{true, "ftp://h/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "https://user:pw@h/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "https://user@h/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "https://:pw@h/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "/relative", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      // No host, or an authority that names none.
      {{true, "http:///x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http:/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "https:x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://?q", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://:80/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://@/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://%20/x", {"new_device"}}, "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://h/" + std::string(2049 - 9, 'a'), {"new_device"}},
       "webhook URL must be an HTTP(S) URL without embedded credentials"},
      {{true, "http://h/" + std::string(2048 - 9, 'a'), {"new_device"}}, ""},
      {{true, "HTTPS://h:8443/x?k=v", {"new_device"}}, ""},
      {{true, "http://[::1]:8080", {"new_device"}}, ""},
      {{true, "http://h?k=v", {"new_device"}}, ""},
      {{true, "https://h/x", {"new_device", "dns_lookup"}}, "unsupported webhook event"},
      {{true, "https://h/x", {}}, "at least one webhook event is required"},
      {{false, "ftp://anything", {"bogus"}}, ""},
  };
  for (Case& c : cases) {
    // Only the first 40 characters are traced, so the long-URL cases keep failure output readable.
    SCOPED_TRACE(c.config.url.substr(0, 40));
    Status s = ValidateWebhookConfig(&c.config);
    if (c.error.empty()) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, ErrorIs(c.error));
    }
  }
  EXPECT_THAT(ValidateWebhookConfig(nullptr), ErrorIs("webhook config is required"));

  auto m = Make();
  // Repeats dropped in order; a disabled webhook is stored bare.
  WebhookConfig dup{true, "https://h/x", {"policy_changed", "policy_changed", "new_device"}};
  ASSERT_THAT(m->SetWebhook(&dup), IsOk());
  // Events are stored in the order first seen, without their repeats.
  EXPECT_EQ(File()["webhook"]["events"], json::Value::array({"policy_changed", "new_device"}));
  WebhookConfig off{false, "https://h/x", {"new_device"}};
  auto reply = m->SetWebhook(&off);
  ASSERT_THAT(reply, IsOk());
  // Turning the webhook off replies with the same view an empty List gives.
  EXPECT_EQ(*json::Encode(json::ToValue(*reply)),
            R"({"result":{"capabilities":null,"events":[],"eventLimit":512,"webhook":{"enabled":false,"events":null}}})");
  EXPECT_EQ(File()["webhook"], json::Value::parse(R"({"enabled":false,"events":null})"));

  // A refusal is a reply, before anything is read.
  WebhookConfig bad{true, "ftp://h", {"new_device"}};
  int before = writes_;
  reply = m->SetWebhook(&bad);
  ASSERT_THAT(reply, IsOk());
  // The refusal is an OK reply carrying a validation_failed error, with empty capabilities, a zero
  // eventLimit and a null webhook, and no write is attempted.
  EXPECT_EQ(*json::Encode(json::ToValue(*reply)),
            R"({"result":{"capabilities":{},"events":[],"eventLimit":0,"webhook":null,"error":{"code":"validation_failed",)"
            R"("message":"webhook URL must be an HTTP(S) URL without embedded credentials"}}})");
  EXPECT_EQ(writes_, before);
}

// A failed write of new settings leaves the old ones in force, in memory as
// on disk.
TEST_F(NetworkAuditTest, FailedWebhookWriteKeepsThePreviousSettings) {
  auto m = Make();
  WebhookConfig first{true, "https://one.example/h", {"policy_changed"}};
  ASSERT_THAT(m->SetWebhook(&first), IsOk());
  fail_writes_ = true;
  WebhookConfig second{true, "https://two.example/h", {"new_device"}};
  // The error carries the persist function's text.
  EXPECT_THAT(m->SetWebhook(&second), ErrorIs(HasSubstr("no space left")));
  fail_writes_ = false;

  // Deliveries still follow the first settings.
  m->Record(Context::Background(), "", "network_rules", "policy_changed", "success", "");
  auto inv = Inventory({Device("mac:a", true)});
  m->ObserveInventory(&inv);
  ASSERT_TRUE(sender_->WaitFor(1));
  std::this_thread::sleep_for(50ms);
  auto sent = sender_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://one.example/h");
  EXPECT_EQ(File()["webhook"]["url"], "https://one.example/h");
}

TEST_F(NetworkAuditTest, DamagedFileStopsRecordingUntilRepaired) {
  auto m = Make();
  WebhookConfig on{true, "https://h/x", {"new_device"}};
  // The damaged files are unparsable, the wrong schema version, missing a version, and events that
  // are not an array. Each one makes List and SetWebhook fail, and makes Record drop its event
  // without touching the file.
  for (const std::string& bad : {std::string("{"), std::string(R"({"schemaVersion":2})"), std::string("{}"),
                                std::string(R"({"schemaVersion":1,"events":"x"})")}) {
    dir_.Put("network-audit.json", bad);
    EXPECT_THAT(m->List("", 10), ErrorIs("invalid network audit file")) << bad;
    EXPECT_THAT(m->SetWebhook(&on), ErrorIs("invalid network audit file")) << bad;
    m->Record(Context::Background(), "mac:a", "x", "policy_changed", "success", "");
    EXPECT_EQ(dir_.Read("network-audit.json"), bad) << "a damaged file is never overwritten";
  }

  // Repaired by hand: missing members come back, the device state is
  // rebuilt from the order and the seen marks.
  dir_.Put("network-audit.json", R"({"schemaVersion":1,"sequence":7,)"
                                 R"("seenDevices":{"mac:z":true,"mac:b":true,"mac:a":true,"mac:off":false},)"
                                 R"("deviceOnline":{"mac:b":true},)"
                                 R"("deviceOrder":["mac:b","","mac:gone","mac:b","mac:a"],"webhookSecret":"abc"})");
  // The repaired file has no events member, yet lists as an empty log, and the sequence resumes
  // from 7.
  auto list = m->List("", 10);
  ASSERT_THAT(list, IsOk());
  EXPECT_TRUE(list->result->events.empty());
  auto inv = Inventory({Device("mac:b", false)});
  // mac:b was stored online, and this snapshot shows it offline, hence device_offline as event_8.
  m->ObserveInventory(&inv);
  json::Value f = File();
  EXPECT_EQ(f["sequence"], 8);
  EXPECT_EQ(f["events"][0]["id"], "event_8");
  EXPECT_EQ(f["events"][0]["action"], "device_offline");
  // Empty, repeated and never-seen ids (mac:gone) leave the order. Seen devices missing from it
  // are appended, here mac:off before mac:z. Every device in the order is then marked seen, and
  // online false unless stored otherwise.
  EXPECT_EQ(f["deviceOrder"], json::Value::array({"mac:b", "mac:a", "mac:off", "mac:z"}));
  EXPECT_EQ(f["seenDevices"], json::Value::parse(R"({"mac:a":true,"mac:b":true,"mac:off":true,"mac:z":true})"));
  EXPECT_EQ(f["deviceOnline"], json::Value::parse(R"({"mac:a":false,"mac:b":false,"mac:off":false,"mac:z":false})"));
  // The missing webhook comes back disabled, and the given secret is kept as is, even though it is
  // not 64 digits.
  EXPECT_EQ(f["webhook"], json::Value::parse(R"({"enabled":false,"events":null})"));
  EXPECT_EQ(f["webhookSecret"], "abc");
}

TEST(WebhookRetryDelay, DoublesFromOneSecondAtMostFiveTimes) {
  std::vector<int64_t> got;
  for (int attempt = 1; attempt <= 7; ++attempt) {
    // Attempt n gives 2^(n-1) seconds, held at 32 from attempt 6 on.
    got.push_back(std::chrono::duration_cast<std::chrono::seconds>(WebhookRetryDelay(attempt)).count());
  }
  EXPECT_THAT(got, ElementsAre(1, 2, 4, 8, 16, 32, 32));
}

// The pseudonym an independent HMAC gives: key = the file's secret decoded
// from hex.
std::string Pseudonym(const std::string& secret_hex, const std::string& device_id) {
  std::string key;
  // Hex pairs become key bytes; a trailing odd digit is ignored.
  for (size_t i = 0; i + 1 < secret_hex.size(); i += 2) {
    key += static_cast<char>(std::stoi(secret_hex.substr(i, 2), nullptr, 16));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC-SHA256 of the raw device id, keyed by the decoded secret.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(device_id.data()), device_id.size(), md, &len);
  char hex[3];
  std::string out = "device_";
  // The first 10 digest bytes become 20 hex digits after the "device_" prefix.
  for (int i = 0; i < 10; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

std::string BodyOf(const std::string& request) {
  // The body is everything after the first blank line, or empty when the headers never end.
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

// The real sender against a loopback receiver: subscribed events only, a
// pseudonym in place of the device id, no reason; failures retried four times
// after the injected delays.
TEST_F(NetworkAuditTest, WebhookDeliversPseudonymsAndRetries) {
  net::testing::TestServer receiver;
  NetworkAuditOptions o = Options();
  o.sender = NewHttpWebhookSender();
  NetworkAuditModule m(o);
  WebhookConfig on{true, "http://" + receiver.hostport() + "/hook?token=t0ken", {"new_device", "quota_exceeded"}};
  ASSERT_THAT(m.SetWebhook(&on), IsOk());
  // Two replies are queued for the two subscribed events; the receiver answers requests in this
  // order.
  receiver.Reply(net::testing::TestServer::Response(204, ""));
  receiver.Reply(net::testing::TestServer::Response(200, "ignored"));
  auto inv = Inventory({Device("mac:02:00:00:00:00:01", true)});
  // policy_changed is not subscribed and sends nothing, but it takes sequence 1, so the new_device
  // delivery is event_2.
  m.Record(Context::Background(), "mac:x", "traffic_quota", "policy_changed", "success", "not subscribed");
  m.ObserveInventory(&inv);
  m.Record(Context::Background(), "", "traffic_quota", "quota_exceeded", "exceeded", "daily");
  // Polls for up to 2 s until both requests arrive.
  for (int i = 0; i < 200 && receiver.Requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto reqs = receiver.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string secret = File()["webhookSecret"].get<std::string>();
  EXPECT_THAT(reqs[0], ::testing::StartsWith("POST /hook?token=t0ken HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("Content-Type: application/json\r\n"));
  auto first = json::Parse(BodyOf(reqs[0]));
  ASSERT_TRUE(first) << reqs[0];
  EXPECT_EQ((*first)["deviceId"], Pseudonym(secret, "mac:02:00:00:00:00:01"));
  EXPECT_EQ((*first)["action"], "new_device");
  EXPECT_EQ((*first)["id"], "event_2");
  auto second = json::Parse(BodyOf(reqs[1]));
  ASSERT_TRUE(second) << reqs[1];
  // An event with an empty device id leaves deviceId out of the body.
  EXPECT_FALSE(second->contains("deviceId"));
  EXPECT_FALSE(second->contains("reason")) << "the reason stays in the log";
  EXPECT_EQ(m.List("", 1)->result->events[0].reason, "daily");

  // A redirect is a failure: sent five times in all, after delays 1 to 4.
  for (int i = 0; i < 5; ++i) receiver.Reply(net::testing::TestServer::Response(302, "", "Location: /elsewhere\r\n"));
  m.Record(Context::Background(), "", "traffic_quota", "quota_exceeded", "exceeded", "weekly");
  for (int i = 0; i < 300 && receiver.Requests().size() < 7; ++i) std::this_thread::sleep_for(10ms);
  // The extra pause gives an unexpected sixth attempt time to arrive before counting.
  std::this_thread::sleep_for(100ms);
  reqs = receiver.Requests();
  EXPECT_EQ(reqs.size(), 7u);
  for (size_t i = 2; i < reqs.size(); ++i) EXPECT_THAT(reqs[i], ::testing::StartsWith("POST /hook?")) << i;
  // The delay hook is called with attempts 1 to 4, before the second to fifth sendings.
  EXPECT_THAT(Delays(), ElementsAre(1, 2, 3, 4));
}

// The sender keeps certificate checks on: a receiver with a self-signed
// certificate gets no event.
TEST(HttpWebhookSender, RefusesAnUntrustedCertificateAndNonSuccess) {
  tl::testing::TlsServer tls;
  auto sender = NewHttpWebhookSender();
  NetworkAuditEvent e{.id = "event_1", .at = "t", .resource = "r", .action = "new_device", .state = "online"};
  // The query carries a token, so the error below is checked to leave it out.
  Status s = sender->Send(Context::Background(), "https://" + tls.hostport() + "/hook?token=s3cret", e);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "webhook request failed") << "the URL never appears in the error";
  // The listener notes the refusal once the client has hung up.
  for (int i = 0; i < 200 && tls.handshakes_failed() == 0; ++i) std::this_thread::sleep_for(10ms);
  // Exactly one refused handshake, and no request ever reached the listener.
  EXPECT_EQ(tls.handshakes_failed(), 1);
  EXPECT_TRUE(tls.Requests().empty());

  net::testing::TestServer plain;
  plain.Reply(net::testing::TestServer::Response(500, "oops"));
  // A 500 reply fails with a fixed message rather than the status or body.
  EXPECT_THAT(sender->Send(Context::Background(), "http://" + plain.hostport() + "/", e),
              ErrorIs("webhook returned non-success status"));
}

// One worker, a queue of fixed room: a delivery that finds it full is
// dropped; deliveries still queued when the webhook is turned off are never
// sent.
TEST_F(NetworkAuditTest, FullQueueDropsAndDisablingStopsQueuedDeliveries) {
  NetworkAuditOptions o = Options();
  // Room for two queued deliveries besides the one the worker is holding.
  o.queue_capacity = 2;
  NetworkAuditModule m(o);
  WebhookConfig on{true, "https://h/x", {"policy_changed"}};
  ASSERT_THAT(m.SetWebhook(&on), IsOk());
  sender_->Close();
  m.Record(Context::Background(), "", "r", "policy_changed", "success", "");
  // event_1 is taken by the worker and held at the gate.
  ASSERT_TRUE(sender_->WaitFor(1));  // held in Send
  // event_2 and event_3 fill the queue, and event_4 and event_5 find it full and are dropped.
  for (int i = 0; i < 4; ++i) m.Record(Context::Background(), "", "r", "policy_changed", "success", "");
  sender_->Open();
  ASSERT_TRUE(sender_->WaitFor(3));
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> ids;
  for (const auto& s : sender_->sent()) ids.push_back(s.event.id);
  // The held delivery and the two queued ones finish in order, and the dropped ones never appear.
  EXPECT_THAT(ids, ElementsAre("event_1", "event_2", "event_3"));

  sender_->Close();
  // event_6 becomes the fourth sending and is held, while event_7 waits in the queue.
  m.Record(Context::Background(), "", "r", "policy_changed", "success", "");
  ASSERT_TRUE(sender_->WaitFor(4));
  m.Record(Context::Background(), "", "r", "policy_changed", "success", "");
  WebhookConfig off{false, "", {}};
  // Disabling discards the queued event_7. The held event_6 still completes after Open, so the
  // total stays at 4.
  ASSERT_THAT(m.SetWebhook(&off), IsOk());
  sender_->Open();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sender_->sent().size(), 4u);
}

}  // namespace
}  // namespace tl::devices
