// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the
// whole service unless someone ignores it. Library code cannot rely on that,
// so writes to child pipes block the signal for the calling thread and take
// back a SIGPIPE they caused themselves; the caller sees EPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tl::exec {

ssize_t WriteNoSigpipe(int fd, const void* data, size_t n);

}  // namespace tl::exec
