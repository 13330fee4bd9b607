// Every registered GET row of the LAN control route table on the real
// `serve` in the simulated router answers with its reply record (HTTP 200,
// JSON), never the failure envelope of a module that could not run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "json/record.h"
#include "e2e/lancontrol_v2_fixture.h"
#include "modules/lancontrol/routes.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lancontrol_get_rows_test {
namespace {

class LanControlGetRowsE2E : public e2e::LanControlV2Test {
 public:
  LanControlGetRowsE2E() : e2e::LanControlV2Test(lancontrol::kRoutePrefix) {}
};

TEST_F(LanControlGetRowsE2E, EveryGetRowAnswersItsRecord) {
  // The rows that read a device or a target get one the router knows.
  json::Value devices = Call("GET", "v2/devices/");
  ASSERT_FALSE(devices["result"]["devices"].empty()) << devices.dump();
  const std::string device = devices["result"]["devices"][0]["deviceId"].get<std::string>();
  int checked = 0;
  for (const lancontrol::Route& row : lancontrol::RouteTable()) {
    if (row.method != lancontrol::RouteMethod::kGet || (row.serve == nullptr)) continue;
    ++checked;
    const std::string path = std::string(row.path) + "?deviceId=" + device + "&targetId=self&range=day&lan=lan";
    const std::string body = Raw("GET", path);
    SCOPED_TRACE(std::string(row.path) + " " + body);
    auto reply = json::Parse(body);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_object());
    EXPECT_FALSE(reply->contains("success") && (*reply)["success"] == -1000) << "the failure envelope";
  }
  EXPECT_GE(checked, 20);
}

}  // namespace
}  // namespace lancontrol_get_rows_test
}  // namespace tl
