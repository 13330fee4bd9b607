// The sharing use cases against in-memory stores and the fake UCI writer:
// validation (first failing rule wins, nothing written), which section a
// write addresses, the list's access flags, and the package locks.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "fakes/ports/fake_uci_writer.h"
#include "modules/share/folders.h"
#include "modules/share/protocol.h"
#include "modules/share/users.h"

namespace tl::share {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::IsOkAndHolds;

// One background context, built the first time it is needed (static initialisation is
// thread-safe), is shared by every call, including the calls made from the threads of the
// concurrency test.
const Context& Bg() {
  static const Context c = Context::Background();
  return c;
}

// Shares and users in memory; every write is recorded with the position it
// addresses and applied, so a later read sees it.
class MemoryFolders final : public folder::Store {
 public:
  // Records the position the service chose, exactly as passed, and appends the share so later
  // reads see it.
  Status CreateShare(const Context&, size_t index, const folder::CreateInput& in) override {
    std::lock_guard l(mu);
    writes.push_back("create " + std::to_string(index) + " " + in.name);
    cfg.shares.push_back({.name = in.name, .path = in.path, .ro = {}, .rw = {}, .proto = {}});
    return Ok();
  }
  // Only records the call; cfg keeps the share, so later lookups still count it at its old
  // position.
  Status DeleteShare(const Context&, size_t index) override {
    std::lock_guard l(mu);
    writes.push_back("delete " + std::to_string(index));
    return Ok();
  }
  // Records the position and the new path; cfg is not changed.
  Status UpdateShare(const Context&, size_t index, const folder::CreateInput& in) override {
    std::lock_guard l(mu);
    writes.push_back("update " + std::to_string(index) + " " + in.path);
    return Ok();
  }
  // Every call increments readers and wakes waiters. With wait_for_second_reader set, it waits up
  // to 100 ms for a second reader. wait_for releases mu while waiting, so the other thread can get
  // in. If nothing stops two creates from overlapping, both read the same share count here.
  Result<folder::Config> ReadConfig(const Context&) override {
    std::unique_lock l(mu);
    ++readers;
    cv.notify_all();
    // A second reader entering before the first one's write would read the
    // same position; give it the chance.
    if (wait_for_second_reader) cv.wait_for(l, std::chrono::milliseconds(100), [&] { return readers > 1; });
    // Checked after the wait, so a failing read still counts as a reader.
    if (fail_read) return Fail("reading config file failed");
    return cfg;
  }

