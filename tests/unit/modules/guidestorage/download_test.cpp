// The download services: tracker parsing, the download-folder rule, the
// set-up flows over the default writer with a recording runner, the status
// reads, and the tracker-list fetch against a loopback TLS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/temp_dir.h"
#include "common/tls_server.h"
#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "modules/guidestorage/download.h"
#include "modules/guidestorage/system.h"

namespace tl::guidestorage {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Encodes a JSON value for comparison and puts "?" in place of a failed encoding, so an encoding
// failure shows up as a mismatch in the expectation rather than as an empty optional being
// dereferenced.
std::string Encode(const json::Value& v) { return json::Encode(v).value_or("?"); }

// Commas, CR and LF split the text and spaces around each piece are trimmed. A tab inside a piece
// stays ("x\ty" is kept whole), and text made only of separators gives an empty list, not one
// empty entry.
TEST(ParseTrackers, SplitsTrimsAndDropsEmptyPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" \r\n,,\n ", {}},
      {"udp://a:1", {"udp://a:1"}},
      {"udp://a:1, http://b/announce\r\n\r\n  udp://c:2  ,\nwss://d", {"udp://a:1", "http://b/announce", "udp://c:2", "wss://d"}},
      {"x\ty , z", {"x\ty", "z"}},
  };
  // The input text is streamed with any failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ParseTrackers(c.text), c.want) << c.text;
}

// Stands in for the tracker source: typed text, when non-empty, is parsed as the user's own list;
// empty text returns the canned `trackers` result, so a test can model a fetched list or a failed
// fetch without a network.
struct Runtime final : GuideDownloadServicesRuntime {
  // Defaults to a successful empty list, so `init("")` means "fetched, nothing to add" until a
  // test puts a failure here.
  Result<std::vector<std::string>> trackers = std::vector<std::string>{};
  Result<std::vector<std::string>> ResolveAria2Trackers(const Context&, const std::string& text) override {
    if (!text.empty()) return ParseTrackers(text);
    return trackers;
  }
};

// Builds mnt/sdb1 as a disk folder, a separate root, an etc outside both, and mnt/link as a
// symlink from inside mnt to that outside etc, so the folder rule can be probed with "..", with
// symlinks and with prefix tricks.
struct FlowFixture : ::testing::Test {
  tl::testing::TempDir dir;
  std::string mnt = dir.path() + "/mnt", root = dir.path() + "/root";
  // The recording runner returns answers but makes nothing on disk; a test that needs a clean call
  // log replaces both the runner and the writer built from it.
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  std::unique_ptr<GuideDownloadServicesWriter> writer;
  Runtime runtime;

  void SetUp() override {
    std::filesystem::create_directories(mnt + "/sdb1");
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(dir.path() + "/etc");
    std::filesystem::create_directory_symlink(dir.path() + "/etc", mnt + "/link");
    // mnt and root are the two bases a download or config folder must lie below.
    writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  }
  // The config folder is fixed at root/qb, so only the download path varies between calls.
  Result<json::SDKNormalResponse> Qb(const std::string& path) {
    return DownloadInitFlows(*writer, runtime).InitQbittorrent(Context::Background(), {root + "/qb", path});
  }
};

