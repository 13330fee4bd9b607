/*
 * Decodes the board reply into Board and its optional BoardRelease, then builds the version record
 * from it together with the program's own version string.
 */
#include "sysinfo/version.h"

#include "json/record.h"

namespace tl::sysinfo {

Status FromJSON(const json::Value& v, BoardRelease& r) {
  json::ObjectReader in(v);
  in.Get("description", r.description).Get("target", r.target);
  return in.status();
}

Status FromJSON(const json::Value& v, Board& b) {
  json::ObjectReader in(v);
  in.Get("kernel", b.kernel).Get("model", b.model).Get("release", b.release);
  return in.status();
}

void to_json(json::Value& v, const SystemVersionResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("firmwareVersion", r.firmware_version)
      .OmitEmpty("kernelVersion", r.kernel_version)
      .OmitEmpty("model", r.model)
      .OmitEmpty("tessalune", r.tessalune);
}

Result<SystemVersionResponseResult> VersionService::Get(const Context& ctx) {
  Result<Board> board = store_.ReadBoard(ctx);
  if (!board) return Fail(board.error());
  SystemVersionResponseResult r;
  std::string target;
  // Without a release, the firmware version and target stay empty, so the x86 rename below cannot
  // apply.
  if (board->release) {
    r.firmware_version = board->release->description;
    target = board->release->target;
  }
  r.kernel_version = board->kernel;
  r.model = board->model;
  // A target such as "x86/64" matches the prefix check.
  if (target.starts_with("x86") && r.model == "Default string Default string") r.model = "x86 Generic";
  r.tessalune = version_;
  return r;
}

}  // namespace tl::sysinfo