  // Guards every field below, since ConcurrentCreatesGetDistinctPositions calls into this store
  // from two threads.
  std::mutex mu;
  std::condition_variable cv;
  // How many times ReadConfig has been entered, never reset.
  int readers = 0;
  bool wait_for_second_reader = false;
  bool fail_read = false;
  folder::Config cfg;
  std::vector<std::string> writes;
};

// Accepts a path only if it begins with the text "/mnt/data". It records each checked path under
// its own mutex.
class AllowPaths final : public folder::PathChecker {
 public:
  // Concurrent creates check their paths before the lock.
  bool Allowed(std::string_view path) override {
    std::lock_guard l(mu);
    asked.emplace_back(path);
    return path.starts_with("/mnt/data");
  }
  std::mutex mu;
  std::vector<std::string> asked;
};

// An input that passes every rule: a lower-case name, an allowed path, samba on, no users.
folder::CreateInput Share(std::string name, std::string path = "/mnt/data/media") {
  return {.name = std::move(name), .path = std::move(path), .samba = true, .webdav = false, .users = {}};
}

ShareServiceUserPermission Perm(std::string name, bool ro, bool rw) {
  return {.ro = ro, .rw = rw, .user_name = std::move(name)};
}

// The folder service reads and writes through store, takes its package lock through uci, and
// checks paths through paths.
struct FolderTest : ::testing::Test {
  MemoryFolders store;
  fakes::FakeUciWriter uci;
  AllowPaths paths;
  folder::Service svc{store, uci, paths};
};

TEST_F(FolderTest, RefusalsInRuleOrderWriteNothing) {
  // Builds an otherwise valid input, so only the user rules can refuse it.
  auto with_users = [](std::vector<std::optional<ShareServiceUserPermission>> users) {
    folder::CreateInput in = Share("media");
    in.users = std::move(users);
    return in;
  };
  const struct {
    folder::CreateInput in;
    std::string error;
  } cases[] = {
      {Share(""), "param missing"},
      {Share("media", ""), "param missing"},
      {Share("abcdefghijklmnop"), "name must be less than 15 characters"},
      {Share("Media"), "invalid name "},
      {Share("1media"), "invalid name "},
      {Share("me dia"), "invalid name "},
      // The name's rules come before the path's.
      {Share("Media", "/etc"), "invalid name "},
      {Share("media", "/mnt/data/a\nb"), "invalid path"},
      {Share("media", "/etc"), "invalid path"},
      {with_users({std::nullopt}), "invalid user"},
      {with_users({Perm("alice", true, false), Perm("Bob", true, false)}), "invalid username"},
      {with_users({Perm("a\nb", true, false)}), "invalid username"},
      {with_users({Perm("", false, true)}), "invalid username"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(svc.Create(Bg(), c.in), ErrorIs(c.error)) << c.in.name << " " << c.in.path;
    EXPECT_THAT(svc.Update(Bg(), c.in), ErrorIs(c.error)) << c.in.name << " " << c.in.path;
    EXPECT_THAT(svc.Ensure(Bg(), c.in), ErrorIs(c.error)) << c.in.name << " " << c.in.path;
  }
  // No refusal reached the store or took a lock: the UCI writer saw no event at all.
  EXPECT_THAT(store.writes, IsEmpty());
  EXPECT_THAT(uci.Events(), IsEmpty());
  // A 15-byte name passes.
  EXPECT_THAT(svc.Create(Bg(), Share("abcdefghijklmno")), IsOk());
}

TEST_F(FolderTest, WritesAddressSharesByPositionUnderTheLock) {
  // Positions 0, 1 and 2; the name "dup" is at both 1 and 2.
  store.cfg.shares = {{.name = "media"}, {.name = "dup"}, {.name = "dup"}};
  // Create refuses an existing name; update and delete refuse a missing one; delete refuses an
  // empty name.
  EXPECT_THAT(svc.Create(Bg(), Share("media")), ErrorIs("already exist"));
  EXPECT_THAT(svc.Update(Bg(), Share("gone")), ErrorIs("share not found"));
  EXPECT_THAT(svc.Delete(Bg(), {.name = "gone"}), ErrorIs("share not found"));
  EXPECT_THAT(svc.Delete(Bg(), {.name = ""}), ErrorIs("param missing"));
  EXPECT_THAT(store.writes, IsEmpty());

  // Duplicates: update, delete and ensure take the last one.
  ASSERT_THAT(svc.Update(Bg(), Share("dup", "/mnt/data/u")), IsOk());
  // MemoryFolders' delete leaves cfg unchanged, so the next ensure still finds "dup" at 2 and
  // updates it. "new" is missing and is created at position 3, the current share count.
  ASSERT_THAT(svc.Delete(Bg(), {.name = "dup"}), IsOk());
  ASSERT_THAT(svc.Ensure(Bg(), Share("dup", "/mnt/data/e")), IsOk());
  ASSERT_THAT(svc.Ensure(Bg(), Share("new")), IsOk());
  // The delete takes no pattern check.
  EXPECT_THAT(svc.Delete(Bg(), {.name = "No Such"}), ErrorIs("share not found"));
  EXPECT_THAT(store.writes, ElementsAre("update 2 /mnt/data/u", "delete 2", "update 2 /mnt/data/e", "create 3 new"));
  // The events start with taking the cordashe lock and end with releasing it.
  auto events = uci.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "lock cordashe");
  EXPECT_EQ(events.back(), "unlock cordashe");

  // A failed read stops Create before any write, and List returns the same error.
  store.fail_read = true;
  EXPECT_THAT(svc.Create(Bg(), Share("other")), ErrorIs("reading config file failed"));
  EXPECT_THAT(svc.List(Bg()), ErrorIs("reading config file failed"));
}

// Both creates reach ReadConfig, and the store holds the first reader back so the second can
// enter. If read and write were not serialized, both would see zero shares and write "create 0".
// Positions 0 and 1 show that one create's read-and-write completes before the other's read.
TEST_F(FolderTest, ConcurrentCreatesGetDistinctPositions) {
  store.wait_for_second_reader = true;
  std::jthread a([&] { EXPECT_THAT(svc.Create(Bg(), Share("one")), IsOk()); });
  std::jthread b([&] { EXPECT_THAT(svc.Create(Bg(), Share("two")), IsOk()); });
  // jthread would join on destruction; joining here makes sure both writes are done before
  // store.writes is checked.
  a.join();
  b.join();
  EXPECT_THAT(store.writes,
              ::testing::UnorderedElementsAre(::testing::StartsWith("create 0 "), ::testing::StartsWith("create 1 ")));
}

TEST_F(FolderTest, ListGivesEveryUsersAccessPerShare) {
  // bob is in both ro and rw, "gone" is not a configured user, and carol is only in the second
  // share's rw.
  store.cfg.shares = {
      {.name = "media", .path = "/mnt/data/media", .ro = {"alice", "bob", "gone"}, .rw = {"bob"}, .proto = {"samba"}},
      {.name = "docs", .path = "/mnt/data/docs", .ro = {}, .rw = {"carol"}, .proto = {"Samba", "webdav"}},
  };
  store.cfg.users = {{.password = "", .user_name = "alice"},
                     {.password = "", .user_name = "bob"},
                     {.password = "", .user_name = "carol"}};
  // Each share lists every configured user, in user order. A user in both lists gets rw only, and
  // a user in neither gets false/false. Names that match no user are dropped.
  auto list = svc.List(Bg());
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  // bob is in both lists: read-write only; "gone" is no user any more.
  EXPECT_EQ(
      (*list)[0],
      (ShareServiceInfo{.name = "media",
                        .path = "/mnt/data/media",
                        .samba = true,
                        .users = {Perm("alice", true, false), Perm("bob", false, true), Perm("carol", false, false)},
                        .webdav = false}));
  // Protocols match exactly: "Samba" is not samba.
  EXPECT_FALSE((*list)[1].samba);
  EXPECT_TRUE((*list)[1].webdav);

  // An empty configuration gives an empty list, not an error.
  store.cfg = {};
  EXPECT_THAT(svc.List(Bg()), IsOkAndHolds(IsEmpty()));
}

TEST(FolderLines, TheScriptsOfEachWrite) {
  // The apostrophe in the path shows how values are quoted.
  folder::CreateInput in = Share("media", "/mnt/data/it's");
  in.users = {Perm("alice", true, false), Perm("bob", false, true), Perm("carol", true, true)};
  // The share is addressed by the position passed, here 2. Values are single-quoted, and each
  // embedded quote is written as '\''. A user with both flags, here carol, appears in both ro and
  // rw. Protocol names are not quoted. Every script ends with a commit.
  EXPECT_THAT(folder::CreateShareLines(2, in),
              ElementsAre("add cordashe share ", "set cordashe.@global[0].enabled=1", "set cordashe.@share[2]=share",
                          "set cordashe.@share[2].path='/mnt/data/it'\\''s'", "set cordashe.@share[2].name='media'",
                          "add_list cordashe.@share[2].ro='alice'", "add_list cordashe.@share[2].ro='carol'",
                          "add_list cordashe.@share[2].rw='bob'", "add_list cordashe.@share[2].rw='carol'",
                          "add_list cordashe.@share[2].proto=samba", "commit cordashe"));
  in.users.clear();
  in.samba = false;
  in.webdav = true;
  // An update deletes the ro, rw and proto lists before adding entries again, so dropped users and
  // switched-off protocols disappear. With no users, only the proto line is added.
  EXPECT_THAT(
      folder::UpdateShareLines(0, in),
      ElementsAre("set cordashe.@share[0]=share", "set cordashe.@share[0].path='/mnt/data/it'\\''s'",
                  "set cordashe.@share[0].name='media'", "del cordashe.@share[0].ro", "del cordashe.@share[0].rw",
                  "del cordashe.@share[0].proto", "add_list cordashe.@share[0].proto=webdav", "commit cordashe"));
  EXPECT_THAT(folder::DeleteShareLines(1), ElementsAre("del cordashe.@share[1]", "commit cordashe"));
}

TEST(FolderPaths, DeepestMountAndCleanPaths) {
  const std::string info =
      "22 1 0:21 / / rw - overlay overlay rw\n"
      "30 22 0:30 / /mnt rw - tmpfs tmpfs rw\n"
      "31 30 7:1 / /mnt/data rw,relatime - ext4 /dev/sdb rw\n"
      "32 31 0:33 / /mnt/data/tmp rw - tmpfs tmpfs rw\n"
      "33 30 7:2 / /mnt/my\\040disk rw shared:5 - ext4 /dev/sdc1 rw\n"
      "34 31 7:3 / /mnt/data rw - ext4 /dev/sdd rw\n";
  // "/mnt/database" resolves to /mnt, so a mount point must match whole path components. For the
  // same mount point, the later line wins. The \040 escape in the mount point is read as a space,
  // and the optional "shared:5" field before "-" is skipped.
  const struct {
    std::string path, mount, source;
  } cases[] = {
      {"/mnt/data/media", "/mnt/data", "/dev/sdd"},  // mounted over /dev/sdb
      {"/mnt/data", "/mnt/data", "/dev/sdd"},
      {"/mnt/database", "/mnt", "tmpfs"},
      {"/mnt/data/tmp/x", "/mnt/data/tmp", "tmpfs"},
      {"/mnt/my disk/a", "/mnt/my disk", "/dev/sdc1"},
      {"/etc", "/", "overlay"},
  };
  for (const auto& c : cases) {
    auto m = folder::DeepestMount(info, c.path);
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->mount_point, c.mount) << c.path;
    EXPECT_EQ(m->source, c.source) << c.path;
  }
  // Only absolute paths pass, with no trailing slash except "/" itself, and no empty, "." or ".."
  // component.
  for (const char* p : {"/mnt/data", "/mnt/data/a.b", "/"}) EXPECT_TRUE(folder::CleanAbsolutePath(p)) << p;
  for (const char* p : {"", "mnt/data", "/mnt/data/", "/mnt//data", "/mnt/./data", "/mnt/x/../../etc"}) {
    EXPECT_FALSE(folder::CleanAbsolutePath(p)) << p;
  }
}

