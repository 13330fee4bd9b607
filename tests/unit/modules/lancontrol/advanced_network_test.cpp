/*
 * Tests the LAN management probe and the advanced-network status view. ManagementProbeModule
 * checks a request (device id, scheme, port, address, then the inventory's current ownership of
 * that address). It then sends a single HEAD request and reports the outcome inside a successful
 * response, auditing only the probes it actually sent. ProbeNetwork moves the test thread into a
 * fresh network namespace so real listeners can sit on LAN-like addresses.
 * AdvancedNetworkModule.Status combines the capability table with the newest network-audit events.
 */
#include "modules/lancontrol/advanced_network.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "common/tls_server.h"
#include "core/unique_fd.h"
#include "exec/process.h"
#include "fakes/devices/fake_inventory.h"
#include "fakes/ports/fake_audit_recorder.h"
#include "json/json.h"
#include "unit/net/test_server.h"

namespace tl::lancontrol {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tl::testing::IsOk;
using net::testing::TestServer;

using FakeAudit = tl::fakes::FakeAuditRecorder;

// Builds an inventory device with the given current and historical addresses, none of them marked
// primary.
devices::DeviceInventoryItem Owner(std::string id, std::vector<std::string> current,
                                   std::vector<std::string> historical = {}) {
  devices::DeviceInventoryItem d;
  d.device_id = std::move(id);
  for (auto& a : current) d.addresses.current.push_back({.family = 4, .address = a, .primary = false});
  for (auto& a : historical) d.addresses.historical.push_back({.family = 4, .address = a, .primary = false});
  return d;
}

std::string Json(const ManagementProbeResponse& r) { return *json::Encode(json::ToValue(r)); }

// Validation failures still come back as an Ok response: reachable false, durationMs 0 and code
// validation_failed, with the first failing check's message.
TEST(ManagementProbe, RefusalsInOrderAndWithoutSending) {
  auto inv = std::make_shared<tl::testing::FakeInventory>();
  inv->devices = {Owner("mac:a", {"192.168.1.20", "fd00::10"}, {"192.168.1.30"})};
  auto audit = std::make_shared<FakeAudit>();
  ManagementProbeModule probe(inv, audit);
  struct Case {
    ManagementProbeRequest req;
    std::string error;
  } cases[] = {
      {{" \t", "192.168.1.20", "http", 80}, "deviceId is required"},
      // Scheme before port before address, as sent (no trimming, case counts).
      {{"mac:a", "8.8.8.8", "HTTP", 22}, "scheme must be http or https"},
      {{"mac:a", "8.8.8.8", " http", 80}, "scheme must be http or https"},
      {{"mac:a", "8.8.8.8", "https", 22}, "port is not in the management probe allowlist"},
      {{"mac:a", "8.8.8.8", "https", 8443}, "address must be a private LAN IP"},
      {{"mac:a", "127.0.0.1", "http", 80}, "address must be a private LAN IP"},
      {{"mac:a", "0.0.0.0", "http", 80}, "address must be a private LAN IP"},
      {{"mac:a", "ff02::1", "http", 80}, "address must be a private LAN IP"},
      {{"mac:a", "::ffff:8.8.8.8", "http", 80}, "address must be a private LAN IP"},
      {{"mac:a", "host.lan", "http", 80}, "address must be a private LAN IP"},
      {{"mac:a", "172.32.0.1", "http", 80}, "address must be a private LAN IP"},
      // These pass the address check; only the inventory can own them.
      {{"mac:a", "fe80::1", "http", 80}, "address is not currently owned by this device"},
      {{"mac:a", "169.254.1.1", "http", 80}, "address is not currently owned by this device"},
      {{"mac:a", "192.168.1.30", "http", 80}, "address is not currently owned by this device"},  // historical
      {{"MAC:A", "192.168.1.20", "http", 80}, "address is not currently owned by this device"},
      {{" mac:a", "192.168.1.20", "http", 80}, "address is not currently owned by this device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.device_id + " " + c.req.address + " " + c.req.scheme + " " + std::to_string(c.req.port));
    auto r = probe.Probe(Context::Background(), &c.req);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(Json(*r), R"({"result":{"reachable":false,"durationMs":0,"error":{"code":"validation_failed","message":")" +
                            c.error + R"("}}})");
  }
  // A null request reports the same missing-deviceId message.
  EXPECT_THAT(probe.Probe(Context::Background(), nullptr)->result->error->message, "deviceId is required");
  // Mapped and zero-padded forms of an owned address are the same address.
  for (const char* owned : {" 192.168.1.20 ", "::ffff:192.168.1.20", "fd00:0:0:0:0:0:0:10"}) {
    ManagementProbeRequest req{"mac:a", owned, "http", 80};
    EXPECT_THAT(probe.ValidateTarget(Context::Background(), &req), IsOk()) << owned;
  }

  // An inventory error's text becomes the response message.
  inv->err = Error("device inventory source is unavailable");
  ManagementProbeRequest ok{"mac:a", "192.168.1.20", "http", 80};
  EXPECT_EQ(probe.Probe(Context::Background(), &ok)->result->error->message, "device inventory source is unavailable");
  // With no inventory at all the message is "device inventory is unavailable".
  ManagementProbeModule without(nullptr, audit);
  EXPECT_EQ(without.Probe(Context::Background(), &ok)->result->error->message, "device inventory is unavailable");
  // None of these requests reached a target, so none was audited.
  EXPECT_TRUE(audit->events.empty());
}

