// The feeds' default reads of the system: the block-location script and the
// root file system's statistics.
#include <sys/vfs.h>

#include <cerrno>

#include "core/sys_error.h"
#include "exec/process.h"
#include "modules/lcd/feeds.h"

namespace tl::lcd {

std::string SystemPhyCandidate(const std::string& path) {
  exec::RunOptions o;
  o.out = exec::Stdio::kPipe;
  exec::RunResult r = exec::Run(Context::Background(), {std::string(kBlockPhyScript), path}, o);
  if (!r.status) return "";
  std::string_view s = r.out;
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

Result<RootFsView> SystemRootFs() {
  struct statfs st{};
  if (::statfs("/", &st) != 0) return Fail(SysError("statfs", "/", errno));
  return RootFsView{.blocks = st.f_blocks, .available = st.f_bavail, .block_size = static_cast<uint64_t>(st.f_bsize)};
}

}  // namespace tl::lcd
