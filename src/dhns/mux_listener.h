// The namespace client's listener for reverse connections: the task that
// opened one hands it over with PutConn and waits until the HTTP server's
// Accept takes it (no buffer in between), so a connection is never left
// sitting unserved.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace tl::dhns {

class MuxListener {
 public:
  // Network "pipe", text "pipe".
  static constexpr const char* kNetwork = "pipe";
  std::string Addr() const { return "pipe"; }

  // Waits for a handed-over connection; EOF once closed.
  Result<UniqueFd> Accept();
  // Waits until Accept took conn; EOF (conn closed) when the listener is
  // closed first.
  Status PutConn(UniqueFd conn);
  // The first call closes; later ones fail with "already die".
  Status Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<UniqueFd> offer_;  // at most one waits in the hand-over
  unsigned long taken_ = 0;              // hand-overs completed
  bool die_ = false;
};

}  // namespace tl::dhns
