// The NAS routes through the real `serve` on the simulated router, over
// disks made of image files: partitioned, formatted and mounted inside the
// sandbox with the real tools, listed through the lsblk stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace nas_test {
namespace {

using tl::testing::Golden;

using namespace std::chrono_literals;

constexpr const char* kStatusPath = "/cgi-bin/luci/orvane/nas/disk/status/";

constexpr uint64_t kMiB = 1 << 20;

TEST(NasE2E, DiskStatusOverTheRoutersDisks) {
  auto router = sandbox::ServedRouter::Start(
      {.fixtures = {"router", "storage"},
       // sdd1 is a member of md0; sde is not attached.
       .files = {{"/sim/mdstat",
                  "Personalities : [raid1]\n"
                  "md0 : active raid1 sdd1[0] sde1[1]\n"
                  "      1048512 blocks super 1.2 [2/2] [UU]\n\n"
                  "unused devices: <none>\n"}},
       .disks = {{.name = "sda", .size = 1400 * kMiB, .tran = "sata", .vendor = "ATA", .model = "System SSD",
                  .serial = "S0"},
                 {.name = "sdb", .size = 1100 * kMiB, .tran = "usb", .vendor = "Kingston", .model = "DataTraveler",
                  .serial = "K1"},
                 {.name = "sdc", .size = 900 * kMiB},
                 {.name = "sdd", .size = 1100 * kMiB}}});
  ASSERT_TRUE(router) << router.error().text();
  auto& sb = router->sandbox();
  // Fixed UUIDs keep the reply the same on every run.
  auto setup = sb.Enter(
      {"sh", "-ec",
       "mk() { mkfs.ext4 -q -F -E nodiscard -U \"$2\" \"$1\"; }\n"
       "parted -s /dev/sda mklabel gpt mkpart boot ext4 1MiB 101MiB\n"
       "mk /dev/sda1 11111111-1111-4111-8111-111111111111\n"
       "mount /dev/sda1 /boot\n"
       "parted -s /dev/sdb mklabel gpt mkpart data ext4 1MiB 1000MiB mkpart small ext4 1000MiB 1016MiB\n"
       "mk /dev/sdb1 22222222-2222-4222-8222-222222222222\n"
       "mk /dev/sdb2 33333333-3333-4333-8333-333333333333\n"
       "mkdir -p /mnt/data && mount /dev/sdb1 /mnt/data\n"
       "parted -s /dev/sdc mklabel gpt mkpart p ext4 1MiB 100%\n"
       "parted -s /dev/sdd mklabel gpt mkpart p ext4 1MiB 100%\n"},
      {}, 120s);
  ASSERT_TRUE(setup) << setup.error().text();
  ASSERT_EQ(setup->status, 0) << setup->out << setup->err;
  ASSERT_TRUE(sb.ClearCalls());

  auto reply = router->AuthedGet(kStatusPath);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 200);
  if (std::getenv("TL_PRINT_GOLDEN")) std::fprintf(stderr, "%s", reply->body.c_str());
  // sda: the system disk (/boot) with its free space; sdb: the mounted data
  // partition, the hidden 16 MiB one counted; sdc is too small and sdd an
  // array member.
  EXPECT_EQ(reply->body, Golden("nas_disk_status.json"));

  auto calls = router->Calls();
  ASSERT_TRUE(calls) << calls.error().text();
  std::vector<std::vector<std::string>> lsblk;
  for (const auto& c : *calls) {
    if (c.tool == "lsblk") lsblk.push_back(c.argv);
  }
  EXPECT_THAT(lsblk, ::testing::ElementsAre(::testing::ElementsAre(
                         "--output",
                         "NAME,MOUNTPOINT,UUID,RO,SIZE,TYPE,FSTYPE,FSSIZE,FSUSED,FSUSE%,VENDOR,MODEL,PATH,PTTYPE,TRAN,"
                         "SERIAL,LABEL",
                         "--json", "-b")));

  auto refused = router->Request("GET", kStatusPath, "", {});
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->body, "{\"success\":-1001}\n");
}

// A path whose last element holds a control character never reaches the
// mount-directory script: the route's failure, and nothing recorded. A plain
// path shows that the script would have been seen.
TEST(NasE2E, MountPointRefusesControlCharactersBeforeTheScript) {
  auto router = sandbox::ServedRouter::Start({.fixtures = {"router", "storage"}});
  ASSERT_TRUE(router) << router.error().text();
  auto scripts = [&] {
    auto calls = router->Calls();
    EXPECT_TRUE(calls) << calls.error().text();
    int n = 0;
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) n += c.tool.ends_with("blockphy.sh");
    EXPECT_TRUE(router->sandbox().ClearCalls());
    return n;
  };
  (void)scripts();
  // JSON escapes: NUL, SOH, TAB, LF, CR, ESC, US, DEL.
  for (const char* control : {"\\u0000", "\\u0001", "\\t", "\\n", "\\r", "\\u001b", "\\u001f", "\\u007f"}) {
    SCOPED_TRACE(control);
    auto r = router->AuthedPost("/cgi-bin/luci/orvane/nas/disk/mountpoint/",
                                std::string(R"({"path":"/dev/sd)") + control + R"(b1"})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, "{\"error\":\"mountPoint生成失败\",\"success\":-1000}\n");
    EXPECT_EQ(scripts(), 0);
  }
  auto plain = router->AuthedPost("/cgi-bin/luci/orvane/nas/disk/mountpoint/", R"({"path":"/dev/sdb1"})");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->body, "{\"result\":{\"mountpoint\":\"/mnt/data_sdb1\"}}\n");
  EXPECT_EQ(scripts(), 1);
}

}  // namespace
}  // namespace nas_test
}  // namespace tl
