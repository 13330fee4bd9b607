/*
 * Implements the stream error kinds and a file-descriptor stream with a deadline for each
 * direction. Each blocking step first waits in poll through WaitReady, then does one read or send.
 * Errors carry a StreamDetail, whose kind StreamErrorKind returns. Reads drain the pending buffer
 * before touching the descriptor.
 */
#include "net/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/sys_error.h"
#include "exec/sigpipe.h"

namespace tl::net {
namespace {

Error KindError(std::string text, StreamDetail::Kind k) {
  return Error(std::move(text)).With(std::make_shared<const StreamDetail>(k));
}

// "<op>: <reason>", carrying both the errno and the stream's kind.
Error StreamSysError(const char* op, int e) {
  Error sys = SysError(op, e);
  std::string text = sys.text();
  return Error(std::move(text), std::move(sys))
      .With(std::make_shared<const StreamDetail>(e == EBADF ? StreamDetail::Kind::kClosed : StreamDetail::Kind::kOther));
}

// Waits for `events` until the deadline: true when ready, false at the deadline.
Result<bool> WaitReady(int fd, short events, std::optional<MonoTime> deadline) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      // Rounds up, so 0.4 ms left still waits 1 ms instead of spinning. Each poll waits at most 60
      // s, and the loop recomputes the time left. With no deadline it waits without limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      ms = static_cast<int>(std::min<int64_t>(left, 60'000));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    // Error and hang-up events also count as ready; the following read or send then reports them.
    if (r > 0) return true;
    // EINTR and a timed-out poll both loop. The next pass finds the deadline passed and returns
    // false.
    if (r < 0 && errno != EINTR) return Fail(StreamSysError("poll", errno));
  }
}

}  // namespace

Error EofError() { return KindError("EOF", StreamDetail::Kind::kEof); }
Error UnexpectedEofError() { return KindError("unexpected EOF", StreamDetail::Kind::kUnexpectedEof); }
Error TimeoutError() { return KindError("i/o timeout", StreamDetail::Kind::kTimeout); }

std::optional<StreamDetail::Kind> StreamErrorKind(const Error& err) {
  if (const auto* d = err.Find<StreamDetail>()) return d->kind;
  return std::nullopt;
}

Status ReadFull(Stream& s, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = s.Read(buf.subspan(got));
    if (!n) {
      // An end of stream before any byte is a plain EOF; after some bytes it becomes unexpected
      // EOF. Bytes already read stay in buf.
      if (got > 0 && StreamErrorKind(n.error()) == StreamDetail::Kind::kEof) return Fail(UnexpectedEofError());
      return Fail(n.error());
    }
    got += *n;
  }
  return Ok();
}

Result<size_t> FdStream::Read(std::span<char> buf) {
  // An empty buffer returns 0 without waiting. 0 never means end of stream, which is EofError.
  if (buf.empty()) return size_t{0};
  if (has_pending()) {
    size_t n = std::min(buf.size(), pending_.size() - pending_off_);
    std::memcpy(buf.data(), pending_.data() + pending_off_, n);
    pending_off_ += n;
    // Releases the pending buffer's memory once it is all consumed.
    if (!has_pending()) std::string().swap(pending_);
    return n;
  }
  for (;;) {
    Result<bool> ready = WaitReady(fd_.get(), POLLIN, read_deadline_);
    if (!ready) return Fail(ready.error());
    if (!*ready) return Fail(TimeoutError());
    ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Fail(EofError());
    // EAGAIN after a ready poll loops back into poll under the same deadline.
    if (errno == EINTR || errno == EAGAIN) continue;
    return Fail(StreamSysError("read", errno));
  }
}

Status FdStream::Write(std::span<const char> data) {
  while (!data.empty()) {
    Result<bool> ready = WaitReady(fd_.get(), POLLOUT, write_deadline_);
    if (!ready) return Fail(ready.error());
    if (!*ready) return Fail(TimeoutError());
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps the send from
    // blocking beyond the poll. A descriptor that is not a socket falls back to
    // exec::WriteNoSigpipe.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = exec::WriteNoSigpipe(fd_.get(), data.data(), data.size());
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A write of zero bytes is reported as EIO.
    return Fail(StreamSysError("write", n < 0 ? errno : EIO));
  }
  return Ok();
}

// Ends both directions but keeps the descriptor open. The result of shutdown is ignored.
void FdStream::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

}  // namespace tl::net
