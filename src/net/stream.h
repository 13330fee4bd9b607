// Byte streams for the framed link: a small interface so the codec runs over
// a plain socket or over a connection taken from the HTTP server, and errors
// that let the caller tell end of stream and time-outs from other failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace tl::net {

// Attached to stream errors so callers can tell them apart.
struct StreamDetail : ErrorDetail {
  enum class Kind { kEof, kUnexpectedEof, kTimeout, kClosed, kOther };
  explicit StreamDetail(Kind k) : kind(k) {}
  Kind kind;
};
Error EofError();            // "EOF": the stream ended at a boundary
Error UnexpectedEofError();  // "unexpected EOF": it ended inside a unit
Error TimeoutError();        // "i/o timeout"
// The kind of err or of any error it wraps; nullopt when none.
std::optional<StreamDetail::Kind> StreamErrorKind(const Error& err);

class Stream {
 public:
  virtual ~Stream() = default;
  // At least one byte, or an error (end of stream is EofError()).
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // All of data, or an error.
  virtual Status Write(std::span<const char> data) = 0;
};

// Reads exactly buf.size() bytes: EofError() when the stream ends before the
// first byte, UnexpectedEofError() when it ends after some.
Status ReadFull(Stream& s, std::span<char> buf);

// A connected socket (or pipe) descriptor with optional deadlines. Writes
// never raise SIGPIPE. Bytes already read off the socket by someone else (an
// HTTP server that hands a connection over) can be given as `pending`: reads
// yield them first.
class FdStream : public Stream {
 public:
  explicit FdStream(UniqueFd fd, std::string pending = {}) : fd_(std::move(fd)), pending_(std::move(pending)) {}
  Result<size_t> Read(std::span<char> buf) override;
  Status Write(std::span<const char> data) override;
  // nullopt clears it. A passed deadline fails calls with TimeoutError().
  void SetReadDeadline(std::optional<MonoTime> t) { read_deadline_ = t; }
  void SetWriteDeadline(std::optional<MonoTime> t) { write_deadline_ = t; }
  int fd() const { return fd_.get(); }
  // Bytes given at construction that no read has taken yet.
  bool has_pending() const { return pending_off_ < pending_.size(); }
  // Shuts both directions down, waking a blocked reader or writer in another
  // task; the descriptor stays open until the stream is destroyed.
  void Shutdown();
  // Gives up the descriptor (pending bytes are dropped).
  UniqueFd Release() { return std::move(fd_); }

 private:
  UniqueFd fd_;
  std::string pending_;
  size_t pending_off_ = 0;
  std::optional<MonoTime> read_deadline_, write_deadline_;
};

}  // namespace tl::net