TEST_F(FlowFixture, DownloadFolderMustLieBelowMntOrRoot) {
  // "" and relative paths fail as not absolute. mnt, mnt + "/" and root themselves are refused, so
  // a folder must lie strictly below a base. mnt + "x/a" shows that a string prefix is not enough.
  // The link cases show the resolved target is judged, so a symlink out of mnt is refused.
  struct Case {
    std::string path;
    std::string_view want;  // "" for accepted
  } cases[] = {
      {"", kPathNotAbsolute},
      {"..", kPathNotAbsolute},
      {"mnt/sdb1", kPathNotAbsolute},
      {mnt + "/../etc", kPathNotOnDisk},
      {mnt + "/sdb1/../../etc", kPathNotOnDisk},
      {mnt + "/link", kPathNotOnDisk},
      {mnt + "/link/sub", kPathNotOnDisk},
      {mnt, kPathNotOnDisk},
      {mnt + "/", kPathNotOnDisk},
      {root, kPathNotOnDisk},
      {mnt + "x/a", kPathNotOnDisk},
      {dir.path() + "/etc/x", kPathNotOnDisk},
      // A folder name and an option value: no control character.
      {mnt + "/sdb1/a\nb", kPathNotOnDisk},
      {root + "/\x1b[2J", kPathNotOnDisk},
      {root + "/x\x7f", kPathNotOnDisk},
      {root + "/x", ""},
      {mnt + "/sdb1/new/deeper", ""},
  };
  // The accepted ones exist already (the recording runner makes nothing).
  std::filesystem::create_directories(root + "/x");
  // Made for real because the runner's mkdir does nothing and the flow later checks that the
  // folder is reachable.
  std::filesystem::create_directories(mnt + "/sdb1/new/deeper");
  for (const auto& c : cases) {
    // A fresh runner and writer for each case, so Calls() holds only this case's commands.
    runner = std::make_shared<fakes::FakeCommandRunner>();
    writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
    auto r = Qb(c.path);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.path;
      ASSERT_FALSE(runner->Calls().empty());
      // On acceptance the first command carries a chmod 777 of the path exactly as given, in
      // single quotes.
      EXPECT_THAT(runner->Calls()[0], HasSubstr("chmod 777 '" + c.path + "'")) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      // A refusal fails with the rule's own text, before the runner is called at all.
      EXPECT_EQ(r.error().text(), c.want) << c.path;
      EXPECT_THAT(runner->Calls(), IsEmpty()) << c.path;  // no mkdir, no chmod
    }
  }
}

TEST_F(FlowFixture, ConfigFolderFollowsTheDownloadRule) {
  const std::string dl = mnt + "/sdb1/dl";
  std::filesystem::create_directories(dl);
  // This alias resolves to mnt/sdb1, inside the disk, so alias/qb is accepted; the check at 136
  // shows that the resolved path mnt/sdb1/qb is what gets staged, not the alias.
  std::filesystem::create_directory_symlink(mnt + "/sdb1", mnt + "/alias");
  struct Case {
    std::string config;
    std::string_view want;  // "" for accepted
  } cases[] = {
      {"", kPathNotAbsolute},         {"etc/qb", kPathNotAbsolute},  {"/etc", kPathNotOnDisk},
      {mnt + "/link/qb", kPathNotOnDisk}, {mnt + "/../etc", kPathNotOnDisk}, {mnt, kPathNotOnDisk},
      {mnt + "/alias/qb", ""},
  };
  for (const auto& c : cases) {
    runner = std::make_shared<fakes::FakeCommandRunner>();
    writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
    // The config path varies while the download folder stays a valid, existing dl.
    auto r = DownloadInitFlows(*writer, runtime).InitQbittorrent(Context::Background(), {c.config, dl});
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.config;
      // What was checked is what the service is given.
      ASSERT_GE(runner->Calls().size(), 2u);
      EXPECT_THAT(runner->Calls()[1], HasSubstr("'qbittorrent.main.profile=" + mnt + "/sdb1/qb'"));
    } else {
      ASSERT_FALSE(r) << c.config;
      EXPECT_EQ(r.error().text(), c.want) << c.config;
      EXPECT_THAT(runner->Calls(), IsEmpty()) << c.config;  // no folder made, nothing staged
    }
  }
  // aria2 alike.
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  // The input order here is trackers, config folder, download folder, token. A config folder of
  // /etc fails the same rule for aria2, with no command run.
  auto r = DownloadInitFlows(*writer, runtime).InitAria2(Context::Background(), {"udp://a:1", "/etc", dl, "t"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kPathNotOnDisk);
  EXPECT_THAT(runner->Calls(), IsEmpty());
}

