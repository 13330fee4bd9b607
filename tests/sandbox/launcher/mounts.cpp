#include "mounts.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sandbox/common/disks.h"
#include "sandbox/common/io.h"
#include "sandbox/common/layout.h"

namespace tl::sandbox {
namespace fs = std::filesystem;

namespace {

Status Mount(const fs::path& src, const fs::path& dst, const char* type, unsigned long flags,
             const std::string& data = {}) {
  if (::mount(src.empty() ? nullptr : src.c_str(), dst.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) !=
      0) {
    return Fail(ErrnoError("mount " + (src.empty() ? std::string(type ? type : "") : src.string()) + " on " +
                           dst.string()));
  }
  return Ok();
}

// Read-only for the whole tree of mounts below `dst` as well.
Status MakeReadOnly(const fs::path& dst) {
  struct mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, dst.c_str(), AT_RECURSIVE, &attr, sizeof attr) != 0) {
    return Fail(ErrnoError("make " + dst.string() + " read-only"));
  }
  return Ok();
}

Status Bind(const fs::path& src, const fs::path& dst, bool read_only) {
  if (auto st = Mount(src, dst, nullptr, MS_BIND | MS_REC); !st) return st;
  return read_only ? MakeReadOnly(dst) : Ok();
}

// A mount point of the same kind as `like` (file or directory).
Status MakeMountPoint(const fs::path& p, const fs::path& like) {
  std::error_code ec;
  if (fs::is_directory(like, ec)) {
    fs::create_directories(p, ec);
    if (ec) return Fail("create " + p.string() + ": " + ec.message());
    return Ok();
  }
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Fail(ErrnoError("create " + p.string()));
  return Ok();
}

Status Overlay(const fs::path& lower, const fs::path& upper, const fs::path& work, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(upper, ec);
  fs::create_directories(work, ec);
  fs::create_directories(dst, ec);
  std::string opts = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
  auto st = Mount("overlay", dst, "overlay", 0, opts);
  if (!st) {
    return Fail(Error::Wrap("the sandbox root must lie on a file system that can carry an overlay's upper layer "
                            "(ext4, xfs, tmpfs; not overlayfs)",
                            st.error()));
  }
  return Ok();
}