// Users in memory, recorded like the folders.
class MemoryUsers final : public user::Store {
 public:
  // Like MemoryFolders but with no lock. reads counts ReadUsers calls, so a test can show that a
  // refusal came before any read.
  Status CreateUser(const Context&, size_t index, const user::CreateInput& in) override {
    writes.push_back("create " + std::to_string(index) + " " + in.user_name);
    return Ok();
  }
  Status DeleteUser(const Context&, size_t index) override {
    writes.push_back("delete " + std::to_string(index));
    return Ok();
  }
  Status UpdateUser(const Context&, size_t index, std::string_view password) override {
    writes.push_back("update " + std::to_string(index) + " " + std::string(password));
    return Ok();
  }
  // Returns the users with their passwords; the service's List must clear them.
  Result<std::vector<ShareUserInfo>> ReadUsers(const Context&) override {
    ++reads;
    return users;
  }
  int reads = 0;
  std::vector<ShareUserInfo> users;
  std::vector<std::string> writes;
};

// The password is "secret", so the list test can see it cleared to "".
ShareUserInfo Named(std::string name) { return {.password = "secret", .user_name = std::move(name)}; }

struct UserTest : ::testing::Test {
  MemoryUsers store;
  fakes::FakeUciWriter uci;
  user::Service svc{store, uci};
};

