// A value built on first use and never destroyed: detached background threads
// (the vendor table loader, logging) may still use it while the process exits,
// so its destructor must never run under them.
#pragma once

#include <utility>

namespace tl {

template <class T>
union NoDestroy {
  template <class... A>
  explicit NoDestroy(A&&... args) : value(std::forward<A>(args)...) {}
  NoDestroy(const NoDestroy&) = delete;
  NoDestroy& operator=(const NoDestroy&) = delete;
  ~NoDestroy() {}
  T value;
};

}  // namespace tl
