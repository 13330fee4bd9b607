// The sharing area's stores on the router: the packages "cordashe" and
// "samba4" through the process's UCI tree and the UCI writer's batch, the
// share path through realpath(3), stat(2) and /proc/self/mountinfo.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/unique_fd.h"
#include "modules/share/stores.h"
#include "uci/uci.h"

namespace tl::share {
namespace {

constexpr const char* kMountInfo = "/proc/self/mountinfo";

// The package's file in the UCI config directory, named by kPackage.
std::string PackageFile() { return uci::ConfigDir() + "/" + std::string(kPackage); }

// The file is made 0600 before a write can create it with the umask's mode.
Status EnsurePackageFile() {
  const std::string path = PackageFile();
  // With O_EXCL the open fails when the file already exists, so only a newly created file reaches
  // the fchmod below.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPackageFileMode));
  if (!fd.valid()) {
    // An existing file is left as it is here; WriteSharing restores its mode after the batch.
    if (errno == EEXIST) return Ok();
    return Fail(SysError("open", path, errno));
  }
  // open's mode passes through the umask, so fchmod sets exactly 0600.
  if (::fchmod(fd.get(), kPackageFileMode) != 0) return Fail(SysError("chmod", path, errno));
  return Ok();
}

// One write of the sharing package: the batch (with its commit), the
// reload, then the file's mode again, whatever the batch's outcome (a
// failed reload still committed).
Status WriteSharing(ports::UciWriter& uci, const Context& ctx, const std::vector<std::string>& lines) {
  if (Status s = EnsurePackageFile(); !s) return s;
  // The batch status is kept rather than returned, so the chmod below still runs after a failed
  // batch or reload.
  Status written = uci.BatchThen(ctx, lines, kReload);
  const std::string path = PackageFile();
  // A chmod failure becomes the result only when the batch succeeded, so an earlier batch error is
  // never replaced.
  if (::chmod(path.c_str(), kPackageFileMode) != 0 && written) return Fail(SysError("chmod", path, errno));
  return written;
}

std::string Last(std::string_view pkg, const std::string& section, std::string_view option) {
  // Keeps the value part of uci::GetLast's pair.
  return uci::GetLast(pkg, section, option).first;
}

class SystemFolderStore final : public folder::Store {
 public:
  explicit SystemFolderStore(std::shared_ptr<ports::UciWriter> uci) : uci_(std::move(uci)) {}

  Status CreateShare(const Context& ctx, size_t index, const folder::CreateInput& in) override {
    return WriteSharing(*uci_, ctx, folder::CreateShareLines(index, in));
  }
  Status DeleteShare(const Context& ctx, size_t index) override {
    return WriteSharing(*uci_, ctx, folder::DeleteShareLines(index));
  }
  Status UpdateShare(const Context& ctx, size_t index, const folder::CreateInput& in) override {
    return WriteSharing(*uci_, ctx, folder::UpdateShareLines(index, in));
  }

  Result<folder::Config> ReadConfig(const Context&) override {
    // Re-reads the package on each call and returns a load failure's error unchanged.
    if (Status s = uci::LoadConfig(kPackage, true); !s) return Fail(s.error());
    folder::Config out;
    // One entry per "share" section in file order: name and path take a single value, while ro, rw
    // and proto keep every value uci::Get returns.
    for (const std::string& s : uci::GetSections(kPackage, "share").first) {
      out.shares.push_back({.name = Last(kPackage, s, "name"),
                            .path = Last(kPackage, s, "path"),
                            .ro = uci::Get(kPackage, s, "ro").first,
                            .rw = uci::Get(kPackage, s, "rw").first,
                            .proto = uci::Get(kPackage, s, "proto").first});
    }
    for (const std::string& s : uci::GetSections(kPackage, "user").first) {
      auto [names, found] = uci::Get(kPackage, s, "username");
      // A user section without a username is skipped, so out.users can be shorter than the number
      // of user sections.
      if (!names.empty()) out.users.push_back({.password = "", .user_name = names.back()});
    }
    return out;
  }

 private:
  std::shared_ptr<ports::UciWriter> uci_;
};

class SystemUserStore final : public user::Store {
 public:
  explicit SystemUserStore(std::shared_ptr<ports::UciWriter> uci) : uci_(std::move(uci)) {}