// A page that sends the service's current settings back: the configuration
// path it already has is kept as it stands, any other follows the rule.
TEST_F(FlowFixture, TheConfiguredConfigFolderIsKept) {
  // Reports an existing config path for aria2 and for qbittorrent, and fails the transmission read
  // so the rule-only fallback can be tested.
  struct Configured final : GuideDownloadServicesReader {
    Result<Aria2Snapshot> ReadAria2Status(const Context&) override { return Aria2Snapshot{.config_path = "/var/etc/aria2"}; }
    Result<QbittorrentSnapshot> ReadQbittorrentStatus(const Context&) override {
      return QbittorrentSnapshot{.config_path = "/etc/qb"};
    }
    Result<TransmissionSnapshot> ReadTransmissionStatus(const Context&) override { return Fail("no transmission"); }
  } configured;
  const std::string dl = mnt + "/sdb1/dl";
  std::filesystem::create_directories(dl);
  // /etc/qb lies outside mnt and root but equals qbittorrent's configured path, so it is accepted
  // and staged unchanged.
  ASSERT_TRUE(DownloadInitFlows(*writer, runtime, &configured).InitQbittorrent(Context::Background(), {"/etc/qb", dl}));
  ASSERT_GE(runner->Calls().size(), 2u);
  EXPECT_THAT(runner->Calls()[1], HasSubstr("'qbittorrent.main.profile=/etc/qb'"));
  ASSERT_TRUE(DownloadInitFlows(*writer, runtime, &configured)
                  .InitAria2(Context::Background(), {"udp://a:1", "/var/etc/aria2", dl, "t"}));
  struct Refused {
    DownloadInitInput in;
    bool aria2;
  } refused[] = {{{"/etc/other", dl}, false}, {{"/etc/qb", dl}, true}, {{"", dl}, false}};
  for (const auto& c : refused) {
    runner = std::make_shared<fakes::FakeCommandRunner>();
    writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
    DownloadInitFlows flows(*writer, runtime, &configured);
    auto r = c.aria2 ? flows.InitAria2(Context::Background(), {"udp://a:1", c.in.config_path, dl, "t"})
                     : flows.InitQbittorrent(Context::Background(), c.in);
    EXPECT_FALSE(r) << c.in.config_path;
    EXPECT_THAT(runner->Calls(), IsEmpty()) << c.in.config_path;
  }
  // An unreadable current setting: the rule alone.
  EXPECT_FALSE(DownloadInitFlows(*writer, runtime, &configured).InitTransmission(Context::Background(), {"/etc/tr", dl}));
}

TEST_F(FlowFixture, QbittorrentAndTransmissionSteps) {
  const std::string dl = mnt + "/sdb1/dl";
  std::filesystem::create_directories(dl);  // the folder the fake "mkdir" would make
  const std::string q = "'" + dl + "'";
  // The folder step is one script: mkdir only when the folder is missing, then chmod only when it
  // exists afterwards.
  const std::string ensure = "[ -d " + q + " ] || mkdir -p " + q + "\n[ -d " + q + " ] && chmod 777 " + q;
  ASSERT_TRUE(Qb(dl));
  // Exactly three commands in order: ensure the folder, stage the uci options under set -e, then
  // commit and restart in a second set -e script.
  EXPECT_THAT(runner->Calls(),
              ElementsAre(ensure,
                          "set -e\nuci set 'qbittorrent.main.profile=" + root + "/qb'\nuci set 'qbittorrent.main.SavePath=" +
                              dl + "'\nuci set qbittorrent.main.enabled=1",
                          "set -e\nuci commit qbittorrent\n/etc/init.d/qbittorrent restart"));
  // A refused value: that package's staged lines go back, no commit, no restart.
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  const std::string tr = "set -e\nuci set 'transmission.@transmission[0].config_dir=" + root + "/tr'\nuci set "
                         "'transmission.@transmission[0].download_dir=" + dl +
                         "'\nuci set transmission.@transmission[0].enabled=1";
  // Only this exact staging script fails; every other command gets the runner's default answer.
  runner->Answer(tr, {.status = Fail("exit status 1")});
  auto r = DownloadInitFlows(*writer, runtime).InitTransmission(Context::Background(), {root + "/tr", dl});
  ASSERT_FALSE(r);
  // The error is kSetFailed followed by the download path.
  EXPECT_EQ(r.error().text(), std::string(kSetFailed) + dl);
  // After the failed staging only "uci revert transmission" runs, with no commit and no restart.
  EXPECT_THAT(runner->Calls(), ElementsAre(::testing::_, tr, "uci revert transmission"));
  // A folder that cannot be made, a restart that fails.
  runner->Answer(ensure, {.status = Fail("exit status 1")});
  // Here the error is the path followed by kDirCreateFailedTail.
  EXPECT_EQ(Qb(dl).error().text(), dl + std::string(kDirCreateFailedTail));
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  runner->Answer("set -e\nuci commit qbittorrent\n/etc/init.d/qbittorrent restart", {.status = Fail("exit status 1")});
  // A failed commit-and-restart script gives kStartFailed even though staging succeeded.
  EXPECT_EQ(Qb(dl).error().text(), kStartFailed);
  // Created but not reachable.
  EXPECT_EQ(Qb(mnt + "/sdb1/never-made").error().text(), kNoDownloadAccess);
}

