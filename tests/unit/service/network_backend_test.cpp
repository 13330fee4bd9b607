/*
 * Checks that NetworkBackend calls its facade factories on every request and does not keep the
 * facades between requests. Each factory lambda counts its calls and returns a fake that answers
 * with fixed rows or a failure carrying its arguments, so each reply shows both which facade
 * answered and what it was handed. The final counts tie each request to exactly one factory run.
 */
#include "service/network_backend.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "service/shared_modules.h"

namespace tl::service {
namespace {

// Each request gets a use case of its own: the factory runs once per call.
TEST(NetworkBackend, FacadesAreObtainedAnewForEveryRequest) {
  // Returns a copy of the rows it was built with; because the factory copies `next` on each call,
  // changing `next` between requests changes only later replies.
  struct FakeList final : networkDeviceListFacade {
    Result<std::vector<devices::DeviceInfo>> rows;
    explicit FakeList(Result<std::vector<devices::DeviceInfo>> r) : rows(std::move(r)) {}
    Result<std::vector<devices::DeviceInfo>> List(const Context&) override { return rows; }
  };
  struct Public final : networkPublicAddressFacade {
    Result<network::NetworkCheckPublicNetResponse> CheckPublicAddress(const std::string& v) override {
      return Fail("asked " + v);
    }
  };
  int lists = 0, checks = 0;
  Result<std::vector<devices::DeviceInfo>> next = std::vector<devices::DeviceInfo>{{.ipv4addr = "10.0.0.2"}};
  struct Status final : networkStatusFacade {
    // Kept as given; the error text reports whether the back end passed a checker or null.
    netstatus::NetworkOnlineChecker* checker;
    explicit Status(netstatus::NetworkOnlineChecker* c) : checker(c) {}
    Result<network::NetworkStatusResponse> GetNetworkStatus(const Context&, bool mark) override {
      return Fail(std::string(mark ? "mark" : "read") + (checker ? " with checker" : " without checker"));
    }
  };
  // Built from empty factories; the status replies below show the facade then gets a null checker.
  SharedModules modules(SharedModules::Factories{});
  int statuses = 0;
  NetworkBackend be(modules, NetworkFacades{
      .device_list = [&]() -> std::unique_ptr<networkDeviceListFacade> {
        ++lists;
        return std::make_unique<FakeList>(next);
      },
      .public_address = [&]() -> std::unique_ptr<networkPublicAddressFacade> {
        ++checks;
        return std::make_unique<Public>();
      },
      .status = [&](netstatus::NetworkOnlineChecker* c) -> std::unique_ptr<networkStatusFacade> {
        ++statuses;
        return std::make_unique<Status>(c);
      },
  });
  auto ctx = Context::Background();
  auto r = be.GetNetworkDeviceList(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::Encode(json::ToValue(*r)).value(), R"({"result":{"devices":[{"ipv4addr":"10.0.0.2"}]}})");
  // The second request's list fails, with a no-ARP-entry detail attached to the error.
  next = Fail(Error("exit status 1").With(std::make_shared<const devices::devicelist::NoARPEntryDetail>()));
  auto none = be.GetNetworkDeviceList(ctx);
  ASSERT_FALSE(none);  // the route shows the failure; only other callers read it as empty
  EXPECT_EQ(none.error().text(), "exit status 1");
  EXPECT_EQ(be.CheckNetworkPublicAddress(ctx, "ipv9").error().text(), "asked ipv9");
  // The mark flag reaches the facade unchanged: true reads back as "mark", false as "read".
  EXPECT_EQ(be.GetNetworkStatus(ctx, true).error().text(), "mark without checker");
  EXPECT_EQ(be.GetNetworkStatus(ctx, false).error().text(), "read without checker");
  // Two list requests, two status requests and one public-address check give 2, 2 and 1 factory
  // runs.
  EXPECT_EQ(statuses, 2);
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace tl::service
