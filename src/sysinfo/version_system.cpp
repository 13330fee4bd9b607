// The router's board data: ubus "system board".
#include "exec/ubus_record.h"
#include "sysinfo/version.h"

namespace tl::sysinfo {
namespace {

class SystemVersionStore : public VersionStore {
 public:
  Result<Board> ReadBoard(const Context& ctx) override {
    Board b;
    if (Status s = exec::UbusCallWithObject(ctx, "system board", b); !s) return Fail(s.error());
    return b;
  }
};

}  // namespace

std::unique_ptr<VersionStore> NewSystemVersionStore() { return std::make_unique<SystemVersionStore>(); }

}  // namespace tl::sysinfo