// Rules run in this order: missing fields, password length, name length, reserved names, first
// letter, the remaining name pattern, password characters. Both Create and Ensure give the same
// refusals.
TEST_F(UserTest, CreateRulesInOrder) {
  const std::string ae =
      "\xe4"
      "bc";  // Latin-1 ä: a lower-case first letter, refused by the pattern
  const struct {
    std::string name, password, error;
  } cases[] = {
      {"", "pw", "param missing"},
      {"alice", "", "param missing"},
      // The password rule comes before the name's length.
      {"abcdefghijklmnop", "abcdefghijklmnop", "the password must be less than 15 characters"},
      {"abcdefghijklmnop", "pw", "the username must be less than 15 characters"},
      {"root", "pw", "invalid username"},
      {"users", "pw", "invalid username"},
      {"everyone", "pw", "invalid username"},
      {"1alice", "pw", "invalid username, should begin with lowercase letter"},
      {"Alice", "pw", "invalid username, should begin with lowercase letter"},
      {"aLice", "pw", "invalid username"},
      {ae, "pw", "invalid username"},
      {"al\nice", "pw", "invalid username"},
      {"alice", "pw\n", "invalid password"},
      {"alice", "p\x7fw", "invalid password"},
  };
  // Neither a newline nor the 0x7f byte in a password, nor any uppercase after the first letter of
  // a name, is accepted.
  for (const auto& c : cases) {
    EXPECT_THAT(svc.Create(Bg(), {.user_name = c.name, .password = c.password}), ErrorIs(c.error)) << c.name;
    EXPECT_THAT(svc.Ensure(Bg(), {.user_name = c.name, .password = c.password}), ErrorIs(c.error)) << c.name;
  }
  EXPECT_THAT(store.writes, IsEmpty());
  EXPECT_EQ(store.reads, 0);
  EXPECT_THAT(svc.Create(Bg(), {.user_name = "abcdefghijklmno", .password = "abcdefghijklmno"}), IsOk());
}