// Replaces directory `dir` of a pseudo file system by a tmpfs that holds the
// same entries (bound from the original) plus `extra`, so entries the host
// lacks (a /sys/class/hwmon on a machine without sensors) can be added.
Status Synthesize(const fs::path& dir, const std::map<std::string, fs::path>& extra, const fs::path& stage) {
  std::error_code ec;
  fs::create_directories(stage, ec);
  if (auto st = Mount(dir, stage, nullptr, MS_BIND | MS_REC); !st) return st;
  if (auto st = Mount("", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"); !st) return st;
  for (const auto& e : fs::directory_iterator(stage, ec)) {
    std::string name = e.path().filename().string();
    if (extra.contains(name)) continue;
    if (e.is_symlink()) {
      fs::copy_symlink(e.path(), dir / name, ec);
      continue;
    }
    if (auto st = MakeMountPoint(dir / name, e.path()); !st) return st;
    if (auto st = Mount(e.path(), dir / name, nullptr, MS_BIND | MS_REC); !st) return st;
  }
  for (const auto& [name, src] : extra) {
    if (auto st = MakeMountPoint(dir / name, src); !st) return st;
    if (auto st = Bind(src, dir / name, true); !st) return st;
  }
  if (::umount2(stage.c_str(), MNT_DETACH) != 0) return Fail(ErrnoError("unmount " + stage.string()));
  fs::remove(stage, ec);
  return MakeReadOnly(dir);
}

// The fixture's sys/<class>/<name> entries replace those of the sandbox's
// /sys whole (a fake thermal or hwmon tree); missing ones are added.
Status LaySys(const fs::path& fixture_sys, const fs::path& sys, const fs::path& scratch) {
  std::error_code ec;
  if (!fs::is_directory(fixture_sys, ec)) return Ok();
  int n = 0;
  for (const auto& cls : fs::directory_iterator(fixture_sys, ec)) {
    if (!cls.is_directory()) return Fail("fixture file " + cls.path().string() + " must lie two levels below sys/");
    fs::path target_cls = sys / cls.path().filename();
    if (!fs::is_directory(target_cls, ec)) return Fail("the host has no " + target_cls.string());
    std::map<std::string, fs::path> missing;
    for (const auto& e : fs::directory_iterator(cls.path(), ec)) {
      fs::path target = target_cls / e.path().filename();
      if (fs::exists(fs::symlink_status(target, ec))) {
        if (fs::is_symlink(fs::symlink_status(target, ec))) {
          missing[e.path().filename().string()] = e.path();  // cannot mount over a link: rebuild the parent
        } else if (auto st = Bind(e.path(), target, true); !st) {
          return st;
        }
      } else {
        missing[e.path().filename().string()] = e.path();
      }
    }
    if (!missing.empty()) {
      if (auto st = Synthesize(target_cls, missing, scratch / ("sys" + std::to_string(n++))); !st) return st;
    }
  }
  return Ok();
}

// The fixture's proc/ files are bound over the sandbox's own (a kernel
// release, for instance). Per-process entries cannot be replaced this way:
// /proc/net/* resolves to /proc/<pid>/net/*, different for every process.
Status LayProc(const fs::path& fixture_proc, const fs::path& proc) {
  std::error_code ec;
  if (!fs::is_directory(fixture_proc, ec)) return Ok();
  for (fs::recursive_directory_iterator it(fixture_proc, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    fs::path rel = it->path().lexically_relative(fixture_proc);
    if (rel.empty() || *rel.begin() == "..") return Fail("fixture path " + it->path().string() + " escapes proc/");
    std::string head = rel.begin()->string();
    if (head == "net" || head == "self" || head == "thread-self" || std::isdigit(static_cast<unsigned char>(head[0]))) {
      return Fail("fixture file proc/" + rel.string() + " is per process and cannot be laid; use --net for ARP rows");
    }
    fs::path target = proc / rel;
    if (!fs::exists(target, ec)) return Fail("cannot add " + ("/proc/" + rel.string()) + ": the kernel has no such file");
    if (auto st = Bind(it->path(), target, true); !st) return st;
  }
  return ec ? Fail("read " + fixture_proc.string() + ": " + ec.message()) : Ok();
}

// Host-wide switches reachable through /proc stay read-only; with its own
// network namespace the sandbox may still tune its own network.
Status GuardProc(const fs::path& proc, bool net) {
  for (const char* p : {"sys", "sysrq-trigger"}) {
    if (!std::filesystem::exists(proc / p)) continue;  // kernels without magic SysRq
    if (auto st = Bind(proc / p, proc / p, true); !st) return st;
  }
  if (net) {
    if (auto st = Mount(proc / "sys/net", proc / "sys/net", nullptr, MS_BIND); !st) return st;
    if (auto st = Mount("", proc / "sys/net", nullptr, MS_BIND | MS_REMOUNT); !st) return st;
  }
  return Ok();
}

// A /dev with the harmless character devices, the host's terminals and the
// loop devices, but none of the host's disks: tools that write whole disks
// may only ever meet loop devices. With a network of its own the sandbox also
// gets the tun device, so tests can make tap links there (never on the host's
// network).
Status BuildDev(const fs::path& dev, bool net) {
  std::error_code ec;
  if (auto st = Mount("", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755"); !st) return st;
  std::vector<std::string> nodes{"null", "zero", "full", "random", "urandom", "tty", "loop-control"};
  if (net) {
    fs::create_directory(dev / "net", ec);
    nodes.push_back("net/tun");
  }
  for (const auto& e : fs::directory_iterator("/dev", ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("loop") && name != "loop-control") nodes.push_back(name);
  }
  for (const auto& name : nodes) {
    fs::path host = fs::path("/dev") / name;
    if (!fs::exists(host, ec) || fs::is_directory(host, ec)) continue;
    if (auto st = MakeMountPoint(dev / name, host); !st) return st;
    if (auto st = Mount(host, dev / name, nullptr, MS_BIND); !st) return st;
  }
  for (const char* dir : {"pts", "shm"}) fs::create_directory(dev / dir, ec);
  if (auto st = Bind("/dev/pts", dev / "pts", false); !st) return st;
  if (auto st = Mount("", dev / "shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"); !st) return st;
  for (auto [link, to] : {std::pair{"ptmx", "pts/ptmx"}, {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"},
                          {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}}) {
    fs::create_symlink(to, dev / link, ec);
  }
  return Ok();
}

Status PivotInto(const fs::path& newroot) {
  if (::chdir(newroot.c_str()) != 0) return Fail(ErrnoError("chdir " + newroot.string()));
  // pivot_root(".", ".") stacks the old root on top of the new one; detaching
  // it leaves only the new root.
  if (::syscall(SYS_pivot_root, ".", ".") != 0) return Fail(ErrnoError("pivot_root"));
  if (::umount2(".", MNT_DETACH) != 0) return Fail(ErrnoError("detach the host's root"));
  if (::chdir("/") != 0) return Fail(ErrnoError("chdir /"));
  return Ok();
}

// A fixture directory that holds only kMountPointMark: the router's root gets
// a plain empty directory there, no mount of its own, so a partition a test
// mounts there is the only mount at that path (findmnt -T then names it, not
// a bind below it).
bool MountPointOnly(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return false;
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() != kMountPointMark || ++n > 1) return false;
  }
  return n == 1 && !ec;
}

bool Contains(auto const& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

Status LoopbackUp() {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return Fail(ErrnoError("socket"));
  struct ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return Fail(ErrnoError("read lo flags"));
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) return Fail(ErrnoError("bring lo up"));
  return Ok();
}

Status BuildRoot(const RootPlan& plan) {
  RootLayout layout{plan.root};
  const fs::path nr = layout.NewRoot();
  const fs::path fsdir = layout.Fs();
  std::error_code ec;

  // Nothing done below may propagate back to the host's mount namespace.
  if (auto st = Mount("", "/", nullptr, MS_REC | MS_PRIVATE); !st) return st;
  if (auto st = Mount("", nr, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"); !st) return st;

  std::vector<std::string> host_dirs;
  std::error_code read_ec;
  for (const auto& e : fs::directory_iterator("/", read_ec)) {
    std::string name = e.path().filename().string();
    fs::path dst = nr / name;
    if (e.is_symlink()) {
      fs::copy_symlink(e.path(), dst, ec);
      if (ec) return Fail("copy link /" + name + ": " + ec.message());
      continue;
    }
    if (!e.is_directory()) continue;  // stray files at the host's top are no part of a router
    host_dirs.push_back(name);
    fs::create_directory(dst, ec);
    Status st = Ok();
    if (name == "proc" || MountPointOnly(fsdir / name)) {
      continue;  // /proc is mounted below, once the rest stands
    } else if (name == "sys") {
      st = plan.net ? Mount("sysfs", dst, "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY)
                    : Bind("/sys", dst, true);
    } else if (name == "dev") {
      st = BuildDev(dst, plan.net);
    } else if (Contains(kFreshDirs, name)) {
      st = Bind(fsdir / name, dst, false);
    } else if (Contains(kLayeredDirs, name) || fs::is_directory(fsdir / name)) {
      st = Overlay(fs::path("/") / name, fsdir / name, layout.Work() / name, dst);
    } else {
      st = Bind(fs::path("/") / name, dst, true);
    }
    if (!st) return st;
  }
  if (read_ec) return Fail("read /: " + read_ec.message());

  // Top-level directories only the router has (/sim, /rom, ...).
  for (const auto& e : fs::directory_iterator(fsdir, ec)) {
    std::string name = e.path().filename().string();
    if (Contains(host_dirs, name) || !e.is_directory() || fs::exists(fs::symlink_status(nr / name))) continue;
    fs::create_directory(nr / name, ec);
    if (MountPointOnly(e.path())) continue;
    if (auto st = Bind(e.path(), nr / name, false); !st) return st;
  }
  if (auto st = Bind(plan.bin_dir, nr / "sim/bin", true); !st) return st;
  // The router's disks: nodes under their router names for the loop devices
  // the test attached (the host's disks never appear).
  auto disks = ReadSimDisks(fsdir / "sim/disks");
  if (!disks) return Fail(disks.error());
  if (auto st = MirrorDiskNodes(nr / "dev", "/sys/class/block", *disks); !st) return st;
  for (const fs::path& keep : plan.keep) {
    if (!keep.is_absolute() || keep.begin() == keep.end()) continue;
    auto top = std::next(keep.begin());
    if (top == keep.end() || !Contains(kFreshDirs, top->string()) || !fs::is_directory(keep)) continue;
    fs::create_directories(nr / keep.relative_path(), ec);
    if (auto st = Bind(keep, nr / keep.relative_path(), true); !st) return st;
  }

  if (auto st = Mount("proc", nr / "proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC); !st) return st;
  if (auto st = GuardProc(nr / "proc", plan.net); !st) return st;
  if (auto st = LayProc(fsdir / "proc", nr / "proc"); !st) return st;
  if (auto st = LaySys(fsdir / "sys", nr / "sys", nr / ".stage"); !st) return st;
  fs::remove(nr / ".stage", ec);
  return PivotInto(nr);
}

}  // namespace tl::sandbox
