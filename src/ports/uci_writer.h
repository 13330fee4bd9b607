// The port every area writes UCI configuration through: batch, then commit
// and apply (the package's "config.change" event reloads its service). The
// default one runs `uci` and `ubus` through exec::; tests hand in
// tests/fakes/ports/uci_writer.h.
//
//   ports::PackageLock lock = uci.Lock("dhcp");  // held across reload and verify
//   if (Status s = uci.Batch(ctx, {"set dhcp.lan.start=" + exec::ShellQuote(start)}); !s) return s;
//   if (Status s = uci.CommitAndApply(ctx, {"dhcp"}); !s) return s;
//
// Every writer of a package holds that package's lock, in the order
// docs/ARCHITECTURE.md gives, from before its first read of the package until
// its last step (reload, verify, restore) is done.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tl::ports {

// A held package lock; released when destroyed. Movable, not copyable.
class PackageLock {
 public:
  PackageLock() = default;  // holds nothing
  explicit PackageLock(std::function<void()> release) : release_(std::move(release)) {}
  PackageLock(PackageLock&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  PackageLock& operator=(PackageLock&& o) noexcept {
    if (this != &o) {
      Release();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  PackageLock(const PackageLock&) = delete;
  PackageLock& operator=(const PackageLock&) = delete;
  ~PackageLock() { Release(); }

 private:
  void Release() {
    if (release_) std::exchange(release_, nullptr)();
  }
  std::function<void()> release_;
};

class UciWriter {
 public:
  virtual ~UciWriter() = default;
  // The package's lock, held until the guard is destroyed (the default
  // writer's is the process-wide lock of ports/package_lock.h).
  virtual PackageLock Lock(std::string_view package) = 0;
  // The locks of several packages, taken together in ascending name order
  // (the lock order), for a writer that stages into more than one.
  virtual PackageLock LockAll(std::vector<std::string_view> packages) = 0;
  // uci batch lines without the leading "uci", values quoted with
  // exec::ShellQuote, in one `uci -q batch`; failures of single lines are not
  // reported.
  virtual Status Batch(const Context& ctx, const std::vector<std::string>& lines) = 0;
  // The same batch (a "commit <package>" line among the lines when the
  // caller commits), then the shell command follow_up, a fixed text such as
  // a service's reload; the outcome is follow_up's alone. For writers whose
  // package is not applied through a config.change event.
  virtual Status BatchThen(const Context& ctx, const std::vector<std::string>& lines, std::string_view follow_up) = 0;
  // For each package in order: "uci commit <p>" and its "config.change"
  // event. Package names must be plain words.
  virtual Status CommitAndApply(const Context& ctx, const std::vector<std::string>& packages) = 0;
};

// The router's own, over exec::UCIBatchRun and exec::UciCommitAndApply.
std::shared_ptr<UciWriter> NewSystemUciWriter();

}  // namespace tl::ports