TEST_F(UserTest, UpdateAndDeleteRules) {
  // root sits at position 1, so the successful update and delete below are recorded as "update 1"
  // and "delete 1".
  store.users = {Named("alice"), Named("root")};
  const struct {
    std::string name, password, error;
  } updates[] = {
      {"alice", "", "param missing"},
      {"users", "pw", "invalid username"},
      {"1x", "pw", "invalid username, should begin with lowercase letter"},
      {"al\nice", "pw", "invalid username"},
      {"alice", "a\nb", "invalid password"},
      {"bob", "pw", "user not found"},
  };
  // "users" is still reserved for update, and a valid but unknown name is refused only after the
  // read.
  for (const auto& c : updates) {
    EXPECT_THAT(svc.Update(Bg(), {.user_name = c.name, .password = c.password}), ErrorIs(c.error)) << c.name;
  }
  EXPECT_THAT(svc.Delete(Bg(), {.user_name = ""}), ErrorIs("param missing"));
  // The reserved-name check for delete happens before the read, so the read count must stay the
  // same.
  const int reads = store.reads;
  EXPECT_THAT(svc.Delete(Bg(), {.user_name = "everyone"}), ErrorIs("invalid username"));
  EXPECT_EQ(store.reads, reads);  // refused before the configuration is read
  EXPECT_THAT(svc.Delete(Bg(), {.user_name = "bob"}), ErrorIs("user not found"));
  EXPECT_THAT(store.writes, IsEmpty());

  // "root" is no reserved name for update and delete.
  EXPECT_THAT(svc.Update(Bg(), {.user_name = "root", .password = "new"}), IsOk());
  EXPECT_THAT(svc.Delete(Bg(), {.user_name = "root"}), IsOk());
  EXPECT_THAT(store.writes, ElementsAre("update 1 new", "delete 1"));
}