TEST_F(FlowFixture, Aria2TrackersDeleteOnlyAnExistingList) {
  const std::string dl = mnt + "/sdb1";
  // The token "se'cret" holds a single quote; the staged line below shows it written as '\''
  // inside single quotes.
  auto init = [&](std::string trackers) {
    return DownloadInitFlows(*writer, runtime)
        .InitAria2(Context::Background(), {std::move(trackers), root + "/aria2", dl, "se'cret"});
  };
  const std::string config = "set -e\nuci set aria2.main.rpc_auth_method='token'\nuci set "
                             "'aria2.main.config_dir=" + root + "/aria2'\nuci set 'aria2.main.dir=" + dl +
                             "'\nuci set aria2.main.enabled='1'\nuci set 'aria2.main.rpc_secret=se'\\''cret'";
  // First set-up: no list yet, so no delete.
  runner->Answer("uci -q get aria2.main.bt_tracker", {.status = Fail("exit status 1")});
  ASSERT_TRUE(init("udp://a:1,\nudp://b:2"));
  EXPECT_THAT(runner->Calls(), ElementsAre(::testing::_, config, "uci -q get aria2.main.bt_tracker",
                                           "set -e\nuci add_list 'aria2.main.bt_tracker=udp://a:1'",
                                           "set -e\nuci add_list 'aria2.main.bt_tracker=udp://b:2'",
                                           "set -e\nuci commit aria2\n/etc/init.d/aria2 restart"));
  // A list exists: deleted first; a failing line ends the call before the restart.
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  // Only the second add_list fails. The get is left on the default answer, so the list counts as
  // existing and is deleted before the adds.
  runner->Answer("set -e\nuci add_list 'aria2.main.bt_tracker=udp://b:2'", {.status = Fail("exit status 1")});
  // A lone CR also separates trackers.
  auto r = init("udp://a:1\rudp://b:2");
  ASSERT_FALSE(r);
  // The error is the runner's own status text, passed through unwrapped.
  EXPECT_EQ(r.error().text(), "exit status 1");
  EXPECT_THAT(runner->Calls(),
              ElementsAre(::testing::_, config, "uci -q get aria2.main.bt_tracker", "set -e\nuci delete aria2.main.bt_tracker",
                          "set -e\nuci add_list 'aria2.main.bt_tracker=udp://a:1'",
                          "set -e\nuci add_list 'aria2.main.bt_tracker=udp://b:2'", "uci revert aria2"));
  // An empty fetched list writes no tracker line; a failed fetch takes the options back.
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  // An empty fetched list issues no get, no delete and no add_list: the options are staged and
  // then committed.
  ASSERT_TRUE(init(""));
  EXPECT_THAT(runner->Calls(), ElementsAre(::testing::_, config, "set -e\nuci commit aria2\n/etc/init.d/aria2 restart"));
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  // A failed fetch comes after the options are staged, so they are reverted and the call fails
  // with kTrackerFetchFailed.
  runtime.trackers = Fail(std::string(kTrackerFetchFailed));
  EXPECT_EQ(init("").error().text(), kTrackerFetchFailed);
  EXPECT_THAT(runner->Calls(), ElementsAre(::testing::_, config, "uci revert aria2"));
}

