// The default UCI writer: exec::'s uci runners.
#include "exec/runner.h"
#include "ports/package_lock.h"
#include "ports/uci_writer.h"

namespace tl::ports {
namespace {

// Every method hands straight to the package lock functions or to exec::, and the class has no
// fields, so one instance can serve every caller.
class SystemUciWriter final : public UciWriter {
 public:
  PackageLock Lock(std::string_view package) override { return LockPackage(package); }
  PackageLock LockAll(std::vector<std::string_view> packages) override { return LockPackages(std::move(packages)); }

  Status Batch(const Context& ctx, const std::vector<std::string>& lines) override {
    // Differs from BatchThen only in its empty follow-up text.
    return exec::UCIBatchRun(ctx, lines, "", 0);
  }

  Status BatchThen(const Context& ctx, const std::vector<std::string>& lines, std::string_view follow_up) override {
    return exec::UCIBatchRun(ctx, lines, follow_up, 0);
  }

  Status CommitAndApply(const Context& ctx, const std::vector<std::string>& packages) override {
    return exec::UciCommitAndApply(ctx, packages);
  }
};

}  // namespace

// Each call builds a new writer; since it has no state, any two are interchangeable.
std::shared_ptr<UciWriter> NewSystemUciWriter() { return std::make_shared<SystemUciWriter>(); }

}  // namespace tl::ports
