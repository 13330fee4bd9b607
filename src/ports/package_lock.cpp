/*
 * Gives each UCI package name one process-wide mutex and locks several of them as one guard.
 * LockPackages sorts and deduplicates the names, locks each mutex in that order, and returns a
 * PackageLock whose release unlocks them in reverse. Because every caller uses the same order, two
 * multi-package writers cannot deadlock each other, and deduplication avoids locking one mutex
 * twice.
 */
#include "ports/package_lock.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/no_destroy.h"

namespace tl::ports {
namespace {

// Package name -> its mutex. Entries are never removed, so a mutex outlives
// every guard that refers to it.
class LockTable {
 public:
  std::mutex& For(std::string_view package) {
    // mu_ guards only the map and is released when For returns, so waiting on a package mutex
    // never holds up other lookups.
    std::lock_guard l(mu_);
    auto it = locks_.find(package);
    if (it == locks_.end()) it = locks_.emplace(std::string(package), std::make_unique<std::mutex>()).first;
    return *it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
};

LockTable& Table() {
  static NoDestroy<LockTable> table;
  return table.value;
}

}  // namespace

PackageLock LockPackage(std::string_view package) { return LockPackages({package}); }

PackageLock LockPackages(std::vector<std::string_view> packages) {
  std::sort(packages.begin(), packages.end());
  // std::unique drops only adjacent repeats, which is why the sort has to come first.
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  std::vector<std::mutex*> held;
  held.reserve(packages.size());
  for (std::string_view p : packages) {
    std::mutex& m = Table().For(p);
    m.lock();
    held.push_back(&m);
  }
  return PackageLock([held = std::move(held)] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->unlock();
  });
}

}  // namespace tl::ports