// The folders a set-up made are removed when it fails later, deepest first,
// and only those; a control character in a value bound for an option ends
// the set-up before anything is made.
TEST_F(FlowFixture, AFailedSetUpRemovesOnlyTheFoldersItMade) {
  std::filesystem::create_directories(mnt + "/sdb1/kept");
  const std::string dl = mnt + "/sdb1/kept/new/deeper";
  // Only the two folders this set-up made are removed, deepest first in one rmdir. kept existed
  // before and is not touched.
  const std::string removal = "rmdir '" + dl + "' '" + mnt + "/sdb1/kept/new'";
  // The fake makes nothing, so the folder is not reachable afterwards.
  EXPECT_EQ(Qb(dl).error().text(), kNoDownloadAccess);
  // The ensure script runs and the reachability check then fails, which triggers the removal.
  EXPECT_THAT(runner->Calls(), ElementsAre(HasSubstr("mkdir -p"), removal));
  // Made and kept.
  std::filesystem::create_directories(dl);
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  // With the folder now present the set-up succeeds and nothing is removed.
  ASSERT_TRUE(Qb(dl));
  EXPECT_THAT(runner->Calls(), Not(Contains(HasSubstr("rmdir"))));

  struct Refused {
    std::string token, trackers;
  } refused[] = {{"t\n", "udp://a:1"}, {"t", "udp://a:1\x1b[2J,udp://b:2"}, {"t", "udp://a:1\tx"}};
  for (const auto& c : refused) {
    runner = std::make_shared<fakes::FakeCommandRunner>();
    writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
    auto r = DownloadInitFlows(*writer, runtime).InitAria2(Context::Background(), {c.trackers, root + "/a", dl, c.token});
    ASSERT_FALSE(r) << c.trackers;
    EXPECT_EQ(r.error().text(), std::string(kSetFailed) + dl);
    // The refusal comes before the folder step, so not even mkdir runs.
    EXPECT_THAT(runner->Calls(), IsEmpty()) << c.trackers;
  }
  // A line of the public list with a control character is left out.
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDownloadServicesWriter(runner, {mnt, root});
  // A line from the fetched list with a control character is dropped silently while the others are
  // used, unlike a typed tracker, which refuses the whole set-up.
  runtime.trackers = std::vector<std::string>{"udp://a:1\x1b", "udp://b:2"};
  ASSERT_TRUE(DownloadInitFlows(*writer, runtime).InitAria2(Context::Background(), {"", root + "/a", dl, "t"}));
  EXPECT_THAT(runner->Calls(), Contains("set -e\nuci add_list 'aria2.main.bt_tracker=udp://b:2'"));
  EXPECT_THAT(runner->Calls(), Not(Contains(HasSubstr("udp://a:1"))));
}

TEST(DownloadStatus, ReadsEachServiceOptions) {
  auto runner = std::make_shared<fakes::FakeCommandRunner>();
  // Answers a service's init-script existence probe with "true"; an unanswered probe leaves that
  // service not installed.
  auto installed = [&](const char* name) {
    runner->Answer(std::string("[ -e /etc/init.d/") + name + " ] && echo true || echo false", {.out = "true\n"});
  };
  installed("qbittorrent");
  installed("transmission");
  runner->Answer("uci get 'qbittorrent.main.profile'", {.out = "/etc/qb\n"});
  // The qbittorrent port read fails, and its reply carries no webPath, only the configPath.
  runner->Answer("uci get 'qbittorrent.main.Port'", {.status = Fail("exit status 1")});
  runner->Answer("uci get 'transmission.@transmission[0].rpc_port'", {.out = "9091\n"});
  auto reader = NewDefaultGuideDownloadServicesReader(runner);
  auto r = GuideDownloadServiceStatusService(*reader).Get(Context::Background());
  ASSERT_TRUE(r);
  // The status string comes from the runner's default answers. aria2 is not installed but still
  // gets webPath "/ariang", and transmission's webPath is ":" plus its rpc_port.
  EXPECT_EQ(Encode(json::ToValue(*r)),
            R"({"result":{"aria2":{"status":"not installed","webPath":"/ariang"},)"
            R"("qbittorrent":{"configPath":"/etc/qb","status":"stopped"},)"
            R"("transmission":{"status":"stopped","webPath":":9091"}}})");
  // aria2's port: 6800 when missing, 0 or not a 32-bit number.
  installed("aria2");
  // An empty port, "0", a value beyond 32 bits and "6x" all fall back to 6800; only "16800" is
  // taken as given.
  for (auto [port, want] : {std::pair{"", 6800u}, {"0", 6800u}, {"4294967296", 6800u}, {"6x", 6800u}, {"16800", 16800u}}) {
    runner->Answer("uci get 'aria2.main.rpc_listen_port'", {.out = port});
    runner->Answer("uci get 'aria2.main.rpc_secret'", {.out = "tok\n"});
    auto a = reader->ReadAria2Status(Context::Background());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rpc_port, want) << port;
    // The trailing newline of the runner's output is trimmed from the token.
    EXPECT_EQ(a->rpc_token, "tok");
  }
  // A failing existence probe for one service fails the whole status read, not just that service's
  // entry.
  runner->Answer("[ -e /etc/init.d/aria2 ] && echo true || echo false", {.status = Fail("exit status 2")});
  EXPECT_FALSE(GuideDownloadServiceStatusService(*reader).Get(Context::Background()));
}