  Status CreateUser(const Context& ctx, size_t index, const user::CreateInput& in) override {
    return WriteSharing(*uci_, ctx, user::CreateUserLines(index, in));
  }
  Status DeleteUser(const Context& ctx, size_t index) override {
    return WriteSharing(*uci_, ctx, user::DeleteUserLines(index));
  }
  Status UpdateUser(const Context& ctx, size_t index, std::string_view password) override {
    return WriteSharing(*uci_, ctx, user::UpdateUserLines(index, password));
  }

  Result<std::vector<ShareUserInfo>> ReadUsers(const Context&) override {
    if (Status s = uci::LoadConfig(kPackage, true); !s) return Fail(s.error());
    std::vector<ShareUserInfo> out;
    for (const std::string& s : uci::GetSections(kPackage, "user").first) {
      // Unlike ReadConfig, every user section yields an entry, with "" when the username is
      // missing, so entry i addresses @user[i]; user::Service::List then drops the nameless ones.
      out.push_back({.password = "", .user_name = Last(kPackage, s, "username")});
    }
    return out;
  }

 private:
  std::shared_ptr<ports::UciWriter> uci_;
};

class SystemProtocolStore final : public protocol::Store {
 public:
  explicit SystemProtocolStore(std::shared_ptr<ports::UciWriter> uci) : uci_(std::move(uci)) {}

  Result<protocol::SambaRecord> ReadSamba(const Context&) override {
    const auto pkg = protocol::kSambaPackage;
    if (Status s = uci::LoadConfig(pkg, true); !s) return Fail(s.error());
    // The first section of type samba in the Samba package.
    const std::string s = "@samba[0]";
    return protocol::SambaRecord{.workgroup = Last(pkg, s, "workgroup"),
                                 .description = Last(pkg, s, "description"),
                                 .disable_netbios = Last(pkg, s, "disable_netbios"),
                                 .macos = Last(pkg, s, "macos"),
                                 .allow_legacy_protocols = Last(pkg, s, "allow_legacy_protocols")};
  }

  Result<protocol::WebdavRecord> ReadWebdav(const Context&) override {
    if (Status s = uci::LoadConfig(kPackage, true); !s) return Fail(s.error());
    return protocol::WebdavRecord{.port = Last(kPackage, "@global[0]", "webdav_port")};
  }

  Status UpdateSamba(const Context& ctx, const ShareProtocolSambaConfig& in) override {
    // The Samba package is written directly with its own reload, not through WriteSharing, so the
    // sharing package file's mode is not touched here.
    return uci_->BatchThen(ctx, protocol::SambaLines(in), protocol::kSambaReload);
  }

  Status UpdateWebdav(const Context& ctx, const ShareProtocolWebdavConfig& in) override {
    // The WebDAV port lives in the sharing package's global section, so this write gets the same
    // file-mode handling as user and share writes.
    return WriteSharing(*uci_, ctx, protocol::WebdavLines(in));
  }

 private:
  std::shared_ptr<ports::UciWriter> uci_;
};

class SystemPathChecker final : public folder::PathChecker {
 public:
  bool Allowed(std::string_view path) override {
    if (!folder::CleanAbsolutePath(path)) return false;
    const std::string p(path);
    char resolved[PATH_MAX];
    // realpath resolves symlinks, "." and "..", and the equality test requires the given path to
    // already be that resolved form; a symlink /mnt/x pointing to /etc resolves to "/etc" and is
    // refused, as is a path that does not exist.
    if (::realpath(p.c_str(), resolved) == nullptr || p != resolved) return false;
    // The mount table is read again on every check.
    auto info = ReadFile(kMountInfo);
    if (!info) return false;
    auto mount = folder::DeepestMount(*info, p);
    // The deepest mount containing the path must sit under /mnt/ and come from a /dev/ source;
    // "/mnt/sda1/films" on /mnt/sda1 from /dev/sda1 passes both prefix tests.
    if (!mount || !mount->mount_point.starts_with("/mnt/") || !mount->source.starts_with("/dev/")) return false;
    struct stat st {};
    // The mount source must also exist and be a block device; a failed stat refuses the path.
    return ::stat(mount->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  }
};

}  // namespace

ShareStoresFactory DefaultShareStores(std::shared_ptr<ports::UciWriter> uci) {
  // Each call of the factory builds fresh stores, all sharing this one writer, which is also
  // handed out as .uci for the package lock.
  return [uci = std::move(uci)] {
    return ShareStores{
        .folders = std::make_unique<SystemFolderStore>(uci),
        .paths = std::make_unique<SystemPathChecker>(),
        .users = std::make_unique<SystemUserStore>(uci),
        .protocol = std::make_unique<SystemProtocolStore>(uci),
        .uci = uci,
    };
  };
}

}  // namespace tl::share