TEST_F(UserTest, PositionsCountNamelessSectionsAndTheFirstNameWins) {
  // The nameless entry still takes position 1, and "alice" appears twice.
  store.users = {Named("alice"), Named(""), Named("bob"), Named("alice")};
  EXPECT_THAT(svc.Create(Bg(), {.user_name = "alice", .password = "pw"}), ErrorIs("user already exist"));
  ASSERT_THAT(svc.Create(Bg(), {.user_name = "carol", .password = "pw"}), IsOk());
  ASSERT_THAT(svc.Update(Bg(), {.user_name = "alice", .password = "pw2"}), IsOk());
  ASSERT_THAT(svc.Ensure(Bg(), {.user_name = "bob", .password = "pw3"}), IsOk());
  // carol is created at 4, the number of entries including the nameless one. The update goes to 0,
  // the first "alice". Ensure for an existing bob becomes an update at 2.
  EXPECT_THAT(store.writes, ElementsAre("create 4 carol", "update 0 pw2", "update 2 pw3"));
  // The list: named users only, never a password.
  EXPECT_THAT(svc.List(Bg()), IsOkAndHolds(ElementsAre(ShareUserInfo{.password = "", .user_name = "alice"},
                                                       ShareUserInfo{.password = "", .user_name = "bob"},
                                                       ShareUserInfo{.password = "", .user_name = "alice"})));
  // List skips the nameless entry, keeps both "alice" entries and clears every password.
  EXPECT_THAT(uci.Events(), ::testing::Contains("lock cordashe"));
}

TEST(UserLines, TheScriptsOfEachWrite) {
  // Inside single quotes, "$(id)" stays as literal text; the embedded quote is closed, escaped and
  // reopened as '\''.
  EXPECT_THAT(user::CreateUserLines(3, {.user_name = "alice", .password = "$(id)'x"}),
              ElementsAre("add cordashe user ", "set cordashe.@user[3]=user", "set cordashe.@user[3].username='alice'",
                          "set cordashe.@user[3].password='$(id)'\\''x'", "commit cordashe"));
  EXPECT_THAT(user::UpdateUserLines(0, "pw"), ElementsAre("set cordashe.@user[0].password='pw'", "commit cordashe"));
  EXPECT_THAT(user::DeleteUserLines(1), ElementsAre("del cordashe.@user[1]", "commit cordashe"));
}

// Reads return the stored records as they are; each write records the workgroup or the port.
class MemoryProtocol final : public protocol::Store {
 public:
  Result<protocol::SambaRecord> ReadSamba(const Context&) override { return samba; }
  Result<protocol::WebdavRecord> ReadWebdav(const Context&) override { return webdav; }
  Status UpdateSamba(const Context&, const ShareProtocolSambaConfig& in) override {
    writes.push_back("samba " + in.workgroup);
    return Ok();
  }
  Status UpdateWebdav(const Context&, const ShareProtocolWebdavConfig& in) override {
    writes.push_back("webdav " + std::to_string(in.port));
    return Ok();
  }
  protocol::SambaRecord samba;
  protocol::WebdavRecord webdav;
  std::vector<std::string> writes;
};