TEST(DownloadPartitions, OfferEveryMountedWritableDataPartition) {
  storage::NasDiskInfo d;
  auto part = [](std::string mount, std::string fs) {
    storage::PartitionInfo p;
    p.mount_point = std::move(mount);
    p.filesystem = std::move(fs);
    return p;
  };
  storage::PartitionInfo ro = part("/mnt/ro", "ext4");
  ro.is_read_only = true;
  storage::PartitionInfo sys = part("/", "ext4");
  sys.is_system_root = true;
  // Kept: ntfs, vfat, exfat and ext4 partitions that are mounted, writable and not the system
  // root. Dropped: the empty mount point, swap, squashfs, the read-only one and "/". Each kept
  // mount gets "/download" appended, in input order.
  d.childrens = {part("/mnt/a", "ntfs"), part("/mnt/b", "vfat"), part("/mnt/c", "exfat"), part("", "ext4"),
                 part("/mnt/e", "swap"), part("/mnt/f", "squashfs"), ro, sys, part("/mnt/g", "ext4")};
  EXPECT_THAT(BuildDownloadPartitions({d}), ElementsAre("/mnt/a/download", "/mnt/b/download", "/mnt/c/download",
                                                        "/mnt/g/download"));
}

struct TrackerFetch : ::testing::Test {
  tl::testing::TempDir dir;
  tl::testing::TlsServer tls;
  // The server's own certificate is written out as the CA file, so the fetch can verify this
  // loopback server.
  std::string ca = dir.Put("ca.pem", tls.certificate_pem());
  Result<std::vector<std::string>> Fetch(const std::string& host) {
    // Empty typed text forces the runtime to fetch the list from the given host.
    return NewDefaultGuideDownloadServicesRuntime({host, ca})->ResolveAria2Trackers(Context::Background(), "");
  }
};

TEST_F(TrackerFetch, OnlyA200BodyCounts) {
  // The blank line in the body is dropped by parsing.
  const std::string body = "udp://a:1\n\nudp://b:2\n";
  tls.Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto ok = Fetch(tls.hostport());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_THAT(*ok, ElementsAre("udp://a:1", "udp://b:2"));
  ASSERT_FALSE(tls.Requests().empty());
  // The list is requested from the fixed path /best_aria2.txt.
  EXPECT_THAT(tls.Requests()[0], HasSubstr("GET /best_aria2.txt HTTP/1.1"));
  // A 404 fails with kTrackerFetchFailed even though its body would parse as a tracker.
  tls.Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nudp://x:1");
  auto missing = Fetch(tls.hostport());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kTrackerFetchFailed);
  // A redirect to the same server is not followed, so the fetch fails.
  tls.Reply("HTTP/1.1 302 Found\r\nLocation: https://" + tls.hostport() + "/x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(Fetch(tls.hostport()));
}

TEST_F(TrackerFetch, ASilentServerFailsAfterTheTimeOut) {
  // Accepted by the kernel, never answered: the handshake never completes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const auto start = std::chrono::steady_clock::now();
  auto r = Fetch("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kTrackerFetchFailed);
  // The fetch waits at least about 1.9 s before giving up, and well under 10 s.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tl::guidestorage
