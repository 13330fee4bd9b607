// The file services the storage page shows (the shares offered over Samba,
// the WebDAV entry point, the file-access service brinmoor) and the switch
// that turns brinmoor on.
//
//   nas::FileServicePorts p = nas::DefaultFileServicePorts(runner)();
//   auto status = nas::NasServiceStatusService(*p.status, *p.runtime).Read(ctx);
//   auto port = nas::BrinmoorService(*p.config, *p.writer).Enable(ctx);   // {"port": "..."}
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/nas/records.h"
#include "ports/command_runner.h"

namespace tl::nas {

inline constexpr std::string_view kBrinmoorBinary = "/usr/sbin/brinmoor";
inline constexpr std::string_view kDefaultWebdavPort = "8080";
// brinmoor counts as set up when its preconfig read prints more than this
// many bytes (a value of at least 10 characters and its line feed).
inline constexpr size_t kBrinmoorPreconfigMinBytes = 10;

struct BrinmoorSetup {
  bool set_up = false;
  std::string port;  // line feeds trimmed; set only when set up
};

class NasServiceStatusReader {
 public:
  virtual ~NasServiceStatusReader() = default;
  // Not set up (the preconfig read fails or is too short) is no error; a
  // failing port read of a set-up service is.
  virtual Result<BrinmoorSetup> ReadBrinmoorInfo(const Context& ctx) = 0;
  // None when the sharing service is off or its shares cannot be listed.
  virtual std::optional<std::vector<NasServiceSambaInfo>> ReadSambaShares() = 0;
  // Empty when the sharing service is off.
  virtual NasServiceWebdavInfo ReadWebdavInfo() = 0;
};

class NasServiceRuntimeReader {
 public:
  virtual ~NasServiceRuntimeReader() = default;
  virtual bool HasBrinmoorBinary() = 0;
};

class NasServiceStatusService {
 public:
  NasServiceStatusService(NasServiceStatusReader& status, NasServiceRuntimeReader& runtime)
      : status_(status), runtime_(runtime) {}
  Result<NasServiceResponseResult> Read(const Context& ctx);

 private:
  NasServiceStatusReader& status_;
  NasServiceRuntimeReader& runtime_;
};

class BrinmoorConfigReader {
 public:
  virtual ~BrinmoorConfigReader() = default;
  // The option's value, surrounding white space trimmed; a failing read
  // (a missing option too) is the runner's error.
  virtual Result<std::string> ReadEnabled(const Context& ctx) = 0;
  virtual Result<std::string> ReadPort(const Context& ctx) = 0;
};

class BrinmoorConfigWriter {
 public:
  virtual ~BrinmoorConfigWriter() = default;
  // Sets enabled=1, commits and restarts the service.
  virtual Status Enable(const Context& ctx) = 0;
};

class BrinmoorService {
 public:
  BrinmoorService(BrinmoorConfigReader& reader, BrinmoorConfigWriter& writer) : reader_(reader), writer_(writer) {}
  // Nothing runs when it is already on; the port comes back either way.
  Result<NasBrinmoorEnableResponseResult> Enable(const Context& ctx);

 private:
  BrinmoorConfigReader& reader_;
  BrinmoorConfigWriter& writer_;
};

// The stores of one call.
struct FileServicePorts {
  std::unique_ptr<NasServiceStatusReader> status;
  std::unique_ptr<NasServiceRuntimeReader> runtime;
  std::unique_ptr<BrinmoorConfigReader> config;
  std::unique_ptr<BrinmoorConfigWriter> writer;
};
using FileServicePortsFactory = std::function<FileServicePorts()>;

// The router's own (file_service_system.cpp): the sharing package through
// the process's UCI tree, brinmoor's options through `uci get`, the commands
// through `runner`.
FileServicePortsFactory DefaultFileServicePorts(std::shared_ptr<ports::CommandRunner> runner);

}  // namespace tl::nas
