// The process-wide locks of UCI packages: one mutex per package name, made on
// first use and kept for the life of the process. Every writer of a package
// holds its lock from before its first read of the package until its last
// step (commit, reload, verify, restore) is done, so two writers never
// interleave their read-modify-write of one file.
//
//   ports::PackageLock held = ports::LockPackages({"network", "dhcp"});  // taken as dhcp, network
//
// Use cases take the lock through their UciWriter (`Lock`), so their tests see
// it in the fake's events; this is what the default writer hands out.
//
// Lock order (docs/ARCHITECTURE.md, "UCI package locks"): a writer that needs
// several packages takes them in ascending byte order of the package name
// (dhcp, eqos, firewall, ..., skavel), all at once through LockPackages
// (never one Lock after another). Outermost first: the device group module's
// mutex, the traffic insights mutex, a module's own mutex, package locks, then
// leaf locks held inside one call (journal, effect store, group store). The
// locks do not nest: taking a package lock already held by the same thread
// deadlocks, so a function whose callers may hold it has a `...Locked` form.
// The "firewall" lock also covers the nftables access include.
#pragma once

#include <string_view>
#include <vector>

#include "ports/uci_writer.h"

namespace tl::ports {

// Blocks until the package's lock is free and takes it.
PackageLock LockPackage(std::string_view package);
// Takes the locks of every named package (duplicates once) in ascending
// name order; released together when the guard is destroyed.
PackageLock LockPackages(std::vector<std::string_view> packages);

}  // namespace tl::ports