TEST(Protocol, WebdavPort) {
  MemoryProtocol store;
  fakes::FakeUciWriter uci;
  protocol::Service svc(store, uci);
  // The accepted range is 1 to 65535. Below 1 or above 65535 is refused before any write or lock.
  for (int64_t port : {0LL, -1LL, 65536LL, -65535LL}) {
    EXPECT_THAT(svc.UpdateWebdav(Bg(), {.port = port}), ErrorIs("invalid port")) << port;
  }
  EXPECT_THAT(store.writes, IsEmpty());
  EXPECT_THAT(svc.UpdateWebdav(Bg(), {.port = 1}), IsOk());
  EXPECT_THAT(svc.UpdateWebdav(Bg(), {.port = 65535}), IsOk());
  EXPECT_THAT(store.writes, ElementsAre("webdav 1", "webdav 65535"));
  // Each accepted update takes and releases the cordashe lock once.
  EXPECT_THAT(uci.Events(), ElementsAre("lock cordashe", "unlock cordashe", "lock cordashe", "unlock cordashe"));
  EXPECT_THAT(protocol::WebdavLines({.port = 8081}),
              ElementsAre("set cordashe.@global[0].webdav_port=8081", "commit cordashe"));

  // The port is stored as text. The default record gives 0, "8081" gives 8081, and "80x" gives an
  // error rather than a partial number.
  EXPECT_THAT(svc.WebdavConfig(Bg()), IsOkAndHolds(ShareProtocolWebdavConfig{.port = 0}));
  store.webdav.port = "8081";
  EXPECT_THAT(svc.WebdavConfig(Bg()), IsOkAndHolds(ShareProtocolWebdavConfig{.port = 8081}));
  store.webdav.port = "80x";
  EXPECT_FALSE(svc.WebdavConfig(Bg()).has_value());
}

TEST(Protocol, SambaSettings) {
  MemoryProtocol store;
  fakes::FakeUciWriter uci;
  protocol::Service svc(store, uci);
  // An empty workgroup and an empty description are both refused, and the workgroup is checked
  // first. Newlines are refused in either.
  const struct {
    std::string workgroup, description, error;
  } refusals[] = {
      {"", "", "invalid workgroup"},
      {"WORKGROUP", "", "invalid description"},
      {"WORK\nGROUP", "router", "invalid workgroup"},
      {"WORKGROUP", "line\nbreak", "invalid description"},
  };
  for (const auto& c : refusals) {
    EXPECT_THAT(svc.UpdateSamba(Bg(), {.allow_legacy = false,
                                       .description = c.description,
                                       .disable_netbios = false,
                                       .enable_macos_compatible = false,
                                       .workgroup = c.workgroup}),
                ErrorIs(c.error));
  }
  EXPECT_THAT(store.writes, IsEmpty());
  ASSERT_THAT(svc.UpdateSamba(Bg(), {.allow_legacy = false,
                                     .description = "router",
                                     .disable_netbios = false,
                                     .enable_macos_compatible = false,
                                     .workgroup = "WORKGROUP"}),
              IsOk());
  // Samba writes lock the samba4 package, not cordashe.
  EXPECT_THAT(uci.Events(), ElementsAre("lock samba4", "unlock samba4"));

  // Switches that are off are removed, not written as "0".
  EXPECT_THAT(protocol::SambaLines({.allow_legacy = false,
                                    .description = "it's",
                                    .disable_netbios = true,
                                    .enable_macos_compatible = false,
                                    .workgroup = "WG"}),
              ElementsAre("set samba4.@samba[0].workgroup='WG'", "set samba4.@samba[0].description='it'\\''s'",
                          "set samba4.@samba[0].disable_netbios=1", "del samba4.@samba[0].macos",
                          "del samba4.@samba[0].allow_legacy_protocols", "commit samba4"));

  // Only disable_netbios holds "1". "true" for macos and "1 " with a trailing space for
  // allow_legacy_protocols both read as off, as the expected config below shows.
  store.samba = {
      .workgroup = "WG", .description = "d", .disable_netbios = "1", .macos = "true", .allow_legacy_protocols = "1 "};
  EXPECT_THAT(svc.SambaConfig(Bg()), IsOkAndHolds(ShareProtocolSambaConfig{.allow_legacy = false,
                                                                           .description = "d",
                                                                           .disable_netbios = true,
                                                                           .enable_macos_compatible = false,
                                                                           .workgroup = "WG"}));
}

}  // namespace
}  // namespace tl::share
