#include "service/service_backend.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl::service {
namespace {

class OneDevice : public devices::DeviceInventorySource {
 public:
  devices::DeviceInventorySourceSnapshot Read(const Context&) override {
    devices::DeviceInventorySourceSnapshot s;
    s.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
    return s;
  }
};

struct BackendTest : ::testing::Test {
  std::vector<std::string> built;  // construction order
  Replaceable<std::shared_ptr<devices::DeviceInventoryModule>()>::Override over =
      newDeviceInventoryModule.Replace([this] {
        built.push_back("deviceInventory");
        devices::DeviceInventoryOptions o;
        o.source = std::make_shared<OneDevice>();
        o.history_path = ::testing::TempDir() + "tl-backend-history.json";
        o.manual_path = ::testing::TempDir() + "tl-backend-manual.json";
        o.persist_history = [](const std::string&, std::string_view) { return Ok(); };
        return std::make_shared<devices::DeviceInventoryModule>(o);
      });
};

TEST_F(BackendTest, ConstructionBuildsEachModuleOnceInOrder) {
  auto b = NewServiceBackend();
  EXPECT_EQ(built, std::vector<std::string>{"deviceInventory"});
  auto inv = b->deviceInventory();
  EXPECT_EQ(inv, b->deviceInventory());
  EXPECT_EQ(built.size(), 1u) << "accessors never rebuild a module built at construction";

  auto list = b->GetDeviceInventoryV2(Context::Background());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list.value()->result->devices.size(), 1u);
  EXPECT_EQ(list.value()->result->devices[0].device_id, "mac:aa:bb:cc:dd:ee:01");
}

TEST_F(BackendTest, ManualAddDecodesBeforeBuildingAnything) {
  ServiceBackend b;  // no modules yet
  httpapi::Request r;
  r.body = R"({"mac": 1})";
  auto reply = b.PostDeviceInventoryV2(Context::Background(), r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "invalid manual device request");
  EXPECT_TRUE(built.empty());

  r.body = R"({"mac":"01:00:5e:00:00:01"})";
  reply = b.PostDeviceInventoryV2(Context::Background(), r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "a valid unicast MAC address is required");
  EXPECT_EQ(built, std::vector<std::string>{"deviceInventory"}) << "the accessor builds the missing module";
}

}  // namespace
}  // namespace tl::service
