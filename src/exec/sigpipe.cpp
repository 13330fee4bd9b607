/*
 * Writes with SIGPIPE blocked on the calling thread, so that a write to a broken pipe only returns
 * EPIPE.
 */
#include "exec/sigpipe.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tl::exec {

ssize_t WriteNoSigpipe(int fd, const void* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending before the write is not ours, so it is left pending.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t r = ::write(fd, data, n);
  const int saved = errno;
  if (r < 0 && saved == EPIPE && !was_pending) {
    // The signal this write raised is pending on our thread: consume it.
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // The mask is restored only when SIGPIPE was unblocked before; if it was already blocked,
  // blocking it again changed nothing.
  if (sigismember(&old, SIGPIPE) != 1) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return r;
}

}  // namespace tl::exec
