#include "logger/plain.h"

#include "core/no_destroy.h"

namespace tl::logger {

void PlainLogger::Print(std::string_view text) {
  std::lock_guard lock(mu_);
  (void)line_.Output(text, std::source_location::current());  // no file in the header
}

PlainLogger& Plain() {
  // Never destroyed: threads may still print while the process exits.
  static NoDestroy<PlainLogger> holder(Stderr());
  return holder.value;
}

}  // namespace tl::logger
