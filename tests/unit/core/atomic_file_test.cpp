#include "core/atomic_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_snapshot.h"
#include "core/sys_error.h"
#include "common/temp_dir.h"

namespace tl {
namespace {

namespace fs = std::filesystem;

using TempDir = tl::testing::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> Strays(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(kAtomicTempPrefix)) out.push_back(name);
  }
  return out;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : saved_(::umask(m)) {}
  ~UmaskScope() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(WriteFileAtomic, ModesWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t new_dir_mode;
  };
  // The file is 0600 even when the umask strips owner bits; new directories
  // are asked for with 0700 and the umask applies to them.
  for (Case c : {Case{022, 0700}, Case{077, 0700}, Case{0277, 0500}}) {
    SCOPED_TRACE(c.umask);
    TempDir tmp;
    UmaskScope mask(c.umask);
    const std::string target = tmp.path() + "/etc/tessalune/state.json";
    ASSERT_TRUE(WriteFileAtomic(target, R"({"a":1})"));
    EXPECT_EQ(ReadAll(target), R"({"a":1})");
    EXPECT_EQ(ModeOf(target), 0600);
    EXPECT_EQ(ModeOf(tmp.path() + "/etc/tessalune"), c.new_dir_mode);
    EXPECT_EQ(ModeOf(tmp.path() + "/etc"), c.new_dir_mode);
    EXPECT_TRUE(Strays(tmp.path() + "/etc/tessalune").empty());
  }
}

TEST(WriteFileAtomic, ReplacesAn0644FileAndKeepsDirectoryMode) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string target = tmp.path() + "/manual-devices.json";
  { std::ofstream(target) << "old content that is longer"; }
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  ASSERT_TRUE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(ModeOf(target), 0600);
  EXPECT_EQ(ModeOf(tmp.path()), 0755);

  // Empty data gives an empty file, not a missing one.
  ASSERT_TRUE(WriteFileAtomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(Strays(tmp.path()).empty());
}

TEST(WriteFileAtomic, FailuresReturnTheSystemErrorAndLeaveNothing) {
  TempDir tmp;
  // Step 1: a parent that is a file.
  const std::string blocker = tmp.path() + "/blocker";
  { std::ofstream(blocker) << "x"; }
  auto s = WriteFileAtomic(blocker + "/sub/state.json", "{}");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "mkdir " + blocker + ": Not a directory");
  EXPECT_TRUE(HasErrno(s.error(), ENOTDIR));

  // Step 7: the target is a non-empty directory, so the rename fails and the
  // temporary file goes away.
  const std::string target = tmp.path() + "/target";
  fs::create_directories(target + "/inside");
  s = WriteFileAtomic(target, "{}");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("rename " + tmp.path() + "/.device-profiles-")) << s.error().text();
  EXPECT_TRUE(s.error().text().ends_with(" " + target + ": Is a directory")) << s.error().text();
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  EXPECT_TRUE(Strays(tmp.path()).empty());
}

// Runs body in a child process that has its own mount namespace, so the test
// can mount a tiny tmpfs without touching the host. The child's stdout text
// comes back; an empty text means success.
std::string InPrivateMountNamespace(const std::function<std::string()>& body, bool& skipped) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg;
    int code = 0;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      msg = SysError("unshare", errno).text();
      code = 2;
    } else {
      msg = body();
      code = msg.empty() ? 0 : 1;
    }
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  skipped = WIFEXITED(status) && WEXITSTATUS(status) == 2;
  return out;
}

TEST(WriteFileAtomic, FullDiskKeepsTheOldFileAndNoTemporaryFile) {
  TempDir tmp;
  bool skipped = false;
  std::string failure = InPrivateMountNamespace(
      [&]() -> std::string {
        if (::mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
          return SysError("mount", errno).text();
        }
        const std::string target = tmp.path() + "/network-audit.json";
        const std::string old = R"({"events":[]})";
        if (!WriteFileAtomic(target, old)) return "first write failed";
        auto s = WriteFileAtomic(target, std::string(1 << 20, 'x'));
        if (s) return "write of 1 MiB into 64 KiB succeeded";
        if (!s.error().text().ends_with("No space left on device")) return "unexpected error: " + s.error().text();
        if (!s.error().text().starts_with("write " + tmp.path() + "/.device-profiles-")) {
          return "unexpected error: " + s.error().text();
        }
        if (ReadAll(target) != old) return "old file changed";
        if (!Strays(tmp.path()).empty()) return "temporary file left: " + Strays(tmp.path()).front();
        return "";
      },
      skipped);
  if (skipped) GTEST_SKIP() << failure;
  EXPECT_EQ(failure, "");
}

// A snapshot puts back bytes and permission bits, removes a file that was
// not there, and leaves no temporary file.
TEST(FileSnapshot, PutsBackWhatWasThere) {
  TempDir tmp;
  const std::string conf = tmp.file("firewall");
  {
    std::ofstream(conf) << "config defaults\n";
  }
  ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);
  Result<FileSnapshot> was = SnapshotFile(conf);
  ASSERT_TRUE(was) << was.error().text();
  EXPECT_TRUE(was->existed);
  Result<FileSnapshot> absent = SnapshotFile(tmp.file("include.nft"));
  ASSERT_TRUE(absent) << absent.error().text();
  EXPECT_FALSE(absent->existed);

  ASSERT_TRUE(WriteFileAtomic(conf, "changed\n"));
  ASSERT_TRUE(WriteFileAtomic(tmp.file("include.nft"), "new\n"));
  ASSERT_TRUE(RestoreFileSnapshot(conf, *was, ".test-rollback-"));
  ASSERT_TRUE(RestoreFileSnapshot(tmp.file("include.nft"), *absent, ".test-rollback-"));
  EXPECT_EQ(ReadAll(conf), "config defaults\n");
  EXPECT_EQ(ModeOf(conf) & 0777, 0640u);
  EXPECT_EQ(tmp.List(), std::vector<std::string>{"firewall"});
  // Removing a file that is already gone is no failure.
  EXPECT_TRUE(RestoreFileSnapshot(tmp.file("include.nft"), *absent, ".test-rollback-"));

  // Anything else that stops the read is the error: no snapshot.
  Result<FileSnapshot> dir = SnapshotFile(tmp.path());
  EXPECT_FALSE(dir);
}

}  // namespace
}  // namespace tl