TEST(AdvancedNetwork, StatusHasTheSevenCapabilitiesAndTheAuditView) {
  tl::testing::TempDir dir;
  auto audit = std::make_shared<devices::NetworkAuditModule>(
      devices::NetworkAuditOptions{.path = dir.file("network-audit.json")});
  // Records 25 events; the first three belong to mac:b.
  for (int i = 0; i < 25; ++i) audit->Record(Context::Background(), i < 3 ? "mac:b" : "mac:a", "r", "a", "s", "");
  AdvancedNetworkModule view(nullptr, nullptr, nullptr, audit,
                             {.files = {.bandix = dir.file("bandix"), .firewall = dir.file("firewall")}});
  auto r = view.Status("");
  ASSERT_THAT(r, IsOk());
  // At most 20 events are returned, newest first, so the first is event_25.
  EXPECT_EQ(r->result->events.size(), 20u);
  EXPECT_EQ(r->result->events[0].id, "event_25");
  auto caps = json::ToValue(r->result->capabilities);
  std::vector<std::string> keys;
  for (auto it = caps.begin(); it != caps.end(); ++it) keys.push_back(it.key());
  // The writer's map order, not the table's.
  EXPECT_THAT(keys, ElementsAre("connection_insights", "dns_insights", "identification_updates", "ipv6_reservation",
                                "management_probe", "multi_wan", "segmentation"));
  // With no file at the bandix path the connection_insights capability is not_installed.
  EXPECT_EQ(caps["connection_insights"],
            json::Value::parse(R"({"state":"not_installed","reason":"bandix_not_installed",)"
                               R"("detail":"Optional Bandix adapter; not shown in the default device columns."})"));
  // An available capability carries no "reason" key.
  EXPECT_FALSE(caps["management_probe"].contains("reason"));
  EXPECT_EQ(caps["identification_updates"]["reason"], "built_in_rules_only");
  EXPECT_EQ(view.Status("mac:b")->result->events.size(), 3u);

  // Once a file exists at that path, the reason changes to adapter_contract_not_verified.
  dir.Put("bandix", "#!/bin/sh\n");
  EXPECT_EQ(json::ToValue(view.Status("")->result->capabilities)["connection_insights"]["reason"],
            "adapter_contract_not_verified");

  // The audit log's failure is the view's, with no partial reply.
  dir.Put("network-audit.json", "{");
  AdvancedNetworkModule broken(nullptr, nullptr, nullptr,
                               std::make_shared<devices::NetworkAuditModule>(
                                   devices::NetworkAuditOptions{.path = dir.file("network-audit.json")}));
  EXPECT_THAT(broken.Status(""), tl::testing::ErrorIs("invalid network audit file"));
}

// Runs a command with stderr captured and a 10 s limit; on failure the status text is followed by
// the command's stderr.
Status Tool(const std::vector<std::string>& argv) {
  exec::RunOptions o;
  o.err = exec::Stdio::kPipe;
  o.timeout = 10s;
  auto r = exec::Run(Context::Background(), argv, o);
  if (!r.status) return Fail(Error(r.status.error().text() + ": " + r.err));
  return Ok();
}

