// Layout of a sandbox root: the directory on the host that one sandbox owns.
//
//   <root>/fs/       the router's own files: the upper layers of the layered
//                    top-level directories, the fresh ones (/tmp, /run, ...)
//                    and fixture-only ones (/sim, /rom, ...). Tests read and
//                    write here; fs/sim/rec/calls.jsonl is the call log.
//   <root>/work/     overlay work directories
//   <root>/newroot/  mount point of the sandbox's root (inside its namespace)
//   <root>/prepared  written once the fixtures are laid
//   <root>/lock      held by the launcher while the sandbox runs
//   <root>/pid       host pid of the sandbox's PID 1 while it runs, then " net"
//                    when it has its own network
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace tl::sandbox {

struct RootLayout {
  std::filesystem::path root;

  std::filesystem::path Fs() const { return root / "fs"; }
  std::filesystem::path Work() const { return root / "work"; }
  std::filesystem::path NewRoot() const { return root / "newroot"; }
  std::filesystem::path Prepared() const { return root / "prepared"; }
  std::filesystem::path Lock() const { return root / "lock"; }
  std::filesystem::path Pid() const { return root / "pid"; }
};

// Host directories seen through an overlay: the host's files below, the
// fixture's and every write above, in <root>/fs/<dir>.
inline constexpr std::array<std::string_view, 4> kLayeredDirs{"etc", "usr", "opt", "var"};

// Directories that start from the fixture alone (empty without one), also
// when the host has a directory of that name.
inline constexpr std::array<std::string_view, 5> kFreshDirs{"tmp", "run", "root", "mnt", "sim"};

// The only file of a fixture's top-level directory that should be a plain
// directory of the router's root (a mount point for tests, e.g. /boot),
// neither the host's nor a mount of the sandbox root.
inline constexpr std::string_view kMountPointMark = ".mountpoint";

// Entries of /etc that a Debian host also has but that must come from the
// fixture or not exist at all: the router reads them with other meanings.
inline constexpr std::array<std::string_view, 11> kRouterOwnedEtc{
    "config", "tessalune", "init.d", "rc.d", "shadow", "smartd.conf", "opkg", "apk", "hosts", "resolv.conf", "uci-defaults"};

// Tools that must never reach the host's own program, also when called by
// absolute path: /usr/sbin/<name> points at the stand-in in /sim/bin.
inline constexpr std::array<std::string_view, 6> kShadowedSbin{"reboot", "poweroff", "halt", "shutdown", "service",
                                                               "firstboot"};

}  // namespace tl::sandbox
