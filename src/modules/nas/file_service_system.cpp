// The file services' stores on the router: the sharing package "cordashe"
// through the process's UCI tree (committed values), brinmoor's options
// through the `uci` command, its switch through one shell batch.
#include <algorithm>

#include "core/text.h"
#include "modules/nas/file_service.h"
#include "net/path.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::nas {
namespace {

constexpr std::string_view kSharing = "cordashe";

// The sharing service counts as on unless switched off explicitly; a
// missing package counts as on.
bool SharingOn() {
  auto [enabled, found] = uci::GetLast(kSharing, "@global[0]", "enabled");
  return !(found && TrimSpace(enabled) == "0");
}

bool Offers(const std::string& section, std::string_view proto) {
  auto [protos, found] = uci::Get(kSharing, section, "proto");
  return std::ranges::find(protos, proto) != protos.end();
}

// brinmoor's option as `uci get` prints it (value and line feed); a non-zero
// exit is the failure. The option names are fixed words.
Result<std::string> ReadBrinmoorOption(ports::CommandRunner& runner, const Context& ctx, std::string_view option) {
  auto r = runner.Run(ctx, {"uci", "get", "brinmoor.@brinmoor[0]." + std::string(option)});
  if (!r.status) return Fail(r.status.error());
  return std::move(r.out);
}

class SystemNasServiceStatusReader final : public NasServiceStatusReader {
 public:
  explicit SystemNasServiceStatusReader(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}

  Result<BrinmoorSetup> ReadBrinmoorInfo(const Context& ctx) override {
    auto preconfig = ReadBrinmoorOption(*runner_, ctx, "preconfig");
    if (!preconfig || preconfig->size() <= kBrinmoorPreconfigMinBytes) return BrinmoorSetup{};
    auto port = ReadBrinmoorOption(*runner_, ctx, "port");
    if (!port) return Fail(port.error());
    return BrinmoorSetup{.set_up = true, .port = std::string(TrimLineFeeds(*port))};
  }

  std::optional<std::vector<NasServiceSambaInfo>> ReadSambaShares() override {
    (void)uci::LoadConfig(kSharing, true);
    if (!SharingOn()) return std::nullopt;
    auto [shares, found] = uci::GetSections(kSharing, "share");
    if (!found) return std::nullopt;
    std::vector<NasServiceSambaInfo> out;
    for (const std::string& s : shares) {
      if (!Offers(s, "samba")) continue;
      out.push_back({.path = uci::GetLast(kSharing, s, "path").first, .share_name = uci::GetLast(kSharing, s, "name").first});
    }
    return out;
  }

  NasServiceWebdavInfo ReadWebdavInfo() override {
    (void)uci::LoadConfig(kSharing, true);
    if (!SharingOn()) return {};
    NasServiceWebdavInfo out;
    out.port = uci::GetLast(kSharing, "@global[0]", "webdav_port").first;
    if (out.port.empty()) out.port = kDefaultWebdavPort;
    for (const std::string& s : uci::GetSections(kSharing, "share").first) {
      if (Offers(s, "webdav")) {
        out.path = uci::GetLast(kSharing, s, "path").first;
        break;
      }
    }
    return out;
  }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
};

class SystemNasServiceRuntimeReader final : public NasServiceRuntimeReader {
 public:
  bool HasBrinmoorBinary() override { return net::Exists(std::string(kBrinmoorBinary)); }
};

class SystemBrinmoorConfigReader final : public BrinmoorConfigReader {
 public:
  explicit SystemBrinmoorConfigReader(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}
  Result<std::string> ReadEnabled(const Context& ctx) override { return Trimmed(ctx, "enabled"); }
  Result<std::string> ReadPort(const Context& ctx) override { return Trimmed(ctx, "port"); }

 private:
  // `uci get` ends the value with a line feed: the trim takes it too.
  Result<std::string> Trimmed(const Context& ctx, std::string_view option) {
    auto v = ReadBrinmoorOption(*runner_, ctx, option);
    if (!v) return Fail(v.error());
    return std::string(TrimSpace(*v));
  }
  std::shared_ptr<ports::CommandRunner> runner_;
};

class SystemBrinmoorConfigWriter final : public BrinmoorConfigWriter {
 public:
  explicit SystemBrinmoorConfigWriter(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}
  Status Enable(const Context& ctx) override {
    ports::PackageLock held = ports::LockPackage("brinmoor");
    // One script: only the restart's status decides.
    return runner_
        ->Batch(ctx, {"uci set brinmoor.@brinmoor[0].enabled=1", "uci commit brinmoor", "/etc/init.d/brinmoor restart"})
        .status;
  }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
};

}  // namespace

FileServicePortsFactory DefaultFileServicePorts(std::shared_ptr<ports::CommandRunner> runner) {
  return [runner = std::move(runner)] {
    return FileServicePorts{
        .status = std::make_unique<SystemNasServiceStatusReader>(runner),
        .runtime = std::make_unique<SystemNasServiceRuntimeReader>(),
        .config = std::make_unique<SystemBrinmoorConfigReader>(runner),
        .writer = std::make_unique<SystemBrinmoorConfigWriter>(runner),
    };
  };
}

}  // namespace tl::nas
