#include "dhns/mux_listener.h"

#include "net/stream.h"

namespace tl::dhns {

Result<UniqueFd> MuxListener::Accept() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return die_ || offer_.has_value(); });
  if (die_) return Fail(net::EofError());
  UniqueFd c = std::move(*offer_);
  offer_.reset();
  ++taken_;
  cv_.notify_all();
  return c;
}

Status MuxListener::PutConn(UniqueFd conn) {
  std::unique_lock lk(mu_);
  // Another sender's connection may be waiting: take turns for the slot.
  cv_.wait(lk, [&] { return die_ || !offer_.has_value(); });
  if (die_) return Fail(net::EofError());
  offer_ = std::move(conn);
  const unsigned long mine = taken_ + 1;
  cv_.notify_all();
  cv_.wait(lk, [&] { return die_ || taken_ >= mine; });
  if (taken_ >= mine) return Ok();
  offer_.reset();  // closed first: the connection is closed here
  return Fail(net::EofError());
}

Status MuxListener::Close() {
  {
    std::lock_guard lk(mu_);
    if (die_) return Fail("already die");
    die_ = true;
  }
  cv_.notify_all();
  return Ok();
}

}  // namespace tl::dhns
