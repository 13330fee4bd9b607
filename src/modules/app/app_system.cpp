// The app area's default ports: the package tool, the shared package checks
// and the metadata directory on the file system.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "exec/process.h"
#include "modules/app/core.h"
#include "modules/app/metadata.h"
#include "pkg/app_installed.h"

namespace tl::app {
namespace {

// The metadata store over the real file system; SystemAppStore reads the installed-app list
// through it.
class SystemMetadataStore final : public MetadataStore {
 public:
  // GLOB_NOSORT skips glob's own locale collation, and std::sort afterwards orders the paths by
  // their bytes. A pattern that matches nothing returns an empty list, not an error.
  Result<std::vector<std::string>> Glob(const std::string& pattern) override {
    glob_t g{};
    // Dot files count; the order is the bytes', not the locale's.
    int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_PERIOD, nullptr, &g);
    std::vector<std::string> out;
    if (rc == 0) {
      // Paths are copied out before globfree releases the memory that g points to.
      for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
    // The failure check comes after globfree, so g is released on the failure path as well.
    if (rc != 0 && rc != GLOB_NOMATCH) return Fail("glob " + pattern + " failed");
    std::sort(out.begin(), out.end());
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) override { return tl::ReadFile(path); }
  Result<int64_t> ModTime(const std::string& path) override {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
    // Only the whole seconds of the modification time are kept; the nanoseconds are dropped.
    return static_cast<int64_t>(st.st_mtim.tv_sec);
  }
};

class SystemAppStore final : public AppStore {
 public:
  explicit SystemAppStore(TaskGroup& tasks) : tasks_(tasks) {}
  Result<std::string> Install(const Context&, const std::string& name) override { return InstallApp(tasks_, name); }
  Result<std::vector<AppInstalled>> InstalledList(const Context&) override {
    // The list comes from kMetadataDir, read through this store's own metadata_ member.
    return ListMetadata(metadata_, kMetadataDir);
  }
  Result<bool> IsInstalled(const Context&, const std::string& name) override {
    return pkg::CheckAppIsInstalled(name);
  }
  bool IsRunning(const Context&, const std::string& name) override { return pkg::CheckAppIsRunning(name); }

 private:
  TaskGroup& tasks_;
  SystemMetadataStore metadata_;
};

}  // namespace

Result<std::string> InstallApp(TaskGroup& tasks, const std::string& name) {
  if (!pkg::ValidAppName(name)) return Fail("invalid app name");
  // name is captured by value because the task can run after this call has returned.
  tasks.Go([name] {
    exec::RunOptions o;
    // Both output streams go to pipes instead of the inherited descriptors.
    o.out = exec::Stdio::kPipe;
    o.err = exec::Stdio::kPipe;
    [[maybe_unused]] exec::RunResult r = exec::Run(Context::Background(), {std::string(kInstallTool), "install", name}, o);
  });
  // Returns "installing" as soon as the task is handed to tasks, before the tool has run or
  // succeeded.
  return std::string("installing");
}

std::unique_ptr<AppStore> NewSystemAppStore(TaskGroup& tasks) { return std::make_unique<SystemAppStore>(tasks); }

std::unique_ptr<MetadataStore> NewSystemMetadataStore() { return std::make_unique<SystemMetadataStore>(); }

}  // namespace tl::app