// The probe against listeners in a network namespace this test makes (the
// calling thread moves into it; servers and probe threads started here
// inherit it): LAN-like addresses on loopback, and a "br-lan" with a
// link-local address.
class ProbeNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    // The thread's current namespace is kept open so TearDown can return to it.
    saved_ = UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!saved_ || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
    // Set only after unshare succeeded, so TearDown switches back only when the thread actually
    // moved.
    moved_ = true;
    // Puts LAN-like addresses on loopback and creates a veth end named br-lan carrying fe80::77,
    // with duplicate-address detection off so the address can be used at once.
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "addr", "add", "10.77.0.2/32", "dev", "lo"},
             {"ip", "addr", "add", "fd00::10/128", "dev", "lo"},
             {"ip", "link", "add", "br-lan", "type", "veth", "peer", "name", "tlport0"},
             {"ip", "link", "set", "tlport0", "up"},
             {"ip", "link", "set", "br-lan", "up"},
             {"ip", "addr", "add", "fe80::77/64", "dev", "br-lan", "nodad"},
         }) {
      Status st = Tool(argv);
      ASSERT_TRUE(st) << argv[1] << " " << argv[2] << ": " << st.error().text();
    }
    // mac:dev owns the IPv4 address; mac:v6 owns both IPv6 addresses.
    inv_->devices = {Owner("mac:dev", {"10.77.0.2"}), Owner("mac:v6", {"fd00::10", "fe80::77"})};
  }
  void TearDown() override {
    // Returns the thread to its saved namespace.
    if (moved_) ::setns(saved_.get(), CLONE_NEWNET);
  }
  ManagementProbeResponse Probe(ManagementProbeModule& m, ManagementProbeRequest req) {
    auto r = m.Probe(Context::Background(), &req);
    EXPECT_THAT(r, IsOk());
    // The IsOk expectation records a failure; a default response is then returned so the caller
    // can go on reading.
    return r ? *r : ManagementProbeResponse{};
  }

  UniqueFd saved_;
  bool moved_ = false;
  std::shared_ptr<tl::testing::FakeInventory> inv_ = std::make_shared<tl::testing::FakeInventory>();
  std::shared_ptr<FakeAudit> audit_ = std::make_shared<FakeAudit>();
};

TEST_F(ProbeNetwork, AnyStatusIsReachableAndNothingIsFollowed) {
  TestServer redirect(TestServer::Tcp{.address = "10.77.0.2", .port = 8080});
  TestServer auth(TestServer::Tcp{.address = "10.77.0.2", .port = 80});
  TestServer v6(TestServer::Tcp{.address = "fd00::10", .port = 8080});
  // Bound to the wildcard address, so it also answers on br-lan's link-local address.
  TestServer link_local(TestServer::Tcp{.address = "::", .port = 80});
  tl::testing::TlsServer tls({.address = "10.77.0.2", .port = 443});
  ASSERT_TRUE(redirect.bound() && auth.bound() && v6.bound() && link_local.bound());
  redirect.Reply(TestServer::Response(302, "", "Location: http://10.77.0.2:80/login\r\n"));
  auth.Reply(TestServer::Response(401, ""));
  v6.Reply(TestServer::Response(500, ""));
  link_local.Reply(TestServer::Response(200, ""));
  // Every target answers; a loaded machine (a TLS handshake under the
  // sanitizers) must not turn an answer into a time-out.
  ManagementProbeModule m(inv_, audit_, {.timeout = 30s});

  // A 302 counts as reachable and carries its status; the URL is built from the address and port.
  auto r = Probe(m, {"mac:dev", "10.77.0.2", "http", 8080});
  EXPECT_TRUE(r.result->reachable);
  EXPECT_EQ(r.result->status_code, 302);
  EXPECT_EQ(r.result->url, "http://10.77.0.2:8080/");
  EXPECT_FALSE(r.result->error);
  ASSERT_EQ(redirect.Requests().size(), 1u);
  EXPECT_THAT(redirect.Requests()[0], ::testing::StartsWith("HEAD / HTTP/1.1\r\n"));
  // Exactly one HEAD request reaches the redirecting server, and the port-80 server named in
  // Location gets nothing.
  EXPECT_TRUE(auth.Requests().empty()) << "the redirect is not followed";

  // A 401 is also reported with its status code.
  EXPECT_EQ(Probe(m, {"mac:dev", "10.77.0.2", "http", 80}).result->status_code, 401);
  // No certificate check on the probe's own client.
  r = Probe(m, {"mac:dev", "10.77.0.2", "https", 443});
  EXPECT_TRUE(r.result->reachable);
  EXPECT_EQ(r.result->status_code, 200);
  // The handshake succeeded, so the server's certificate was not rejected by the probe.
  EXPECT_EQ(tls.handshakes_failed(), 0);
  r = Probe(m, {"mac:v6", "fd00::10", "http", 8080});
  // An IPv6 address is written in brackets in the URL.
  EXPECT_EQ(r.result->url, "http://[fd00::10]:8080/");
  EXPECT_EQ(r.result->status_code, 500);
  // A link-local address carries no zone: the probe goes through br-lan.
  r = Probe(m, {"mac:v6", "fe80::77", "http", 80});
  EXPECT_EQ(r.result->url, "http://[fe80::77]:80/");
  EXPECT_TRUE(r.result->reachable) << Json(r);

  // Each of the five sent probes is audited once, in the format
  // device|management_probe|probe|success|.
  ASSERT_EQ(audit_->events.size(), 5u);
  EXPECT_EQ(audit_->events[0], "mac:dev|management_probe|probe|success|");
}

