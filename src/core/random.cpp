#include "core/random.h"

#include <sys/random.h>

#include <cerrno>

#include "core/sys_error.h"

namespace tl {

// Fills the whole buffer from getrandom, looping because one call may return fewer bytes than
// asked or be interrupted by a signal.
Status RandomBytes(std::span<std::byte> out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("getrandom", errno));
    }
    got += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace tl