// Four probes at a time; a silent target costs the probe's 2 s limit and
// answers "unreachable".
TEST_F(ProbeNetwork, SilentTargetsTimeOutFourAtATime) {
  // This server accepts connections but sends no reply.
  TestServer silent(TestServer::Tcp{.address = "10.77.0.2", .port = 8443});
  ASSERT_TRUE(silent.bound());
  // Default options; the checks below imply four slots and a 2 s limit.
  ManagementProbeModule m(inv_, audit_);
  std::vector<ManagementProbeResponse> got(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] { got[i] = Probe(m, {"mac:dev", "10.77.0.2", "http", 8443}); });
  }
  // After a second only four requests have arrived: the fifth probe is still waiting for a slot.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(silent.Requests().size(), 4u) << "the fifth waits for a slot";
  for (auto& t : threads) t.join();
  std::vector<int64_t> ms;
  for (const auto& r : got) {
    ASSERT_TRUE(r.result);
    EXPECT_FALSE(r.result->reachable);
    EXPECT_EQ(r.result->url, "http://10.77.0.2:8443/");
    // An unanswered probe has no statusCode field in its JSON.
    EXPECT_EQ(Json(r).find("statusCode"), std::string::npos);
    EXPECT_EQ(*r.result->error, (models::DevicePolicyError{"unreachable",
                                                           "management interface did not respond within the safe timeout"}));
    ms.push_back(r.result->duration_ms);
  }
  std::sort(ms.begin(), ms.end());
  // Every probe took at least 2 s, the first four finished before 3.5 s, and the fifth's duration
  // includes its wait for a slot.
  EXPECT_GE(ms[0], 2000);
  EXPECT_LT(ms[3], 3500);
  EXPECT_GE(ms[4], 3900) << "the fifth waited for a slot, and its wait counts";
  EXPECT_LT(ms[4], 6000);
  // Timed-out probes add no audit event.
  EXPECT_TRUE(audit_->events.empty());

  // A caller that gives up while waiting for a slot gets its context's error.
  ManagementProbeModule one(inv_, audit_, {.slots = 1});
  std::thread holder([&] { (void)Probe(one, {"mac:dev", "10.77.0.2", "http", 8443}); });
  // Gives the holder time to take the only slot before the second caller arrives.
  std::this_thread::sleep_for(300ms);
  Context ctx = Context::WithTimeout(Context::Background(), 200ms);
  ManagementProbeRequest req{"mac:dev", "10.77.0.2", "http", 8443};
  // The deadline passes while waiting for the slot, so the call itself fails instead of returning
  // a response with an error in it.
  EXPECT_THAT(one.Probe(ctx, &req), tl::testing::ErrorIs("context deadline exceeded"));
  holder.join();
}

}  // namespace
}  // namespace tl::lancontrol
